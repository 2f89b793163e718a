// Faults while the program runs: a full or read-only disk, a data file taken away, and the
// program killed in the middle of saving. Whatever happens, what was saved stays saved.
#include "bound/BoundEdit.h"
#include "bound/BoundText.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScratchFileSystem.h"
#include "tests/support/ScriptedMessages.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Fills the file system under the current directory until it refuses more.
void fillDisk()
{
    QFile filler(QStringLiteral("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
}

// Types one record into the open new-record dialog and presses "&Save" with the mouse.
void typeAndSave(const QString &name)
{
    auto *dialog = newRecordDialog();
    QTest::keyClicks(fieldEdit(dialog, "Name"), name);
    QTest::keyClicks(fieldEdit(dialog, "Firstname"), QStringLiteral("Eva"));
    QTest::keyClicks(fieldEdit(dialog, "Postalcode"), QStringLiteral("12345"));
    QTest::keyClicks(fieldEdit(dialog, "City"), QStringLiteral("Bonn"));
    dialog->saveButton->setFocus(Qt::MouseFocusReason);
    dialog->saveButton->click();
}

// The child's job: save records through the dialog until killed, saying which were confirmed.
class SavedReporter : public ScriptedMessages
{
public:
    QString respond(const platform::ShownMessage &shown) override
    {
        if (shown.text == QStringLiteral("Saved.")) {
            std::printf(
                "%s\n", qPrintable(fieldText(mainWindow(), "Name")->property("saving").toString()));
            std::fflush(stdout);
        }
        return ScriptedMessages::respond(shown);
    }
};

int saveUntilKilled()
{
    SavedReporter messages;
    ScriptedMessages::Installer installer(messages);
    startProgram();
    for (int i = 0;; ++i) {
        const QString name
            = QStringLiteral("R%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
        fieldText(mainWindow(), "Name")->setProperty("saving", name);
        ModalDriver driver;
        driver.whenShown([name](QDialog *) { typeAndSave(name); });
        newRecordDialog()->exec();
    }
}

} // namespace

class FaultTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramSession> m_session;
    ScriptedMessages *m_messages = nullptr;

    // A small disk of its own as the current directory, with the table and one record on it.
    std::unique_ptr<ScratchFileSystem> smallDisk()
    {
        QString whyNot;
        auto disk = ScratchFileSystem::mount(m_session->dir.path() + "/disk", "size=384k", &whyNot);
        if (disk) {
            QDir::setCurrent(disk->path());
            createAddressTable({ { "Adler", "Anna" } });
        }
        return disk;
    }

    // The error boxes shown so far, as their texts.
    QStringList errors() const
    {
        QStringList texts;
        for (const platform::ShownMessage &m : m_messages->shown())
            if (m.icon == QMessageBox::Critical)
                texts << m.text;
        return texts;
    }

    // Runs the new-record dialog: one save that must fail, then the check, then cancel.
    void saveFailsAndKeepsTheRecord(
        const QString &expectedPart, const std::function<void()> &mend, bool secondSaveWorks)
    {
        startProgram();
        bool checked = false;
        ModalDriver driver;
        driver.whenShown([&](QDialog *) {
            typeAndSave(QStringLiteral("Bauer"));
            const QStringList shown = errors();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().contains(expectedPart), qPrintable(shown.first()));
            QVERIFY(!m_messages->texts().contains(QStringLiteral("Saved.")));
            QVERIFY(newRecordDialog()->isVisible());
            QCOMPARE(mainWindow()->table().state(), store::TableState::Insert);
            QCOMPARE(fieldEdit(newRecordDialog(), "Name")->text(), QStringLiteral("Bauer"));
            QCOMPARE(QString::fromStdString(mainWindow()->table().fieldByName("City").asString()),
                QStringLiteral("Bonn"));
            mend();
            newRecordDialog()->saveButton->click();
            checked = true;
            if (newRecordDialog()->isVisible())
                newRecordDialog()->cancelButton->click();
        });
        newRecordDialog()->exec();
        QVERIFY(driver.ran());
        QVERIFY(checked);
        QCOMPARE(m_messages->texts().contains(QStringLiteral("Saved.")), secondSaveWorks);
    }

private slots:
    void init()
    {
        m_session = std::make_unique<ProgramSession>();
        m_messages = &m_session->messages;
    }

    void cleanup() { m_session.reset(); }

    void diskFullWhileSaving()
    {
        auto disk = smallDisk();
        if (!disk)
            QSKIP("no scratch file system here (needs root)");
        fillDisk();
        saveFailsAndKeepsTheRecord(
            QStringLiteral("Datenträger ist voll"), [] { QFile::remove(QStringLiteral("filler")); },
            true);
        stopProgram();
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Anna", "Bauer Eva" }));
    }

    void readOnlyDiskWhileSaving()
    {
        auto disk = smallDisk();
        if (!disk)
            QSKIP("no scratch file system here (needs root)");
        QString whyNot;
        QVERIFY2(disk->remountReadOnly(&whyNot), qPrintable(whyNot));
        saveFailsAndKeepsTheRecord(
            QStringLiteral("Kalvo2.db"), [] {}, false);
        stopProgram();
        QCOMPARE(storedNames(), std::vector<std::string> { "Adler Anna" });
    }

    void dataFileRemovedWhileRunning()
    {
        createAddressTable({ { "Adler", "Anna" } });
        startProgram();
        QVERIFY(QFile::remove(QStringLiteral("mvkdata/Kalvo2.db")));
        bool checked = false;
        ModalDriver driver;
        driver.whenShown([&](QDialog *) {
            typeAndSave(QStringLiteral("Bauer"));
            QCOMPARE(errors().size(), 1);
            QVERIFY2(errors().first().contains(QStringLiteral("entfernt oder ersetzt")),
                qPrintable(errors().first()));
            QVERIFY(newRecordDialog()->isVisible());
            QCOMPARE(mainWindow()->table().state(), store::TableState::Insert);
            // Nothing was written anywhere in its place.
            QVERIFY(!QFile::exists(QStringLiteral("mvkdata/Kalvo2.db")));
            checked = true;
            newRecordDialog()->cancelButton->click();
        });
        newRecordDialog()->exec();
        QVERIFY(driver.ran());
        QVERIFY(checked);
        QVERIFY(!QFile::exists(QStringLiteral("mvkdata/Kalvo2.db")));
    }

    void killedWhileSavingLosesNoConfirmedRecord()
    {
        createAddressTable({ { "Adler", "Anna" } });
        QStringList confirmed;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.setProcessEnvironment([] {
                auto env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("KALVO_FAULT_CHILD"), QStringLiteral("1"));
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                return env;
            }());
            child.setWorkingDirectory(QDir::currentPath());
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Let it confirm a first record, however slowly a loaded machine lets it start, save
            // for a while more (a little longer each round, so that the kill meets it at another
            // step), then kill it without warning.
            QByteArray output;
            while (!output.contains('\n') && child.waitForReadyRead(60000))
                output += child.readAllStandardOutput();
            QVERIFY2(output.contains('\n'), "the child confirmed no record");
            for (QDeadlineTimer more(300 * round); !more.hasExpired();) {
                if (child.waitForReadyRead(int(more.remainingTime())))
                    output += child.readAllStandardOutput();
                else if (child.state() != QProcess::Running)
                    break;
            }
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            output += child.readAllStandardOutput();
            confirmed += QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
        }
        QVERIFY2(confirmed.size() >= 3, qPrintable(confirmed.join(u',')));
        // The next start opens the table, and every confirmed record is in it.
        startProgram();
        QVERIFY(mainWindow()->table().active());
        QVERIFY(errors().isEmpty());
        std::vector<std::string> names = storedNames();
        for (const QString &name : confirmed)
            QVERIFY2(
                std::find(names.begin(), names.end(), name.toStdString() + " Eva") != names.end(),
                qPrintable(name + " was lost"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KALVO_FAULT_CHILD"))
        return saveUntilKilled();
    FaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FaultTest.moc"
