// The import and the exports run off the window's thread, one at a time: a command started
// while a job runs does nothing, the windows paint meanwhile, and closing the main window stops
// the job with nothing stored.

#include "forms/ExportDialog.h"
#include "forms/ImportCommand.h"
#include "forms/MainWindow.h"
#include "forms/VCardExportCommand.h"
#include "platform/LongJob.h"
#include "support/FileFixture.h"
#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/PaintCounter.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

const std::vector<TestRecord> kStored = {
    { .name = "Zander", .firstname = "Zoe", .postalcode = "20095", .city = "Hamburg" },
    { .name = "Adler", .firstname = "Peter", .postalcode = "10115", .city = "Berlin" },
};

constexpr int kLongFileCards = 20000;

// The program started on the two stored records, and beside it a vCard file long enough that
// its import tells its progress many times.
void startWithALongFile()
{
    createAddressTable(kStored);
    startProgram();
    QByteArray cards;
    for (int i = 0; i < kLongFileCards; ++i)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Name" + QByteArray::number(i)
            + ";Vorname;;;\r\nADR:;;Weg 1;Stadt;;12345;\r\nEND:VCARD\r\n";
    writeFile(QStringLiteral("karten.vcf"), cards);
}

// A command of the main window that starts a long job, with the file question it asks.
struct Command
{
    std::function<std::unique_ptr<ScriptedFileQuestion>()> answering;
    std::function<void()> start;
};

Command command(const QString &which)
{
    if (which == QLatin1String("import"))
        return { [] {
                    return std::make_unique<ScriptedFileQuestion>(
                        inMainWindow<ImportCommand>("importCommand"), QStringLiteral("karten.vcf"));
                },
            [] { inMainWindow<QAction>("importAction")->trigger(); } };
    if (which == QLatin1String("vcard"))
        return { [] {
                    return std::make_unique<ScriptedFileQuestion>(
                        inMainWindow<VCardExportCommand>("vCardExportCommand"),
                        QStringLiteral("aus.vcf"));
                },
            [] { inMainWindow<QAction>("exportVCardAction")->trigger(); } };
    return { [] {
                return std::make_unique<ScriptedFileQuestion>(
                    exportDialog(), QStringLiteral("aus.csv"));
            },
        [] { exportDialog()->exportButton->click(); } };
}

} // namespace

class LongWorkTest : public QObject
{
    Q_OBJECT

private slots:
    // Whatever starts a command while a job runs (a queued click, an accessibility action)
    // finds it refused: no file question, no message, nothing read or written.
    void aCommandStartedWhileAJobRunsDoesNothing_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("import") << QStringLiteral("import");
        QTest::newRow("export") << QStringLiteral("export");
        QTest::newRow("vCard export") << QStringLiteral("vcard");
    }
    void aCommandStartedWhileAJobRunsDoesNothing()
    {
        QFETCH(QString, which);
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        writeFile(QStringLiteral("karten.vcf"),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bauer;Ben;;;\r\nADR:;;;Bonn;;53111;\r\nEND:VCARD\r\n");
        const Command c = command(which);
        const std::unique_ptr<ScriptedFileQuestion> answers = c.answering();
        std::atomic<bool> released = false;
        QTimer::singleShot(0, mainWindow(), [&] {
            c.start();
            released = true;
        });
        const bool ended = mainWindow()->longJob().run([&](platform::LongJob::Control &control) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!released && !control.stopRequested()
                && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QVERIFY(ended);
        QVERIFY(released);
        QCOMPARE(answers->asked.size(), 0);
        QCOMPARE(session.messages.shown().size(), 0);
        QVERIFY(!QFile::exists(QStringLiteral("aus.csv")));
        QVERIFY(!QFile::exists(QStringLiteral("aus.vcf")));
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Peter", "Zander Zoe" }));
        // Once the job has ended, the command runs again.
        session.messages.answer(QStringLiteral("OK"));
        c.start();
        QCOMPARE(answers->asked.size(), 1);
    }

    // While a long file is imported, the main window paints, and "Import…" again does nothing;
    // the import then ends as it would have.
    void whileAnImportRunsTheWindowPaintsAndAnotherImportDoesNothing()
    {
        ProgramSession session;
        startWithALongFile();
        ScriptedFileQuestion answers(
            inMainWindow<ImportCommand>("importCommand"), QStringLiteral("karten.vcf"));
        PaintCounter counter;
        mainWindow()->installEventFilter(&counter);
        int paintsDuringImport = 0;
        qsizetype questionsDuringImport = -1;
        bool progressSeen = false;
        // Looks in once the progress shows, and leaves the import to end by itself.
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, mainWindow(), [&] {
            QProgressDialog *progress
                = inMainWindow<ImportCommand>("importCommand")->progressDialog;
            if (progressSeen || !progress || !progress->isVisible())
                return;
            progressSeen = true;
            counter.paints = 0;
            mainWindow()->update();
            (void)QTest::qWaitFor([&] { return counter.paints > 0; }, 20000);
            paintsDuringImport = counter.paints;
            inMainWindow<QAction>("importAction")->trigger();
            questionsDuringImport = answers.asked.size();
        });
        poll.start();
        session.messages.answer(QStringLiteral("OK"));
        inMainWindow<QAction>("importAction")->trigger();
        QVERIFY(progressSeen);
        QVERIFY(paintsDuringImport > 0);
        QCOMPARE(questionsDuringImport, 1);
        QCOMPARE(session.messages.texts().value(0),
            QStringLiteral("%1 records added, 0 skipped.").arg(kLongFileCards));
        QCOMPARE(storedNames().size(), size_t(kLongFileCards + 2));
        QCOMPARE(mainWindow()->table().rowCount(), kLongFileCards + 2);
    }

    // The main window closed while an import runs (the program ending): the import stops with
    // nothing stored, no message and no progress dialog left.
    void closingTheMainWindowDuringAnImportStopsIt()
    {
        ProgramSession session;
        startWithALongFile();
        ScriptedFileQuestion answers(
            inMainWindow<ImportCommand>("importCommand"), QStringLiteral("karten.vcf"));
        ModalDriver driver;
        driver.whenShown([&](QDialog *shown) {
            if (qobject_cast<QProgressDialog *>(shown))
                mainWindow()->close();
        });
        inMainWindow<QAction>("importAction")->trigger();
        QVERIFY(driver.ran());
        QCOMPARE(session.messages.shown().size(), 0);
        QVERIFY(!inMainWindow<ImportCommand>("importCommand")->progressDialog);
        QVERIFY(!mainWindow()->longJob().isRunning());
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Peter", "Zander Zoe" }));
    }
};

QTEST_MAIN(LongWorkTest)
#include "LongWorkTest.moc"
