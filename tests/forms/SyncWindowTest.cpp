// Sync in the window against the CardDAV stub on the loopback: "Sync…" and its dialog, "Sync
// now", the summary and the cards not stored, the record being edited while its card changes on
// the server, and the status line.

#include "bound/BoundEdit.h"
#include "bound/BoundGrid.h"
#include "cards/SyncState.h"
#include "datafile/AddressTable.h"
#include "forms/ConflictsDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/MainWindow.h"
#include "forms/SkippedRecordsDialog.h"
#include "forms/SyncDialog.h"
#include "forms/WindowSync.h"
#include "platform/Keyring.h"

#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"
#include <QDir>
#include <QFile>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The main window's sync and its status line at the right of the menu bar.
WindowSync *windowSync()
{
    return inMainWindow<WindowSync>("windowSync");
}

QLabel *syncStatus()
{
    return inMainWindow<QLabel>("syncStatus");
}

// The CardDAV stub on 127.0.0.1, with no login; stopped with the fixture.
class DavStub
{
public:
    // With a password, the stub asks for it (Basic, user "anna"); it reads it on its input.
    explicit DavStub(const QStringList &arguments = {}, const QByteArray &password = {})
    {
        m_process.setProgram(QStringLiteral("python3"));
        QStringList all { QStringLiteral(KALVO_DAV_STUB) };
        if (!password.isEmpty())
            all << QStringLiteral("--auth") << QStringLiteral("basic") << QStringLiteral("--user")
                << QStringLiteral("anna");
        m_process.setArguments(all + arguments);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        if (!password.isEmpty()) {
            m_process.write(password + '\n');
            m_process.closeWriteChannel();
        }
        if (!m_process.waitForReadyRead(20000))
            return;
        m_port = m_process.readLine().split(' ').value(0).trimmed().toInt();
    }
    ~DavStub() { stop(); }
    DavStub(const DavStub &) = delete;
    DavStub &operator=(const DavStub &) = delete;

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool running() const { return m_port > 0; }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // The states of the answers the stub sends slowly: "dripping", "whole" or "cut".
    QStringList drips()
    {
        QStringList states;
        for (const QJsonValue &drip :
            QJsonDocument::fromJson(request("GET", QStringLiteral("/_drips"))).array())
            states.append(drip[QStringLiteral("state")].toString());
        return states;
    }

    // How many requests the stub has answered (its control requests left out).
    qsizetype requestsAnswered()
    {
        return QJsonDocument::fromJson(request("GET", QStringLiteral("/_log"))).array().size();
    }

    // One request to the stub, answered within 10 s; the reply's body, or a null array.
    QByteArray request(const QByteArray &verb, const QString &path, const QByteArray &body = {})
    {
        QNetworkAccessManager network;
        QNetworkRequest request { QUrl(url(path)) };
        request.setTransferTimeout(10000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/vcard; charset=utf-8");
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (reply->error() != QNetworkReply::NoError)
            return {};
        QByteArray answer = reply->readAll();
        return answer.isNull() ? QByteArray("") : answer;
    }

private:
    QProcess m_process;
    int m_port = 0;
};

QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &city)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + name + ";Anna;;;\r\nFN:Anna "
        + name + "\r\nADR;TYPE=home:;;Weg 1;" + city + ";;50667;\r\nNOTE:kept\r\nEND:VCARD\r\n";
}

// Waits for the sync that runs now, or is started by start, to end (bounded).
bool syncEnds(const std::function<void()> &start = {})
{
    QSignalSpy ended(windowSync(), &WindowSync::ended);
    if (start)
        start();
    return ended.count() > 0 || ended.wait(60000);
}

// "Sync…" with the server's address typed in (and whatever fill does) and "&Sync" pressed, then
// afterPress; waits for the sync's end.
bool syncThroughTheDialog(const QString &url, const std::function<void()> &afterPress = {},
    const std::function<void(SyncDialog *)> &fill = {})
{
    ModalDriver driver;
    driver.whenShown([&](QDialog *shown) {
        auto *d = qobject_cast<SyncDialog *>(shown);
        if (!d)
            return;
        d->serverEdit->clear();
        QTest::keyClicks(d->serverEdit, url);
        if (fill)
            fill(d);
        d->syncButton->click();
        if (afterPress)
            afterPress();
    });
    QSignalSpy ended(windowSync(), &WindowSync::ended);
    inMainWindow<QAction>("syncAction")->trigger();
    return driver.ran() && !driver.leftOpen() && (ended.count() > 0 || ended.wait(60000));
}

// Whether the status line's text fits its place: in the menu bar's row, on the bar and right of
// its last menu.
bool statusShownWhole()
{
    const QLabel *status = syncStatus();
    const QMenuBar *bar = mainWindow()->menuBar();
    const QRect lastMenu = bar->actionGeometry(bar->actions().last()).translated(bar->pos());
    return status->isVisible() && status->parentWidget() == bar->parentWidget()
        && status->width() >= status->sizeHint().width()
        && bar->geometry().contains(status->geometry()) && status->x() > lastMenu.right();
}

QString statusPlace()
{
    const QLabel *status = syncStatus();
    const QRect place = status->geometry();
    return QStringLiteral("%1 at %2,%3 %4x%5, needs %6")
        .arg(status->text())
        .arg(place.x())
        .arg(place.y())
        .arg(place.width())
        .arg(place.height())
        .arg(status->sizeHint().width());
}

// Whether a screen reader that walks the window's accessible tree down from the window meets o.
bool reachable(const QObject *o)
{
    QList<QAccessibleInterface *> left { QAccessible::queryAccessibleInterface(mainWindow()) };
    for (int visits = 0; !left.isEmpty() && visits < 5000; ++visits) {
        QAccessibleInterface *face = left.takeLast();
        if (!face)
            continue;
        if (face->object() == o)
            return true;
        for (int i = 0; i < face->childCount(); ++i)
            left.append(face->child(i));
    }
    return false;
}

// The stored City of the record named name, read with an engine of its own.
std::string storedCity(const std::string &name)
{
    store::Table table("Check");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    for (int row = 0; row < table.rowCount(); ++row) {
        const store::Record r = table.recordAt(row);
        if (r[1] == name)
            return r[6];
    }
    return "(none)";
}

// The "Sync every" that "Sync…" shows, closed again at once.
int intervalInTheDialog()
{
    // "Sync…" waits for a sync that runs (the one of its own after the first paint).
    if (windowSync()->isRunning() && !syncEnds())
        return -3;
    ModalDriver driver;
    int interval = -1;
    driver.whenShown([&](QDialog *shown) {
        if (auto *d = qobject_cast<SyncDialog *>(shown)) {
            interval = d->intervalBox->value();
            d->closeButton->click();
        }
    });
    inMainWindow<QAction>("syncAction")->trigger();
    return driver.ran() ? interval : -2;
}

// Changes the stored City of the record named name, as another program would.
void storeCity(const std::string &name, const std::string &city)
{
    store::Table table("Change");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.recordAt(row)[1] == name) {
            table.moveTo(row);
            table.edit();
            table.fieldByName(store::address::kCity).setAsString(city);
            table.post();
            return;
        }
}

// The City of the stub's card at path, or "(none)".
QString serverCity(DavStub &stub, const QString &path)
{
    const QByteArray body = stub.request("GET", path);
    const QRegularExpression adr(QStringLiteral("ADR;TYPE=home:;;Weg 1;([^;]*);"));
    const QRegularExpressionMatch match = adr.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(none)");
}

// The open conflicts in the file, each as "Name City: here/server".
QStringList conflictsInTheFile()
{
    QStringList lines;
    store::SyncState state(mainWindow()->table().dataFile());
    for (const store::SyncConflict &c : state.conflicts()) {
        const std::optional<store::SyncedRecord> r = state.findByNumber(c.number);
        lines.append(QString::fromStdString(r ? r->current[0] : std::string("?")) + u' '
            + QString::fromUtf8(store::address::kFields[static_cast<size_t>(c.field)].caption)
            + QStringLiteral(": ") + QString::fromStdString(c.local) + u'/'
            + QString::fromStdString(c.server));
    }
    return lines;
}

// The rows of "Conflicts" as shown, one line each, cells joined by " | ".
QStringList shownRows(const ConflictsDialog *d)
{
    QStringList rows;
    const QAbstractItemModel *model = d->list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data().toString());
        rows.append(cells.join(QStringLiteral(" | ")));
    }
    return rows;
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

class SyncWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // No desktop keyring is reached from here, unless KeyringWindowSessions.py made one for
        // the test: the session bus is one that is not there.
        if (!qEnvironmentVariableIsSet("KALVO_KEYRING_SESSION"))
            qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QDir::temp().filePath(QStringLiteral("kalvo-no-bus-here")).toUtf8());
    }

    void theRecordMenuOffersSyncAfterImport();
    void theDialogSaysWhatTheIssueSays();
    void syncStoresTheAccountShowsTheServersCardsAndSummarises();
    void syncNowWithoutAnAccountOpensTheDialog();
    void cardsNotStoredAreListedWithTheirReasons();
    void aRecordBeingEditedWaitsForItsDialogToClose();
    void theStatusLineTellsWhatWentWrongAndMovesNothing();
    void whatTheCommandLineSaysWithItsOptionsTheWindowSaysInItsOwnWords_data();
    void whatTheCommandLineSaysWithItsOptionsTheWindowSaysInItsOwnWords();
    void aLongErrorIsCutToTheRoomBesideTheMenus();
    void aScreenReaderFindsTheStatusLineWithTheWholeStatus();
    void syncEveryIsKeptInTheDataFileOfItsFolder();
    void withoutAKeyringThePasswordTypedOnceServesTheRun();
    void aRefusedPasswordIsAskedForAgainAndNeverSentAgain();
    void aRememberedPasswordLetsTheSyncOfItsOwnRunAtTheNextStart();
    void untickedItIsForgottenUnderTheAccountStoredBefore_data();
    void untickedItIsForgottenUnderTheAccountStoredBefore();
    void conflictsAreListedAfterTheSummary();
    void aChoiceInConflictsIsSyncedAtOnce_data();
    void aChoiceInConflictsIsSyncedAtOnce();
    void aSyncOfItsOwnKeepsConflictsBehindAnOpenDialog();
    void aSyncWaitingForTheServerStopsAtOnce_data();
    void aSyncWaitingForTheServerStopsAtOnce();

private:
    // Albers (anna.vcf) and Berger (bert.vcf), synced, then each City changed here to
    // Hamburg/Hannover and on the server to Bonn/Bremen: two conflicts, not yet synced.
    bool prepareTwoConflicts(DavStub &stub);
};

bool SyncWindowTest::prepareTwoConflicts(DavStub &stub)
{
    const auto put = [&](const char *path, const QByteArray &bytes) {
        return !stub.request("PUT", QString::fromLatin1(path), bytes).isNull();
    };
    if (!put("/books/contacts/anna.vcf", card("anna", "Albers", "Köln"))
        || !put("/books/contacts/bert.vcf", card("bert", "Berger", "Kiel")))
        return false;
    if (!syncThroughTheDialog(stub.url()))
        return false;
    storeCity("Albers", "Hamburg");
    storeCity("Berger", "Hannover");
    return put("/books/contacts/anna.vcf", card("anna", "Albers", "Bonn"))
        && put("/books/contacts/bert.vcf", card("bert", "Berger", "Bremen"));
}

void SyncWindowTest::theRecordMenuOffersSyncAfterImport()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    const QStringList texts = actionTexts(inMainWindow<QMenu>("recordMenu"));
    const qsizetype import = texts.indexOf(QStringLiteral("Import…"));
    QVERIFY(import >= 0);
    QCOMPARE(texts.mid(import, 4),
        (QStringList { QStringLiteral("Import…"), QStringLiteral("Sync…"),
            QStringLiteral("Sync now"), QStringLiteral("Find…") }));
    QCOMPARE(inMainWindow<QAction>("syncNowAction")->shortcut(), QKeySequence(Qt::Key_F5));
}

void SyncWindowTest::theDialogSaysWhatTheIssueSays()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    SyncDialog *d = windowSync()->dialog();
    const std::pair<QWidget *, QString> captions[] = {
        { d->serverLabel, QStringLiteral("Server address:") },
        { d->userLabel, QStringLiteral("User name:") },
        { d->passwordLabel, QStringLiteral("Password:") },
        { d->rememberBox, QStringLiteral("Remember the password") },
        { d->intervalLabel, QStringLiteral("Sync every") },
        { d->bookLabel, QStringLiteral("Address book:") },
        { d->syncButton, QStringLiteral("&Sync") },
        { d->closeButton, QStringLiteral("&Close") },
    };
    for (const auto &[widget, caption] : captions) {
        const QString shown = widget->property("text").toString();
        QCOMPARE(shown, caption);
    }
    QCOMPARE(d->windowTitle(), QStringLiteral("Sync"));
    QCOMPARE(d->intervalBox->value(), 15);
    QCOMPARE(d->intervalBox->minimum(), 0);
    QCOMPARE(d->passwordEdit->echoMode(), QLineEdit::Password);
    // A screen reader tells every control by its name, and each label leads to its control.
    const QList<QWidget *> controls { d->serverEdit, d->userEdit, d->passwordEdit, d->rememberBox,
        d->intervalBox, d->bookBox, d->syncButton, d->closeButton };
    QStringList names;
    for (QWidget *control : controls) {
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        QVERIFY(!names.contains(control->accessibleName()));
        names.append(control->accessibleName());
    }
    QCOMPARE(d->serverLabel->buddy(), d->serverEdit);
    QCOMPARE(d->passwordLabel->buddy(), d->passwordEdit);
    // The address book is asked for only when the server has several.
    QVERIFY(d->bookBox->isHidden());
    QVERIFY(d->chosenAddressBook().isEmpty());
    d->offerAddressBooks({ QStringLiteral("Kontakte"), QStringLiteral("Arbeit") });
    QVERIFY(!d->bookBox->isHidden());
    QCOMPARE(d->chosenAddressBook(), QStringLiteral("Kontakte"));
}

void SyncWindowTest::syncStoresTheAccountShowsTheServersCardsAndSummarises()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    QVERIFY(!stub.request("PUT", QStringLiteral("/books/contacts/anna.vcf"),
                     card("anna", "Albers", "Köln"))
                 .isNull());
    createAddressTable({ { .name = "Zander", .firstname = "Zoe" } });
    Program program;
    QVERIFY(syncThroughTheDialog(stub.url()));

    // The server's card is in the grid, the record here went to the server.
    QCOMPARE(storedNames(), (std::vector<std::string> { "Albers Anna", "Zander Zoe" }));
    QCOMPARE(inMainWindow<bound::BoundGrid>("grid")->model()->rowCount(), 2);
    QCOMPARE(session.messages.texts().value(0),
        QStringLiteral("Sync finished: 1 record received, 1 card sent, 0 records deleted here, "
                       "0 cards deleted on the server, 0 conflicts, 0 cards not stored."));
    QVERIFY2(QRegularExpression(QStringLiteral("^Synced at \\d\\d:\\d\\d$"))
                 .match(syncStatus()->text())
                 .hasMatch(),
        qPrintable(syncStatus()->text()));
    // Readable whole, at the menu bar's right end.
    QTRY_VERIFY2(statusShownWhole(), qPrintable(statusPlace()));

    // The account is filled in next time.
    ModalDriver driver;
    QString server;
    int interval = -1;
    driver.whenShown([&](QDialog *shown) {
        auto *d = qobject_cast<SyncDialog *>(shown);
        server = d->serverEdit->text();
        interval = d->intervalBox->value();
        d->closeButton->click();
    });
    inMainWindow<QAction>("syncAction")->trigger();
    QVERIFY(driver.ran());
    QCOMPARE(server, stub.url());
    QCOMPARE(interval, 15);

    // "Sync now" uses it: a change on the server comes in, and the current record stays.
    mainWindow()->table().moveTo(mainWindow()->table().rowOf(2));
    const QString current = fieldOfCurrent("Name");
    QVERIFY(!stub.request("PUT", QStringLiteral("/books/contacts/anna.vcf"),
                     card("anna", "Albers", "Bonn"))
                 .isNull());
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QCOMPARE(storedCity("Albers"), std::string("Bonn"));
    QCOMPARE(fieldOfCurrent("Name"), current);
    QCOMPARE(session.messages.texts().value(1).left(23), QStringLiteral("Sync finished: 1 record"));
}

void SyncWindowTest::syncNowWithoutAnAccountOpensTheDialog()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    ModalDriver driver;
    QString title;
    driver.whenShown([&](QDialog *shown) {
        title = shown->windowTitle();
        shown->reject();
    });
    QSignalSpy ended(windowSync(), &WindowSync::ended);
    QTest::keyClick(mainWindow(), Qt::Key_F5);
    QVERIFY(driver.ran());
    QCOMPARE(title, QStringLiteral("Sync"));
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    QVERIFY(!windowSync()->isRunning());
}

void SyncWindowTest::cardsNotStoredAreListedWithTheirReasons()
{
    ProgramSession session;
    // The stub's own cards have no address: no postal code, no city.
    DavStub stub({ QStringLiteral("--cards"), QStringLiteral("2") });
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    session.messages.answer(QStringLiteral("&Show not stored"));
    ModalDriver list;
    QStringList rows;
    const auto readList = [&](QDialog *shown) {
        auto *skipped = qobject_cast<SkippedRecordsDialog *>(shown);
        if (!skipped)
            return;
        const QAbstractItemModel *model = skipped->list->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->index(row, 0).data().toString() + QStringLiteral(": ")
                + model->index(row, 1).data().toString());
        shown->accept();
    };
    QVERIFY(syncThroughTheDialog(stub.url(), [&] { list.whenShown(readList); }));
    QVERIFY2(session.messages.allAnswersUsed(), qPrintable(session.messages.report()));
    QVERIFY2(session.messages.texts().value(0).endsWith(QStringLiteral(", 2 cards not stored.")),
        qPrintable(session.messages.texts().value(0)));
    QVERIFY(list.ran());
    QCOMPARE(rows.size(), 2);
    for (const QString &row : rows)
        QVERIFY2(
            row.startsWith(QStringLiteral("Vorname Name")) && row.size() > 20, qPrintable(row));
    QVERIFY(storedNames().empty());
}

// A card changed on the server while its record is open in the edit dialog: the sync leaves
// the record (and the dialog's edits) alone; once the dialog has closed, a sync brings it.
void SyncWindowTest::aRecordBeingEditedWaitsForItsDialogToClose()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    QVERIFY(!stub.request("PUT", QStringLiteral("/books/contacts/anna.vcf"),
                     card("anna", "Albers", "Köln"))
                 .isNull());
    createAddressTable();
    Program program;
    QVERIFY(syncThroughTheDialog(stub.url()));
    QCOMPARE(storedCity("Albers"), std::string("Köln"));
    QVERIFY(!stub.request("PUT", QStringLiteral("/books/contacts/anna.vcf"),
                     card("anna", "Albers", "Bonn"))
                 .isNull());

    ModalDriver driver;
    bool endedWhileOpen = false;
    std::string cityWhileOpen;
    QString shownWhileOpen;
    driver.whenShown([&](QDialog *shown) {
        endedWhileOpen = syncEnds([] { windowSync()->syncByItself(); });
        cityWhileOpen = storedCity("Albers");
        const auto edits = shown->findChildren<bound::BoundEdit *>();
        for (bound::BoundEdit *edit : edits)
            if (edit->dataField() == QStringLiteral("City"))
                shownWhileOpen = edit->text();
        shown->reject();
    });
    QSignalSpy ended(windowSync(), &WindowSync::ended);
    inMainWindow<QAction>("editAction")->trigger();
    QVERIFY(driver.ran());
    QVERIFY(endedWhileOpen);
    QCOMPARE(cityWhileOpen, std::string("Köln"));
    QCOMPARE(shownWhileOpen, QStringLiteral("Köln"));
    // Closed: the change comes in by itself.
    QVERIFY(ended.count() > 1 || ended.wait(60000));
    QCOMPARE(storedCity("Albers"), std::string("Bonn"));
    QCOMPARE(fieldOfCurrent("City"), QStringLiteral("Bonn"));
}

void SyncWindowTest::theStatusLineTellsWhatWentWrongAndMovesNothing()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable({ { .name = "Zander", .firstname = "Zoe" } });
    Program program;
    QVERIFY(syncThroughTheDialog(stub.url()));
    const qsizetype boxes = session.messages.shown().size();
    QWidget *const others[]
        = { inMainWindow<QFrame>("panel"), inMainWindow<bound::BoundGrid>("grid"),
              inMainWindow<QPushButton>("newButton"), inMainWindow<QLineEdit>("searchNameEdit") };
    std::vector<QRect> places;
    for (QWidget *w : others)
        places.push_back(w->geometry());

    stub.stop();
    QVERIFY(syncEnds([] { windowSync()->syncByItself(); }));
    QVERIFY2(syncStatus()->text().startsWith(QStringLiteral("Sync failed: ")),
        qPrintable(syncStatus()->text()));
    // A sync of its own says nothing else, and tries again at its next time.
    QCOMPARE(session.messages.shown().size(), boxes);
    QVERIFY(windowSync()->timer()->isActive());
    QCOMPARE(windowSync()->timer()->interval(), 15 * 60 * 1000);
    for (size_t i = 0; i < std::size(others); ++i)
        QCOMPARE(others[i]->geometry(), places[i]);
    QTRY_VERIFY2(statusShownWhole(), qPrintable(statusPlace()));

    // One the user started shows the error box.
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QCOMPARE(session.messages.shown().size(), boxes + 1);
}

namespace {

// Deletes the stored record named name, as another program would.
void deleteStored(const std::string &name)
{
    store::Table table("Delete");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.recordAt(row)[1] == name) {
            table.moveTo(row);
            table.deleteRecord();
            return;
        }
}

} // namespace

void SyncWindowTest::whatTheCommandLineSaysWithItsOptionsTheWindowSaysInItsOwnWords_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("the server emptied") << QStringLiteral("server")
                                        << QStringList { QStringLiteral("none of the 1 synced"),
                                               QStringLiteral("nothing was deleted"),
                                               QStringLiteral("bring them back on the server") };
    QTest::newRow("the table emptied") << QStringLiteral("here")
                                       << QStringList { QStringLiteral("every one of the 1 synced"),
                                              QStringLiteral("nothing was deleted on the server"),
                                              QStringLiteral("from this window") };
    QTest::newRow("an ftp address")
        << QStringLiteral("address")
        << QStringList { QStringLiteral("http or https address"),
               QStringLiteral("not 'ftp://127.0.0.1/books/'"), QStringLiteral("\"Sync…\"") };
}

// The wipe guard and the check of the server's address tell the command line's user which option
// goes on; the window has no options, so its box and status line say what happened, what was
// kept, and what can be done from here. Nothing is lost on either side.
void SyncWindowTest::whatTheCommandLineSaysWithItsOptionsTheWindowSaysInItsOwnWords()
{
    QFETCH(QString, side);
    QFETCH(QStringList, said);
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    const QString path = QStringLiteral("/books/contacts/anna.vcf");
    createAddressTable();
    Program program;
    if (side == QStringLiteral("address")) {
        QVERIFY(syncThroughTheDialog(QStringLiteral("ftp://127.0.0.1/books/")));
    } else {
        QVERIFY(!stub.request("PUT", path, card("anna", "Albers", "Köln")).isNull());
        QVERIFY(syncThroughTheDialog(stub.url()));
        QCOMPARE(storedNames().size(), size_t(1));
        if (side == QStringLiteral("server"))
            QVERIFY(!stub.request("DELETE", path).isNull());
        else
            deleteStored("Albers");
        QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    }
    QVERIFY(!session.messages.shown().isEmpty());
    const QString box = session.messages.shown().last().text;
    QCOMPARE(session.messages.shown().last().icon, QMessageBox::Critical);
    for (const QString &words : said)
        QVERIFY2(box.contains(words), qPrintable(box));
    QVERIFY2(!box.contains(QStringLiteral("--")) && !box.contains(QStringLiteral("kalvo")),
        qPrintable(box));
    const QString status = syncStatus()->toolTip();
    QVERIFY2(status.startsWith(QStringLiteral("Sync failed: ")) && box.startsWith(status.mid(13)),
        qPrintable(status));
    if (side == QStringLiteral("server"))
        QCOMPARE(storedNames(), (std::vector<std::string> { "Albers Anna" }));
    if (side == QStringLiteral("here"))
        QCOMPARE(serverCity(stub, path), QStringLiteral("Köln"));
}

void SyncWindowTest::aLongErrorIsCutToTheRoomBesideTheMenus()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    QList<QRect> menus;
    for (QAction *menu : mainWindow()->menuBar()->actions())
        menus.append(mainWindow()->menuBar()->actionGeometry(menu));
    // Redirected too often: the error names the long address it was given.
    QVERIFY(syncThroughTheDialog(
        stub.url(QStringLiteral("/hop/50/") + QString(200, u'x') + QStringLiteral("/"))));
    QCOMPARE(session.messages.shown().size(), 1);
    const QString full = syncStatus()->toolTip();
    QVERIFY2(full.startsWith(QStringLiteral("Sync failed: "))
            && syncStatus()->fontMetrics().horizontalAdvance(full)
                > mainWindow()->menuBar()->width(),
        qPrintable(full));
    QTRY_VERIFY2(statusShownWhole(), qPrintable(statusPlace()));
    QList<QRect> menusAfter;
    for (QAction *menu : mainWindow()->menuBar()->actions())
        menusAfter.append(mainWindow()->menuBar()->actionGeometry(menu));
    QCOMPARE(menusAfter, menus);
    QVERIFY(syncStatus()->text().startsWith(QStringLiteral("Sync failed: ")));
    QCOMPARE(syncStatus()->accessibleDescription(), full);

    // A narrower window cuts it shorter, a wider one shows more; the menus stay.
    const qsizetype shown = syncStatus()->text().size();
    mainWindow()->resize(mainWindow()->width() - 150, mainWindow()->height());
    QTRY_VERIFY2(statusShownWhole(), qPrintable(statusPlace()));
    QVERIFY2(syncStatus()->text().size() < shown, qPrintable(statusPlace()));
    mainWindow()->resize(mainWindow()->width() + 300, mainWindow()->height());
    QTRY_VERIFY2(statusShownWhole(), qPrintable(statusPlace()));
    QVERIFY2(syncStatus()->text().size() > shown, qPrintable(statusPlace()));
    menusAfter.clear();
    for (QAction *menu : mainWindow()->menuBar()->actions())
        menusAfter.append(mainWindow()->menuBar()->actionGeometry(menu));
    QCOMPARE(menusAfter, menus);
}

// The menu bar offers a screen reader its menus only: the line is found beside it in the row, by
// its name, with the whole status as its description. (That a change is told to the desktop's
// screen reader is seen through AT-SPI in tests/e2e: Qt tells nothing without its bridge.)
void SyncWindowTest::aScreenReaderFindsTheStatusLineWithTheWholeStatus()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    const QLabel *status = syncStatus();
    QVERIFY(reachable(status));
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(syncStatus());
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Sync status"));
    // The bar beside it spans the row, as it would alone.
    QCOMPARE(mainWindow()->menuBar()->geometry(), mainWindow()->menuWidget()->rect());

    QVERIFY(syncThroughTheDialog(stub.url()));
    const QString synced = status->toolTip();
    QVERIFY2(synced.startsWith(QStringLiteral("Synced at ")), qPrintable(synced));
    QCOMPARE(face->text(QAccessible::Description), synced);
    // A failure too.
    stub.stop();
    QVERIFY(syncEnds([] { windowSync()->syncByItself(); }));
    QVERIFY2(face->text(QAccessible::Description).startsWith(QStringLiteral("Sync failed: ")),
        qPrintable(face->text(QAccessible::Description)));
    QCOMPARE(face->text(QAccessible::Description), status->toolTip());
}

// "Sync every" belongs to the account: kept in the data file, so that the folder started next
// shows its own, and the timer follows it.
void SyncWindowTest::syncEveryIsKeptInTheDataFileOfItsFolder()
{
    DavStub stub;
    QVERIFY(stub.running());
    {
        ProgramSession session;
        createAddressTable();
        {
            Program program;
            QVERIFY(syncThroughTheDialog(stub.url(), {}, [](SyncDialog *d) {
                d->intervalBox->clear();
                QTest::keyClicks(d->intervalBox, QStringLiteral("40"));
            }));
            QCOMPARE(windowSync()->timer()->interval(), 40 * 60 * 1000);
            QCOMPARE(
                store::SyncState(mainWindow()->table().dataFile()).syncEvery(), std::optional(40));
        }
        Program again;
        QCOMPARE(intervalInTheDialog(), 40);
    }
    // Another folder, another data file: the default, untouched by the first.
    ProgramSession other;
    createAddressTable();
    Program program;
    QCOMPARE(intervalInTheDialog(), 15);
    QCOMPARE(store::SyncState(mainWindow()->table().dataFile()).syncEvery(), std::nullopt);
    // 0 is never: no timer after a sync.
    QVERIFY(syncThroughTheDialog(stub.url(), {}, [](SyncDialog *d) {
        d->intervalBox->clear();
        QTest::keyClicks(d->intervalBox, QStringLiteral("0"));
    }));
    QVERIFY(!windowSync()->timer()->isActive());
    QCOMPARE(intervalInTheDialog(), 0);
}

// A sync the user started that leaves conflicts: its summary, then "Conflicts" with one row per
// field, the value here beside the server's; the record holds the server's value meanwhile.
void SyncWindowTest::conflictsAreListedAfterTheSummary()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    QVERIFY(prepareTwoConflicts(stub));

    ModalDriver driver;
    QString title;
    QStringList rows;
    int summariesBefore = -1;
    driver.whenShown([&](QDialog *shown) {
        auto *d = qobject_cast<ConflictsDialog *>(shown);
        if (!d)
            return;
        title = d->windowTitle();
        rows = shownRows(d);
        summariesBefore = static_cast<int>(session.messages.texts().size());
        d->closeButton->click();
    });
    const qsizetype boxes = session.messages.texts().size();
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QTRY_VERIFY(driver.ran());
    QCOMPARE(title, QStringLiteral("Conflicts"));
    QCOMPARE(summariesBefore, boxes + 1);
    QVERIFY2(session.messages.texts().value(boxes).contains(QStringLiteral(", 2 conflicts, ")),
        qPrintable(session.messages.texts().value(boxes)));
    QCOMPARE(rows,
        (QStringList { QStringLiteral("1 | Albers, Anna | City | Hamburg | Bonn"),
            QStringLiteral("2 | Berger, Anna | City | Hannover | Bremen") }));
    QVERIFY2(syncStatus()->text().endsWith(QStringLiteral(", 2 conflicts")),
        qPrintable(syncStatus()->text()));
    // Closed without a choice: both stay open.
    QCOMPARE(conflictsInTheFile().size(), 2);
    QCOMPARE(storedCity("Albers"), std::string("Bonn"));
}

void SyncWindowTest::aChoiceInConflictsIsSyncedAtOnce_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<QStringList>("left"); // the conflicts left in the file
    QTest::addColumn<QStringList>("stored"); // the stored City of Albers and Berger
    QTest::addColumn<QStringList>("server"); // the City of their cards on the server
    // Albers' City as typed after "Conflicts" showed it, before the button; empty: not typed.
    QTest::addColumn<QString>("typed");
    const QStringList servers { QStringLiteral("Bonn"), QStringLiteral("Bremen") };
    QTest::newRow("Keep mine, the first chosen")
        << "Keep mine" << QList<int> { 0 } << QStringList { "Berger City: Hannover/Bremen" }
        << QStringList { "Hamburg", "Bremen" } << QStringList { "Hamburg", "Bremen" } << "";
    QTest::newRow("Keep the server's, the second chosen")
        << "Keep the server's" << QList<int> { 1 } << QStringList { "Albers City: Hamburg/Bonn" }
        << servers << servers << "";
    QTest::newRow("Keep mine, both chosen")
        << "Keep mine" << QList<int> { 0, 1 } << QStringList {}
        << QStringList { "Hamburg", "Hannover" } << QStringList { "Hamburg", "Hannover" } << "";
    QTest::newRow("Keep mine for all")
        << "Keep mine for all" << QList<int> {} << QStringList {}
        << QStringList { "Hamburg", "Hannover" } << QStringList { "Hamburg", "Hannover" } << "";
    QTest::newRow("Keep the server's for all") << "Keep the server's for all" << QList<int> {}
                                               << QStringList {} << servers << servers << "";
    // A value typed after the conflict was shown is the latest word: neither choice made on
    // the values shown overwrites it, and it goes to the server.
    for (const char *button : { "Keep mine", "Keep the server's" })
        QTest::newRow((std::string(button) + ", Albers' City typed anew").c_str())
            << button << QList<int> { 0 } << QStringList { "Berger City: Hannover/Bremen" }
            << QStringList { "Ulm", "Bremen" } << QStringList { "Ulm", "Bremen" } << "Ulm";
}

// The rows chosen (or all) are decided, stored and sent by a sync at once; the list then shows
// what is left and closes when nothing is.
void SyncWindowTest::aChoiceInConflictsIsSyncedAtOnce()
{
    QFETCH(QString, button);
    QFETCH(QList<int>, chosen);
    QFETCH(QStringList, left);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, server);
    QFETCH(QString, typed);
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    QVERIFY(prepareTwoConflicts(stub));

    ModalDriver driver;
    bool synced = false;
    bool openAfter = false;
    QStringList rowsAfter;
    driver.whenShown([&](QDialog *shown) {
        auto *d = qobject_cast<ConflictsDialog *>(shown);
        if (!d)
            return;
        d->list->clearSelection();
        for (int row : chosen)
            d->list->selectionModel()->select(d->list->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QPushButton *pressed = nullptr;
        for (QPushButton *b : { d->keepMineButton, d->keepServersButton, d->keepAllMineButton,
                 d->keepAllServersButton })
            if (b->text() == button)
                pressed = b;
        if (!pressed || !pressed->isEnabled())
            return;
        if (!typed.isEmpty())
            storeCity("Albers", typed.toStdString());
        synced = syncEnds([&] { pressed->click(); });
        openAfter = d->isVisible();
        rowsAfter = shownRows(d);
        d->closeButton->click();
    });
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QTRY_VERIFY(driver.ran());
    QVERIFY(synced);
    QCOMPARE(conflictsInTheFile(), left);
    QCOMPARE(openAfter, !left.isEmpty());
    QCOMPARE(rowsAfter.size(), left.size());
    QCOMPARE((QStringList { QString::fromStdString(storedCity("Albers")),
                 QString::fromStdString(storedCity("Berger")) }),
        stored);
    QCOMPARE((QStringList { serverCity(stub, QStringLiteral("/books/contacts/anna.vcf")),
                 serverCity(stub, QStringLiteral("/books/contacts/bert.vcf")) }),
        server);
    // Only the changed field's property was rewritten.
    QVERIFY(stub.request("GET", QStringLiteral("/books/contacts/anna.vcf")).contains("NOTE:kept"));
    // The window shows what is stored.
    QCOMPARE(inMainWindow<bound::BoundGrid>("grid")->model()->rowCount(), 2);
}

// An automatic sync that finds conflicts while the user is in another dialog leaves that dialog
// alone and counts them in the status line; the next sync, with no dialog open, shows them.
void SyncWindowTest::aSyncOfItsOwnKeepsConflictsBehindAnOpenDialog()
{
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    QVERIFY(prepareTwoConflicts(stub));
    const qsizetype boxes = session.messages.shown().size();

    ModalDriver about;
    bool endedInAbout = false;
    bool conflictsShownInAbout = true;
    QString statusInAbout;
    about.whenShown([&](QDialog *shown) {
        endedInAbout = syncEnds([] { windowSync()->syncByItself(); });
        QTest::qWait(100);
        conflictsShownInAbout = QApplication::activeModalWidget() != shown;
        statusInAbout = syncStatus()->text();
        shown->reject();
    });
    inMainWindow<QAction>("aboutAction")->trigger();
    QVERIFY(about.ran());
    QVERIFY(endedInAbout);
    QVERIFY(!conflictsShownInAbout);
    QVERIFY2(statusInAbout.endsWith(QStringLiteral(", 2 conflicts")), qPrintable(statusInAbout));
    QTest::qWait(100);
    QVERIFY(!windowSync()->conflictsDialog());
    // Nothing but the status line: no summary of a sync of its own.
    QCOMPARE(session.messages.shown().size(), boxes);

    ModalDriver conflicts;
    int rows = -1;
    conflicts.whenShown([&](QDialog *shown) {
        if (auto *d = qobject_cast<ConflictsDialog *>(shown))
            rows = static_cast<int>(d->rows().size());
        shown->reject();
    });
    QVERIFY(syncEnds([] { windowSync()->syncByItself(); }));
    QTRY_VERIFY(conflicts.ran());
    QCOMPARE(rows, 2);
    QCOMPARE(session.messages.shown().size(), boxes);
}

namespace {

QByteArray madePassword()
{
    return "Geheim-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Types the account of the stub's user into "Sync".
std::function<void(SyncDialog *)> account(const QByteArray &password)
{
    return [password](SyncDialog *d) {
        d->userEdit->clear();
        QTest::keyClicks(d->userEdit, QStringLiteral("anna"));
        d->passwordEdit->clear();
        QTest::keyClicks(d->passwordEdit, QString::fromUtf8(password));
    };
}

} // namespace

// No keyring service: "Remember the password" is disabled and says why, to the eye and to a
// screen reader; the password typed is asked for once and serves every sync of the run, and is
// written nowhere.
void SyncWindowTest::withoutAKeyringThePasswordTypedOnceServesTheRun()
{
    ProgramSession session;
    const QByteArray password = madePassword();
    DavStub stub({}, password);
    QVERIFY(stub.running());
    createAddressTable({ { .name = "Zander", .firstname = "Zoe" } });
    Program program;
    bool disabled = false;
    bool noteFits = false;
    QString tip, description;
    QVERIFY(syncThroughTheDialog(stub.url(), {}, [&](SyncDialog *d) {
        // The keyring answers after the dialog has opened.
        disabled = QTest::qWaitFor([d] { return !d->rememberBox->isEnabled(); }, 10000);
        tip = d->rememberBox->toolTip();
        description = d->rememberBox->accessibleDescription();
        // The note under the box says it whole, inside the dialog, above "Sync every".
        const QLabel *note = d->rememberNote;
        noteFits = note->isVisibleTo(d) && note->text() == tip
            && d->rect().contains(note->geometry())
            && note->heightForWidth(note->width()) <= note->height()
            && note->geometry().bottom() < d->intervalBox->geometry().top();
        account(password)(d);
    }));
    QVERIFY(disabled);
    QVERIFY(noteFits);
    QVERIFY2(tip.endsWith(u'.') && tip.size() > 20, qPrintable(tip));
    QCOMPARE(description, tip);
    QVERIFY2(syncStatus()->toolTip().startsWith(QStringLiteral("Synced at ")),
        qPrintable(syncStatus()->toolTip()));
    QCOMPARE(storedNames().size(), size_t(1));

    // The sync of its own and "Sync now" run without asking again.
    ModalDriver asked;
    asked.whenShown([](QDialog *) {});
    QVERIFY(syncEnds([] { windowSync()->syncByItself(); }));
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QVERIFY(!asked.ran());
    QVERIFY2(syncStatus()->toolTip().startsWith(QStringLiteral("Synced at ")),
        qPrintable(syncStatus()->toolTip()));
    // Not in the data file, nor in its journal.
    const QDir folder(QStringLiteral("mvkdata"));
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(password), qPrintable(name));
    }
}

// A password the server refuses: the error once, then "Sync" again with the password field
// empty; no sync sends it again, neither the next one of its own nor a retry.
void SyncWindowTest::aRefusedPasswordIsAskedForAgainAndNeverSentAgain()
{
    ProgramSession session;
    DavStub stub({}, madePassword());
    QVERIFY(stub.running());
    createAddressTable();
    Program program;
    ModalDriver again;
    QString passwordShownAgain = QStringLiteral("(not shown)");
    QString userShownAgain;
    QVERIFY(syncThroughTheDialog(
        stub.url(),
        [&] {
            again.whenShown([&](QDialog *shown) {
                if (auto *d = qobject_cast<SyncDialog *>(shown)) {
                    passwordShownAgain = d->passwordEdit->text();
                    userShownAgain = d->userEdit->text();
                }
                shown->reject();
            });
        },
        account("falsch")));
    QVERIFY(again.ran());
    QCOMPARE(passwordShownAgain, QString());
    QCOMPARE(userShownAgain, QStringLiteral("anna"));
    QCOMPARE(session.messages.shown().size(), 1);
    QVERIFY2(syncStatus()->toolTip().startsWith(QStringLiteral("Sync failed: ")),
        qPrintable(syncStatus()->toolTip()));

    const qsizetype answered = stub.requestsAnswered();
    QVERIFY(answered > 0);
    windowSync()->syncByItself();
    QVERIFY(!windowSync()->isRunning());
    windowSync()->timer()->setInterval(10);
    QTest::qWait(300);
    QVERIFY(!windowSync()->isRunning());
    QCOMPARE(stub.requestsAnswered(), answered);
    QCOMPARE(session.messages.shown().size(), 1);
}

namespace {

// What the keyring holds for the user at server: the password, or "" when nothing.
QString heldInTheKeyring(const QString &server, const QString &user)
{
    platform::Keyring keyring;
    std::optional<platform::KeyringAnswer> answer;
    keyring.find(server, user, [&](const platform::KeyringAnswer &a) { answer = a; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000))
        return QStringLiteral("(no answer)");
    if (answer->outcome == platform::KeyringAnswer::Outcome::NotFound)
        return QString();
    return answer->outcome == platform::KeyringAnswer::Outcome::Done ? answer->password
                                                                     : answer->reason;
}

} // namespace

// "Remember the password" keeps it in the keyring, under the server and the user; the next
// start syncs by itself with it, without asking; unticked, it is forgotten there. Needs a
// desktop keyring: KeyringWindowSessions.py runs it in a session that has one.
void SyncWindowTest::aRememberedPasswordLetsTheSyncOfItsOwnRunAtTheNextStart()
{
    if (!qEnvironmentVariableIsSet("KALVO_KEYRING_SESSION"))
        QSKIP("needs a desktop keyring (KeyringWindowSessions.py)");
    ProgramSession session;
    const QByteArray password = madePassword();
    DavStub stub({}, password);
    QVERIFY(stub.running());
    createAddressTable();
    const QString url = stub.url();
    {
        Program program;
        bool offered = false;
        QVERIFY(syncThroughTheDialog(url, {}, [&](SyncDialog *d) {
            account(password)(d);
            // The keyring's first answer leaves the box as it is.
            QTest::qWait(300);
            offered = d->rememberBox->isEnabled();
            d->rememberBox->setChecked(true);
        }));
        QVERIFY(offered);
        QVERIFY2(syncStatus()->toolTip().startsWith(QStringLiteral("Synced at ")),
            qPrintable(syncStatus()->toolTip()));
        QTRY_COMPARE(heldInTheKeyring(url, QStringLiteral("anna")), QString::fromUtf8(password));
    }
    Program again;
    // After the first paint, with the remembered password, asking nothing.
    QSignalSpy ended(windowSync(), &WindowSync::ended);
    QVERIFY(ended.wait(60000));
    QVERIFY2(syncStatus()->toolTip().startsWith(QStringLiteral("Synced at ")),
        qPrintable(syncStatus()->toolTip()));
    QCOMPARE(session.messages.shown().size(), 1); // the first summary only
    bool filledIn = false;
    QVERIFY(syncThroughTheDialog(url, {}, [&](SyncDialog *d) {
        filledIn
            = d->rememberBox->isChecked() && d->passwordEdit->text() == QString::fromUtf8(password);
        d->rememberBox->setChecked(false);
    }));
    QVERIFY(filledIn);
    QTRY_COMPARE(heldInTheKeyring(url, QStringLiteral("anna")), QString());
}

void SyncWindowTest::untickedItIsForgottenUnderTheAccountStoredBefore_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::newRow("another user") << QStringLiteral("/") << QStringLiteral("bert");
    QTest::newRow("another server") << QStringLiteral("/books/") << QStringLiteral("anna");
}

// The user name or the server changed and "Remember the password" unticked in the same go: the
// password remembered for the account stored before is forgotten, and so is one the keyring held
// under the account now typed. Needs a desktop keyring, as the case above.
void SyncWindowTest::untickedItIsForgottenUnderTheAccountStoredBefore()
{
    if (!qEnvironmentVariableIsSet("KALVO_KEYRING_SESSION"))
        QSKIP("needs a desktop keyring (KeyringWindowSessions.py)");
    QFETCH(QString, path);
    QFETCH(QString, user);
    ProgramSession session;
    const QByteArray password = madePassword();
    DavStub stub({}, password);
    QVERIFY(stub.running());
    createAddressTable();
    const QString url = stub.url();
    Program program;
    QVERIFY(syncThroughTheDialog(url, {}, [&](SyncDialog *d) {
        account(password)(d);
        d->rememberBox->setChecked(true);
    }));
    QTRY_COMPARE(heldInTheKeyring(url, QStringLiteral("anna")), QString::fromUtf8(password));
    const QString typedUrl = stub.url(path);
    std::optional<platform::KeyringAnswer> stored;
    platform::Keyring keyring;
    keyring.store(typedUrl, user, QStringLiteral("typed-before"),
        [&](const platform::KeyringAnswer &a) { stored = a; });
    QTRY_VERIFY(stored.has_value());
    QCOMPARE(stored->outcome, platform::KeyringAnswer::Outcome::Done);

    // What the sync with the account typed says (a refused password, a server changed under
    // synced cards) is not what this case is about: a dialog it opens again is closed.
    ModalDriver again;
    bool wasTicked = false;
    QVERIFY(syncThroughTheDialog(
        typedUrl, [&] { again.whenShown([](QDialog *shown) { shown->reject(); }); },
        [&](SyncDialog *d) {
            wasTicked = d->rememberBox->isChecked();
            d->userEdit->clear();
            QTest::keyClicks(d->userEdit, user);
            d->rememberBox->setChecked(false);
        }));
    QVERIFY(wasTicked);
    QTRY_COMPARE(heldInTheKeyring(url, QStringLiteral("anna")), QString());
    QTRY_COMPARE(heldInTheKeyring(typedUrl, user), QString());
}

void SyncWindowTest::aSyncWaitingForTheServerStopsAtOnce_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("closing the window") << true;
    QTest::newRow("Sync now again") << false;
}

// A server that sends its answer a byte at a time: closing the window, or "Sync now" while the
// sync waits, ends the sync at once; nothing waits for the server to finish.
void SyncWindowTest::aSyncWaitingForTheServerStopsAtOnce()
{
    QFETCH(bool, close);
    ProgramSession session;
    DavStub stub;
    QVERIFY(stub.running());
    createAddressTable({ { .name = "Zander", .firstname = "Zoe" } });
    Program program;
    QVERIFY(syncThroughTheDialog(stub.url()));
    QVERIFY(!stub.request("POST", QStringLiteral("/_control"),
                     R"({"drip": {"interval": 0.1, "seconds": 20}})")
                 .isNull());
    inMainWindow<QAction>("syncNowAction")->trigger();
    QVERIFY(windowSync()->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!stub.drips().isEmpty(), 20000);

    if (close) {
        mainWindow()->close();
    } else {
        QSignalSpy ended(windowSync(), &WindowSync::ended);
        inMainWindow<QAction>("syncNowAction")->trigger();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(syncStatus()->text(), QStringLiteral("Sync stopped"));
    }
    QVERIFY(!windowSync()->isRunning());
    // The answer was cut off by the window, not waited for until it came whole.
    QTRY_COMPARE(stub.drips(), QStringList { QStringLiteral("cut") });
    if (close)
        return;
    // The next "Sync now" syncs again.
    QVERIFY(!stub.request("POST", QStringLiteral("/_control"), R"({"reset": true})").isNull());
    QVERIFY(syncEnds([] { inMainWindow<QAction>("syncNowAction")->trigger(); }));
    QVERIFY2(syncStatus()->text().startsWith(QStringLiteral("Synced at ")),
        qPrintable(syncStatus()->text()));
}

QTEST_MAIN(SyncWindowTest)
#include "SyncWindowTest.moc"
