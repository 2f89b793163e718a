// Deleting the current record, and handing its e-mail address, its website and the maker's
// address to the desktop.
#include "bound/BoundNavigator.h"
#include "bound/BoundText.h"
#include "forms/MainWindow.h"
#include "platform/Application.h"
#include "platform/Shell.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/ScriptedMessages.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Kept in name order here, so a row passed to moveTo names the record directly, row 1 being Bauer.
const std::vector<TestRecord> kThree = {
    { "Adler", "Anna", "10115", "Berlin" },
    { "Bauer", "Ben", "20095", "Hamburg" },
    { "Conrad", "Carl", "50667", "Köln" },
};

// The exact question every delete asks first, whether the table holds records or not.
const char *const kQuestion = "Is the data record to be really deleted?";

} // namespace

// Besides the session with its scripted message boxes, each test installs a RecordingShell.
// Addresses the window hands to the desktop are collected there, and opened() reports them.
class RecordActionsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramSession> m_session;
    ScriptedMessages *m_messages = nullptr;
    std::unique_ptr<RecordingShell> m_shell;
    std::unique_ptr<RecordingShell::Installer> m_shellInstaller;
    // Set by start or startClosed; every test calls one of them before using it.
    MainWindow *f = nullptr;

    void start(const std::vector<TestRecord> &records)
    {
        createAddressTable(records);
        startProgram();
        f = mainWindow();
    }

    // After a foreign data file the table is not active, which the QVERIFY makes sure of.
    void startClosed()
    {
        createForeignDataFile();
        startProgram();
        f = mainWindow();
        QVERIFY(!f->table().active());
    }

    // FullyEncoded keeps percent escapes, so a '?' in an address is compared as %3F.
    QStringList opened() const
    {
        QStringList urls;
        for (const QUrl &url : m_shell->opened())
            urls << url.toString(QUrl::FullyEncoded);
        return urls;
    }

private slots:
    void init()
    {
        m_session = std::make_unique<ProgramSession>();
        m_messages = &m_session->messages;
        m_shell = std::make_unique<RecordingShell>();
        m_shellInstaller = std::make_unique<RecordingShell::Installer>(*m_shell);
    }

    void cleanup()
    {
        QVERIFY2(m_messages->allAnswersUsed(), qPrintable(m_messages->report()));
        m_session.reset();
        // The installer goes before the shell it was given.
        m_shellInstaller.reset();
        m_shell.reset();
    }

    void deleteAsksThenDeletes_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("byMenu");
        QTest::addColumn<QString>("current");
        // row is the record made current before deleting. current is the name shown afterwards:
        // the following record, or the previous one when the last is deleted.
        QTest::newRow("middle: the following becomes current") << 1 << false << "Conrad";
        QTest::newRow("last: the previous becomes current") << 2 << false << "Bauer";
        QTest::newRow("menu entry, the same") << 0 << true << "Bauer";
    }

    void deleteAsksThenDeletes()
    {
        QFETCH(int, row);
        QFETCH(bool, byMenu);
        QFETCH(QString, current);
        start(kThree);
        part<QLineEdit>(f, "searchCityEdit")
            ->setText(QStringLiteral("A")); // the search order and texts stay
        f->table().moveTo(row);
        // Name and index are taken before the delete, to check that the right record went and that
        // the search order was kept.
        const std::string deleted = f->table().fieldByName("Name").asString();
        const std::string order = f->table().indexName();
        m_messages->answer(QStringLiteral("&Ja"));
        if (byMenu)
            part<QAction>(f, "deleteAction")->trigger();
        else
            part<QPushButton>(f, "deleteButton")->click();
        QCOMPARE(m_messages->shown().size(), 1);
        const platform::ShownMessage &box = m_messages->shown().first();
        QCOMPARE(box.caption, QStringLiteral("Warnung"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QString::fromUtf8(kQuestion));
        QCOMPARE(box.buttons, QStringList({ "&Ja", "&Nein" }));
        QCOMPARE(box.defaultButton, QStringLiteral("&Ja"));
        QCOMPARE(fieldText(f, "Name")->text(), current);
        QCOMPARE(storedNames().size(), size_t(2));
        // rfind with position 0 is a prefix test, so no stored name may start with the deleted
        // name.
        for (const std::string &n : storedNames())
            QVERIFY(n.rfind(deleted, 0) != 0);
        QCOMPARE(f->table().indexName(), order);
        QCOMPARE(part<QLineEdit>(f, "searchCityEdit")->text(), QStringLiteral("A"));
    }

    // After the only record is deleted, the detail texts are empty and Next is disabled.
    void deletingTheOnlyRecordEmptiesTheTable()
    {
        start({ kThree[0] });
        m_messages->answer(QStringLiteral("&Ja"));
        part<QPushButton>(f, "deleteButton")->click();
        QVERIFY(storedNames().empty());
        QCOMPARE(fieldText(f, "Name")->text(), QString());
        QCOMPARE(fieldText(f, "Number")->text(), QString());
        QVERIFY(!part<bound::BoundNavigator>(f, "navigator")
                     ->button(bound::BoundNavigator::Next)
                     ->isEnabled());
    }

    // Neither No nor Escape deletes, and both ways still show the question.
    void noOrEscapeKeepsTheRecord()
    {
        start(kThree);
        m_messages->answer(QStringLiteral("&Nein"));
        part<QPushButton>(f, "deleteButton")->click();
        m_messages->answerEscape();
        part<QAction>(f, "deleteAction")->trigger();
        QCOMPARE(m_messages->shown().size(), 2);
        QCOMPARE(storedNames().size(), size_t(3));
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Adler"));
    }

    void deleteOnAnEmptyOrClosedTableAsksThenShowsTheEngineError_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << false << "Operation bei leerer Datenmenge nicht ausführbar.";
        QTest::newRow("closed") << true
                                << "Operation bei geschlossener Datenmenge nicht ausführbar.";
    }

    void deleteOnAnEmptyOrClosedTableAsksThenShowsTheEngineError()
    {
        QFETCH(bool, closed);
        QFETCH(QString, error);
        if (closed)
            startClosed();
        else
            start({});
        // before leaves out any boxes shown while starting, so only the delete's boxes are
        // counted.
        const int before = m_messages->shown().size();
        m_messages->answer(QStringLiteral("&Ja"));
        part<QPushButton>(f, "deleteButton")->click();
        // The question is asked even here, and the engine's error follows in a second box with the
        // application's title.
        QCOMPARE(m_messages->shown().size(), before + 2);
        QCOMPARE(m_messages->shown()[before].text, QString::fromUtf8(kQuestion));
        const platform::ShownMessage &box = m_messages->shown()[before + 1];
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, platform::applicationTitle());
        QCOMPARE(box.text, error);
        QCOMPARE(box.buttons, QStringList({ "OK" }));
    }

    void clicksHandTheStoredTextsToTheDesktop_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("website");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("plain") << "anna@adler.de"
                               << "https://www.adler.de/"
                               << QStringList({ "mailto:anna@adler.de", "https://www.adler.de/" });
        QTest::newRow("empty values") << ""
                                      << "" << QStringList({ "mailto:" });
        QTest::newRow("host without scheme")
            << "a@b.de"
            << "www.adler.de" << QStringList({ "mailto:a@b.de", "http://www.adler.de" });
        QTest::newRow("refused: local file")
            << "a@b.de"
            << "file:///etc/passwd" << QStringList({ "mailto:a@b.de" });
        QTest::newRow("refused: path") << "a@b.de"
                                       << "/usr/bin/xterm" << QStringList({ "mailto:a@b.de" });
        QTest::newRow("headers cannot be added")
            << "a@b.de?attach=/etc/passwd"
            << "HTTP://X.DE"
            << QStringList({ "mailto:a@b.de%3Fattach%3D%2Fetc%2Fpasswd", "http://x.de" });
    }

    void clicksHandTheStoredTextsToTheDesktop()
    {
        QFETCH(QString, email);
        QFETCH(QString, website);
        QFETCH(QStringList, opened);
        TestRecord r { "Adler", "Anna" };
        r.email = email.toStdString();
        r.website = website.toStdString();
        start({ r });
        // The whole fixed area reacts, also beyond the end of the text.
        QTest::mouseClick(fieldText(f, "E-Mail"), Qt::LeftButton, {}, QPoint(190, 8));
        QTest::mouseClick(fieldText(f, "Website"), Qt::LeftButton, {}, QPoint(190, 8));
        QCOMPARE(this->opened(), opened);
        QVERIFY(m_messages->shown().isEmpty());
    }

    void linkLabelOpensTheMakersAddress()
    {
        start({});
        QTest::mouseClick(part<QLabel>(f, "makerLinkLabel"), Qt::LeftButton);
        // The label shows the maker's address, and the click hands that same address to the shell.
        QCOMPARE(part<QLabel>(f, "makerLinkLabel")->text(), platform::makerWebAddress());
        QCOMPARE(opened(),
            QStringList({ QUrl(platform::makerWebAddress()).toString(QUrl::FullyEncoded) }));
    }

    // On a closed table each click reports its missing field in one box and nothing reaches the
    // shell; the maker link does not depend on the table.
    void clicksOnAClosedTableFailAtTheFieldLookup()
    {
        startClosed();
        const int before = m_messages->shown().size();
        QTest::mouseClick(fieldText(f, "E-Mail"), Qt::LeftButton);
        QTest::mouseClick(fieldText(f, "Website"), Qt::LeftButton);
        QCOMPARE(m_messages->shown().size(), before + 2);
        QCOMPARE(m_messages->shown()[before].text,
            QStringLiteral("Table2: Feld 'E-mail' nicht gefunden."));
        QCOMPARE(m_messages->shown()[before + 1].text,
            QStringLiteral("Table2: Feld 'Website' nicht gefunden."));
        QVERIFY(m_shell->opened().isEmpty());
        // The link works as always.
        QTest::mouseClick(part<QLabel>(f, "makerLinkLabel"), Qt::LeftButton);
        QCOMPARE(m_shell->opened().size(), 1);
    }
};

QTEST_MAIN(RecordActionsTest)
#include "RecordActionsTest.moc"
