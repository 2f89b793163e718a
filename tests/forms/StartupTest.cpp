// The program's start: the data file test, the first-run question, the field-size dialog run by
// the main window's show handler with exec(), the second test and the opening of the table.

#include "datafile/AddressTable.h"
#include "datafile/Errors.h"
#include "forms/FieldSizeDialog.h"
#include "forms/MainWindow.h"
#include "platform/Application.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <tuple>

namespace {

const QString kQuestion = QStringLiteral("KalVo is running for the first time on your computer.  "
                                         "Now the data base files will be created.  Continue?");

using Sizes = QList<int>;
// Texts typed over the defaults: edit and text.
using Typed = QList<QPair<int, QString>>;
const Sizes kDefaults = { 30, 30, 50, 7, 5, 25, 25, 25, 25, 50, 50 };

// The eleven edits in tab order.
enum Edit { Name, Vorname, Strasse, Hausnr, PLZ, Ort, Telefon, Mobil, Fax, Email, Website };

QLineEdit *edit(Edit e)
{
    return fieldControls<QLineEdit>(fieldSizeDialog(), "size")[e];
}

// Replaces the edit's text by typing, as the user would: select all, then the keys.
void retype(Edit e, const QString &text)
{
    QLineEdit *target = edit(e);
    target->setFocus();
    target->selectAll();
    if (text.isEmpty())
        QTest::keyClick(target, Qt::Key_Backspace);
    else
        QTest::keyClicks(target, text);
}

void save()
{
    QTest::mouseClick(fieldSizeDialog()->saveButton, Qt::LeftButton);
}

bool nothingOnDisk()
{
    return QDir::current()
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        .isEmpty();
}

// The lengths of the eleven text fields of the open main table.
Sizes openTableSizes()
{
    Sizes sizes;
    for (const char *field : store::address::kTextFields)
        sizes.push_back(mainWindow()->table().fieldByName(field).size());
    return sizes;
}

QString fieldMessage(const char *field)
{
    return QStringLiteral("The field %1 must have 1 to 254 characters.").arg(field);
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_scratch.emplace();
        m_installer.emplace(m_script);
    }

    void cleanup()
    {
        stopProgram();
        m_installer.reset();
        m_script = ScriptedMessages();
        m_scratch.reset();
    }

    void declinedQuestionEndsTheProgram_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("No") << false;
        QTest::newRow("Escape") << true;
    }

    void declinedQuestionEndsTheProgram()
    {
        QFETCH(bool, escape);
        if (escape)
            m_script.answerEscape();
        else
            m_script.answer(QStringLiteral("&Nein"));
        ModalDriver dialog;
        dialog.whenShown([](QDialog *) {});

        startProgram();

        QCOMPARE(m_script.texts(), QStringList { kQuestion });
        const platform::ShownMessage &question = m_script.shown().front();
        QCOMPARE(question.caption, QStringLiteral("Warnung"));
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.defaultButton, QStringLiteral("&Ja"));
        QVERIFY(platform::terminateRequested());
        QVERIFY(!dialog.ran());
        QVERIFY(!mainWindow()->table().active());
        QVERIFY(mainWindow()->table().indexName().empty());
        QVERIFY(nothingOnDisk());
    }

    // Save with the given texts typed over the defaults; the table is created with those sizes
    // and opened in name order, empty, and the program goes on.
    void saveCreatesAndOpensTheTable_data()
    {
        QTest::addColumn<Typed>("typed");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<int>("key"); // pressed on the focused "&Save"; 0 for a click
        QTest::newRow("defaults") << Typed {} << kDefaults << 0;
        QTest::newRow("254, 1 and leading zeros")
            << Typed { { Name, "254" }, { Hausnr, "007" }, { Website, "1" }, { Fax, "0099" } }
            << Sizes { 254, 30, 50, 7, 5, 25, 25, 25, 99, 50, 1 } << 0;
        QTest::newRow("Enter") << Typed { { Website, "1" } }
                               << Sizes { 30, 30, 50, 7, 5, 25, 25, 25, 25, 50, 1 }
                               << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << Typed {} << kDefaults << int(Qt::Key_Enter);
    }

    void saveCreatesAndOpensTheTable()
    {
        QFETCH(Typed, typed);
        QFETCH(Sizes, sizes);
        QFETCH(int, key);
        ModalDriver dialog;
        bool closedBySave = false;
        dialog.whenShown([&](QDialog *shown) {
            for (const auto &[e, text] : typed)
                retype(Edit(e), text);
            if (key) {
                // Tab from the last edit goes on to "&Save".
                QVERIFY(QTest::qWaitForWindowActive(shown));
                edit(Website)->setFocus();
                QTest::keyClick(edit(Website), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), fieldSizeDialog()->saveButton);
                QTest::keyClick(fieldSizeDialog()->saveButton, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            } else {
                save();
            }
            closedBySave = !shown->isVisible();
        });

        startProgram();

        QVERIFY(dialog.ran());
        QVERIFY(closedBySave);
        QCOMPARE(m_script.texts(), QStringList { kQuestion });
        QVERIFY(!platform::terminateRequested());
        QVERIFY(QFileInfo(store::address::kDataFile).isFile());
        store::Table &table = mainWindow()->table();
        QVERIFY(table.active());
        QCOMPARE(table.state(), store::TableState::Browse);
        QCOMPARE(QString::fromStdString(table.indexName()),
            QString(store::address::kIndexNameFirstname));
        QCOMPARE(table.recordCount(), 0);
        QCOMPARE(openTableSizes(), sizes);
        QVERIFY(mainWindow()->isVisible());
    }

    void sizeOutOfRangeIsRefusedUntilCorrected_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("0 in Name") << int(Name) << "0" << fieldMessage("name");
        QTest::newRow("255 in Name") << int(Name) << "255" << fieldMessage("name");
        QTest::newRow("255 in Website") << int(Website) << "255" << fieldMessage("website");
    }

    void sizeOutOfRangeIsRefusedUntilCorrected()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        QFETCH(QString, message);
        ModalDriver dialog;
        bool openAfterRefusal = false, diskUntouched = false;
        QString textAfterRefusal;
        dialog.whenShown([&](QDialog *shown) {
            retype(Edit(which), text);
            save();
            openAfterRefusal = shown->isVisible();
            textAfterRefusal = edit(Edit(which))->text();
            diskUntouched = nothingOnDisk();
            retype(Edit(which), "12");
            save();
        });

        startProgram();

        QCOMPARE(m_script.texts(), (QStringList { kQuestion, message }));
        QCOMPARE(m_script.shown().at(1).icon, QMessageBox::NoIcon);
        QCOMPARE(m_script.shown().at(1).caption, platform::applicationTitle());
        QVERIFY(openAfterRefusal);
        QCOMPARE(textAfterRefusal, text);
        QVERIFY(diskUntouched);
        QVERIFY(!dialog.leftOpen());
        QVERIFY(mainWindow()->table().active());
        QCOMPARE(openTableSizes().at(which), 12);
    }

    // Only the first bad edit in tab order is reported; each correction brings up the next,
    // whether it is out of range or no number at all.
    void badEntriesAreReportedOneAtATimeInTabOrder()
    {
        ModalDriver dialog;
        QList<bool> openAfterEachSave;
        dialog.whenShown([&](QDialog *shown) {
            retype(Email, "255");
            retype(Ort, "");
            retype(Vorname, "0");
            for (const auto &[e, fix] :
                { QPair<Edit, QString> { Vorname, "30" }, { Ort, "25" }, { Email, "50" } }) {
                save();
                openAfterEachSave.append(shown->isVisible() && nothingOnDisk());
                retype(e, fix);
            }
            save();
        });

        startProgram();

        QCOMPARE(m_script.texts(),
            (QStringList { kQuestion, fieldMessage("First name"),
                QStringLiteral("'' ist kein gültiger Integerwert."), fieldMessage("email") }));
        QCOMPARE(m_script.shown().at(2).icon, QMessageBox::Critical);
        QCOMPARE(m_script.shown().at(2).caption, platform::applicationTitle());
        QCOMPARE(openAfterEachSave, (QList<bool> { true, true, true }));
        QVERIFY(!dialog.leftOpen());
        QVERIFY(mainWindow()->table().active());
        QCOMPARE(openTableSizes(), kDefaults);
    }

    // Enter in an edit does nothing (there is no default button), nor does Escape anywhere;
    // Enter on the focused "&Save" is in saveCreatesAndOpensTheTable.
    void enterInAnEditAndEscapeDoNothing()
    {
        ModalDriver dialog;
        QStringList stillOpenAfter;
        QString nameText;
        dialog.whenShown([&](QDialog *shown) {
            const std::tuple<QWidget *, const char *, QList<Qt::Key>> targets[] = {
                { edit(Name), "edit", { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape } },
                { fieldSizeDialog()->saveButton, "button", { Qt::Key_Escape } },
            };
            for (const auto &[target, where, keys] : targets) {
                target->setFocus();
                for (Qt::Key key : keys) {
                    QTest::keyClick(target, key);
                    QCoreApplication::processEvents();
                    if (shown->isVisible())
                        stillOpenAfter.append(
                            QString::fromLatin1(where) + u' ' + QKeySequence(key).toString());
                }
            }
            nameText = edit(Name)->text();
            shown->close();
        });

        startProgram();

        QCOMPARE(stillOpenAfter.size(), 4);
        QCOMPARE(nameText, QStringLiteral("30"));
        QCOMPARE(m_script.texts(), QStringList { kQuestion });
        QVERIFY(nothingOnDisk());
    }

    void closeBoxEndsTheProgramWithoutATable()
    {
        ModalDriver dialog;
        dialog.whenShown([](QDialog *shown) { shown->close(); });

        startProgram();

        QVERIFY(dialog.ran());
        QVERIFY(!dialog.leftOpen());
        QCOMPARE(m_script.texts(), QStringList { kQuestion });
        QVERIFY(platform::terminateRequested());
        QVERIFY(!mainWindow()->table().active());
        QVERIFY(mainWindow()->table().indexName().empty());
        QVERIFY(nothingOnDisk());
    }

    // The data file is there: no question, no dialog; the table opens in name order on its
    // first record.
    void existingTableOpensAtOnce()
    {
        createAddressTable({ { .name = "Zander", .firstname = "Anna" },
            { .name = "Abel", .firstname = "Zoe" }, { .name = "Abel", .firstname = "Bert" } });
        ModalDriver dialog;
        dialog.whenShown([](QDialog *) {});

        startProgram();

        QVERIFY(m_script.shown().isEmpty());
        QVERIFY(!dialog.ran());
        QVERIFY(!platform::terminateRequested());
        store::Table &table = mainWindow()->table();
        QVERIFY(table.active());
        QCOMPARE(QString::fromStdString(table.indexName()),
            QString(store::address::kIndexNameFirstname));
        QCOMPARE(table.currentRow(), 0);
        QCOMPARE(QString::fromStdString(table.fieldByName("Name").asString()), "Abel");
        QCOMPARE(QString::fromStdString(table.fieldByName("Firstname").asString()), "Bert");
        // The file questions' dialogs are built when first asked: each costs the start tens of
        // milliseconds (a file system model, icons, the saved history).
        QVERIFY(!QApplication::allWidgets().isEmpty());
        for (QWidget *widget : QApplication::allWidgets())
            QVERIFY2(!qobject_cast<QFileDialog *>(widget), qPrintable(widget->objectName()));
    }

    // Only a file counts as the data file: a directory of that name, or the data directory
    // alone, leads to the first-run question.
    void firstRunWhenOnlyTheDirectoryExists_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::newRow("mvkdata") << "mvkdata";
        QTest::newRow("mvkdata/Kalvo2.db") << "mvkdata/Kalvo2.db";
    }

    void firstRunWhenOnlyTheDirectoryExists()
    {
        QFETCH(QString, directory);
        QVERIFY(QDir::current().mkpath(directory));
        ModalDriver dialog;
        dialog.whenShown([&](QDialog *shown) {
            if (directory.endsWith(".db")) {
                // Cannot be replaced by a table: the engine says so, the dialog stays open.
                save();
                if (shown->isVisible())
                    QDir::current().rmdir(directory);
            }
            save();
        });

        startProgram();

        QVERIFY(dialog.ran());
        QVERIFY(!dialog.leftOpen());
        QCOMPARE(m_script.texts().value(0), kQuestion);
        const int errors = directory.endsWith(".db") ? 1 : 0;
        QCOMPARE(m_script.shown().size(), 1 + errors);
        if (errors)
            QCOMPARE(m_script.shown().at(1).icon, QMessageBox::Critical);
        QVERIFY(mainWindow()->table().active());
        QCOMPARE(openTableSizes(), kDefaults);
    }

    // The table cannot be created (the data directory is taken by a file): the engine's error
    // is shown and the dialog stays open; once the cause is gone, Save creates it.
    void creationErrorKeepsTheDialogOpen()
    {
        QFile blocker(store::address::kDirectory);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ModalDriver dialog;
        bool openAfterError = false;
        dialog.whenShown([&](QDialog *shown) {
            save();
            openAfterError = shown->isVisible();
            QFile::remove(store::address::kDirectory);
            save();
        });

        startProgram();

        QCOMPARE(m_script.shown().size(), 2);
        const platform::ShownMessage &error = m_script.shown().at(1);
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.caption, platform::applicationTitle());
        QVERIFY(!error.text.isEmpty());
        QVERIFY(openAfterError);
        QVERIFY(!dialog.leftOpen());
        QVERIFY(mainWindow()->table().active());
    }

    // A data file that is no table: the engine's message in the error box, the main window
    // shown with the table closed, the file as it was.
    void dataFileThatIsNoTable()
    {
        QVERIFY(QDir::current().mkdir(store::address::kDirectory));
        const QByteArray content = "Name;Firstname\r\nAbel;Bert\r\n";
        {
            QFile file(store::address::kDataFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QString engineMessage;
        try {
            store::Table probe("Probe");
            probe.setTableName(store::address::kTableName);
            probe.open();
        } catch (const store::DatabaseError &e) {
            engineMessage = QString::fromUtf8(e.what());
        }
        QVERIFY(!engineMessage.isEmpty());
        ModalDriver dialog;
        dialog.whenShown([](QDialog *) {});

        startProgram();

        QVERIFY(!dialog.ran());
        QCOMPARE(m_script.shown().size(), 1);
        const platform::ShownMessage &error = m_script.shown().front();
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.text, platform::errorBoxText(engineMessage));
        QVERIFY(!platform::terminateRequested());
        QVERIFY(mainWindow()->isVisible());
        QVERIFY(!mainWindow()->table().active());
        QFile file(store::address::kDataFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QCOMPARE(QDir(store::address::kDirectory)
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { "Kalvo2.db" });
    }

private:
    ScriptedMessages m_script;
    std::optional<ScratchDirectory> m_scratch;
    std::optional<ScriptedMessages::Installer> m_installer;
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
