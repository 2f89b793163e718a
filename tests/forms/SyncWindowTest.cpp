// Sync in the window against the CardDAV stub on the loopback: "Sync…" and its dialog, "Sync
// now", the summary and the cards not stored, the record being edited while its card changes on
// the server, and the status line.

#include "bound/BoundEdit.h"
#include "bound/BoundGrid.h"
#include "forms/EditRecordDialog.h"
#include "forms/MainWindow.h"
#include "forms/SkippedRecordsDialog.h"
#include "forms/SyncDialog.h"
#include "forms/WindowSync.h"
#include "store/AddressTable.h"
#include "store/SyncState.h"
#include "store/Table.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The CardDAV stub on 127.0.0.1, with no login; stopped with the fixture.
class DavStub
{
public:
    explicit DavStub(const QStringList &arguments = {})
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments(QStringList { QStringLiteral(KALVO_DAV_STUB) } + arguments);
        m_process.start();
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(20000))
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
    QSignalSpy ended(mainWindow->windowSync, &WindowSync::ended);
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
    QSignalSpy ended(mainWindow->windowSync, &WindowSync::ended);
    mainWindow->syncAction->trigger();
    return driver.ran() && !driver.leftOpen() && (ended.count() > 0 || ended.wait(60000));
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
    if (mainWindow->windowSync->isRunning() && !syncEnds())
        return -3;
    ModalDriver driver;
    int interval = -1;
    driver.whenShown([&](QDialog *shown) {
        if (auto *d = qobject_cast<SyncDialog *>(shown)) {
            interval = d->intervalBox->value();
            d->closeButton->click();
        }
    });
    mainWindow->syncAction->trigger();
    return driver.ran() ? interval : -2;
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
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void theRecordMenuOffersSyncAfterImport();
    void theDialogSaysWhatTheIssueSays();
    void syncStoresTheAccountShowsTheServersCardsAndSummarises();
    void syncNowWithoutAnAccountOpensTheDialog();
    void cardsNotStoredAreListedWithTheirReasons();
    void aRecordBeingEditedWaitsForItsDialogToClose();
    void theStatusLineTellsWhatWentWrongAndMovesNothing();
    void syncEveryIsKeptInTheDataFileOfItsFolder();
};

void SyncWindowTest::theRecordMenuOffersSyncAfterImport()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    const QStringList texts = actionTexts(mainWindow->recordMenu);
    const qsizetype import = texts.indexOf(QStringLiteral("Import…"));
    QVERIFY(import >= 0);
    QCOMPARE(texts.mid(import, 4),
        (QStringList { QStringLiteral("Import…"), QStringLiteral("Sync…"),
            QStringLiteral("Sync now"), QStringLiteral("Find…") }));
    QCOMPARE(mainWindow->syncNowAction->shortcut(), QKeySequence(Qt::Key_F5));
}

void SyncWindowTest::theDialogSaysWhatTheIssueSays()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    SyncDialog *d = mainWindow->windowSync->dialog();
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
    QCOMPARE(mainWindow->grid->model()->rowCount(), 2);
    QCOMPARE(session.messages.texts().value(0),
        QStringLiteral("Sync finished: 1 record received, 1 card sent, 0 records deleted here, "
                       "0 cards deleted on the server, 0 conflicts, 0 cards not stored."));
    QVERIFY2(QRegularExpression(QStringLiteral("^Synced at \\d\\d:\\d\\d$"))
                 .match(mainWindow->syncStatus->text())
                 .hasMatch(),
        qPrintable(mainWindow->syncStatus->text()));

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
    mainWindow->syncAction->trigger();
    QVERIFY(driver.ran());
    QCOMPARE(server, stub.url());
    QCOMPARE(interval, 15);

    // "Sync now" uses it: a change on the server comes in, and the current record stays.
    mainWindow->table.moveTo(mainWindow->table.rowOf(2));
    const QString current = fieldOfCurrent("Name");
    QVERIFY(!stub.request("PUT", QStringLiteral("/books/contacts/anna.vcf"),
                     card("anna", "Albers", "Bonn"))
                 .isNull());
    QVERIFY(syncEnds([] { mainWindow->syncNowAction->trigger(); }));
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
    QSignalSpy ended(mainWindow->windowSync, &WindowSync::ended);
    QTest::keyClick(mainWindow, Qt::Key_F5);
    QVERIFY(driver.ran());
    QCOMPARE(title, QStringLiteral("Sync"));
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    QVERIFY(!mainWindow->windowSync->isRunning());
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
        endedWhileOpen = syncEnds([] { mainWindow->windowSync->syncByItself(); });
        cityWhileOpen = storedCity("Albers");
        const auto edits = shown->findChildren<bound::BoundEdit *>();
        for (bound::BoundEdit *edit : edits)
            if (edit->dataField() == QStringLiteral("City"))
                shownWhileOpen = edit->text();
        shown->reject();
    });
    QSignalSpy ended(mainWindow->windowSync, &WindowSync::ended);
    mainWindow->editAction->trigger();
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
    QWidget *const others[] = { mainWindow->panel, mainWindow->grid, mainWindow->newButton,
        mainWindow->searchNameEdit };
    std::vector<QRect> places;
    for (QWidget *w : others)
        places.push_back(w->geometry());

    stub.stop();
    QVERIFY(syncEnds([] { mainWindow->windowSync->syncByItself(); }));
    QVERIFY2(mainWindow->syncStatus->text().startsWith(QStringLiteral("Sync failed: ")),
        qPrintable(mainWindow->syncStatus->text()));
    // A sync of its own says nothing else, and tries again at its next time.
    QCOMPARE(session.messages.shown().size(), boxes);
    QVERIFY(mainWindow->windowSync->timer()->isActive());
    QCOMPARE(mainWindow->windowSync->timer()->interval(), 15 * 60 * 1000);
    for (size_t i = 0; i < std::size(others); ++i)
        QCOMPARE(others[i]->geometry(), places[i]);

    // One the user started shows the error box.
    QVERIFY(syncEnds([] { mainWindow->syncNowAction->trigger(); }));
    QCOMPARE(session.messages.shown().size(), boxes + 1);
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
            QCOMPARE(mainWindow->windowSync->timer()->interval(), 40 * 60 * 1000);
            QCOMPARE(store::SyncState(mainWindow->table.dataFile()).syncEvery(), std::optional(40));
        }
        Program again;
        QCOMPARE(intervalInTheDialog(), 40);
    }
    // Another folder, another data file: the default, untouched by the first.
    ProgramSession other;
    createAddressTable();
    Program program;
    QCOMPARE(intervalInTheDialog(), 15);
    QCOMPARE(store::SyncState(mainWindow->table.dataFile()).syncEvery(), std::nullopt);
    // 0 is never: no timer after a sync.
    QVERIFY(syncThroughTheDialog(stub.url(), {}, [](SyncDialog *d) {
        d->intervalBox->clear();
        QTest::keyClicks(d->intervalBox, QStringLiteral("0"));
    }));
    QVERIFY(!mainWindow->windowSync->timer()->isActive());
    QCOMPARE(intervalInTheDialog(), 0);
}

QTEST_MAIN(SyncWindowTest)
#include "SyncWindowTest.moc"
