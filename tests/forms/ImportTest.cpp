// "Import…": the file question, what a vCard or CSV file adds, the summary and the list of the
// records left out, the progress dialog and its Cancel, and files that cannot be imported.

#include "bound/BoundGrid.h"
#include "bound/BoundText.h"
#include "bound/GridModel.h"
#include "forms/ExportDialog.h"
#include "forms/ImportCommand.h"
#include "forms/MainWindow.h"
#include "forms/SkippedRecordsDialog.h"
#include "support/FieldControls.h"
#include "support/FileFixture.h"
#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two records stored before each import. Zander equals the third card of kCards in every field, so
// it is skipped as already there. Adler Peter differs from the CSV row Adler Anna in the first
// name only, so that row is still added.
const std::vector<TestRecord> kStored = {
    { .name = "Zander", .firstname = "Zoe", .postalcode = "20095", .city = "Hamburg" },
    { .name = "Adler", .firstname = "Peter", .postalcode = "10115", .city = "Berlin" },
};

// Four cards as a phone writes them: Müller is new, the card without a locality cannot be
// stored, Zander equals the stored record in all fields, Bauer is new.
const QByteArray kCards = "BEGIN:VCARD\r\n"
                          "VERSION:3.0\r\n"
                          "N:Müller;Hans;;;\r\n"
                          "FN:Hans Müller\r\n"
                          "ADR;TYPE=home:;;Hauptstraße 12a;München;;80331;\r\n"
                          "TEL;TYPE=cell:0151 1\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\n"
                          "VERSION:3.0\r\n"
                          "N:Ohne;Ort;;;\r\n"
                          "ADR;TYPE=home:;;;;;12345;\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\n"
                          "VERSION:3.0\r\n"
                          "N:Zander;Zoe;;;\r\n"
                          "ADR;TYPE=home:;;;Hamburg;;20095;\r\n"
                          "END:VCARD\r\n"
                          "BEGIN:VCARD\r\n"
                          "VERSION:3.0\r\n"
                          "N:Bauer;Ben;;;\r\n"
                          "ADR;TYPE=home:;;Feldweg 1;Bonn;;53111;\r\n"
                          "END:VCARD\r\n";

// Answers the file question without a window.
struct Answers : ScriptedFileQuestion
{
    // Looks up the import command in the main window when it is constructed, so each test builds
    // it only after startProgram and before it triggers the action.
    explicit Answers(std::optional<QString> answer)
        : ScriptedFileQuestion(inMainWindow<ImportCommand>("importCommand"), std::move(answer))
    { }
};

// What the list of skipped records shows, a "place: reason" line each.
QStringList listed(QTableView *list)
{
    QStringList lines;
    QAbstractItemModel *m = list->model();
    for (int row = 0; row < m->rowCount(); ++row)
        lines << m->index(row, 0).data().toString() + QStringLiteral(": ")
                + m->index(row, 1).data().toString();
    return lines;
}

// Scripted answers that also start a driver for the dialog that the summary box opens, so that
// the driver does not take the progress dialog before it for that one.
class AnswersThenDriver : public ScriptedMessages
{
public:
    // Armed anew on every message answered, so it waits for the next dialog shown after that
    // answer, not for one shown earlier.
    ModalDriver driver;
    // Does nothing by default, so a summary answered with "OK" runs no steps even if a dialog
    // shows up.
    std::function<void(QDialog *)> steps = [](QDialog *) {};
    // Arms the driver before the scripted answer goes back. The dialog opened by the summary's
    // button therefore comes after the arming, while the progress dialog, shown before the
    // summary, has already gone.
    QString respond(const platform::ShownMessage &shown) override
    {
        driver.whenShown(steps);
        return ScriptedMessages::respond(shown);
    }
};

} // namespace

// Each test starts from a fresh session and table, builds only the files it needs, and checks the
// messages shown, the stored names and the table state after the import.
class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    // Checks the Record menu entries and the file dialog settings without opening the dialog.
    void menuEntryAndFileQuestion()
    {
        ScratchDirectory scratch;
        createAddressTable();
        Program program;
        QStringList record;
        for (QAction *a : inMainWindow<QMenu>("recordMenu")->actions())
            record << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(record,
            QStringList({ "New", "Edit", "Delete", "Import…", "Sync…", "Sync now", "Find…", "-",
                "Close" }));
        // Index 3 counts from 0, so this is the fourth entry, after New, Edit and Delete. value()
        // gives a null pointer if the menu is shorter, and the comparison then fails instead of
        // crashing.
        QCOMPARE(inMainWindow<QMenu>("recordMenu")->actions().value(3),
            inMainWindow<QAction>("importAction"));
        QVERIFY(inMainWindow<QAction>("importAction")->shortcut().isEmpty());

        QFileDialog *d = inMainWindow<ImportCommand>("importCommand")->fileDialog();
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(d->nameFilters(),
            QStringList({ QStringLiteral("vCard (*.vcf *.vcard)"),
                QStringLiteral("Text with separators (*.csv *.txt)"),
                QStringLiteral("All files (*)") }));
        // With the Qt dialog rather than the platform's own, its widgets are reachable from code.
        // realFileDialog types the name into its file name field.
        QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
    }

    // The new records are stored and shown, the first one added is current; the summary counts
    // both kinds and its offer shows each skipped card's place and reason.
    void vCardFileWithSkippedCards()
    {
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        writeFile(QStringLiteral("karten.vcf"), kCards);
        AnswersThenDriver messages;
        ScriptedMessages::Installer installer(messages);
        // The summary is answered with its second button, so the list of skipped records is
        // opened.
        messages.answer(QStringLiteral("&Show skipped"));
        QStringList shownList;
        QString listTitle;
        // Runs when the list dialog appears. It reads the lines and closes the dialog itself, so
        // the modal loop started from the summary can return.
        messages.steps = [&](QDialog *d) {
            listTitle = d->windowTitle();
            if (auto *list = qobject_cast<SkippedRecordsDialog *>(d)) {
                shownList = listed(list->list);
                list->closeButton->click();
            }
        };
        Answers answers(QStringLiteral("karten.vcf"));
        inMainWindow<QAction>("importAction")->trigger();

        QCOMPARE(answers.asked.size(), 1);
        QVERIFY2(messages.allAnswersUsed(), qPrintable(messages.report()));
        QCOMPARE(messages.shown().size(), 1);
        const platform::ShownMessage &summary = messages.shown()[0];
        // Müller and Bauer are added. The card without a locality and the Zander card are skipped,
        // so the count is 2 and 2.
        QCOMPARE(summary.text, QStringLiteral("2 records added, 2 skipped."));
        QCOMPARE(summary.icon, QMessageBox::NoIcon);
        QCOMPARE(summary.buttons, QStringList({ "&Show skipped", "OK" }));
        QCOMPARE(summary.defaultButton, QStringLiteral("OK"));
        QVERIFY(messages.driver.ran());
        QVERIFY(!messages.driver.leftOpen());
        QCOMPARE(listTitle, QStringLiteral("Skipped records"));
        QCOMPARE(shownList, QStringList({ "line 8: no City", "line 13: already there" }));

        QCOMPARE(storedNames(),
            (std::vector<std::string> { "Adler Peter", "Bauer Ben", "Müller Hans", "Zander Zoe" }));
        QCOMPARE(mainWindow()->table().rowCount(), 4);
        QCOMPARE(inMainWindow<bound::BoundGrid>("grid")->gridModel()->recordCount(), 4);
        QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Müller"));
        // The street line "Hauptstraße 12a" of the first card ends up split into the street and
        // the house number.
        QCOMPARE(fieldOfCurrent("Address"), QStringLiteral("Hauptstraße"));
        QCOMPARE(fieldOfCurrent("Housenumber"), QStringLiteral("12a"));
        QCOMPARE(fieldOfCurrent("Mobile"), QStringLiteral("0151 1"));
        QCOMPARE(fieldText(mainWindow(), "Name")->text(), QStringLiteral("Müller"));
        // In the NameFirstname order Adler, Bauer, Müller, Zander, the first card added (Müller)
        // is at row 2.
        QCOMPARE(mainWindow()->table().currentRow(), 2);
        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()),
            QStringLiteral("NameFirstname"));
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);

        // The same file again adds nothing; "OK" shows no list.
        messages.answer(QStringLiteral("OK"));
        inMainWindow<QAction>("importAction")->trigger();
        // Now Müller and Bauer are stored as well, so all four cards are skipped: three as already
        // there and one with no city.
        QCOMPARE(messages.texts().value(1), QStringLiteral("0 records added, 4 skipped."));
        QVERIFY(!messages.driver.ran());
        QCOMPARE(storedNames().size(), size_t(4));
        QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Müller"));
    }

    // A spreadsheet's CSV with nothing to skip: a plain notice; the current record is the
    // first one added, in the order the window shows.
    void csvFile()
    {
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        // Typing into the city search switches the table to the City order, which later decides
        // where the added records land.
        inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Ha"));
        // Semicolon-separated, with a header row whose column names are matched to the fields.
        writeFile(QStringLiteral("liste.csv"),
            "Nachname;Vorname;PLZ;Ort;Telefon\r\n"
            "Weber;Eva;01067;Dresden;0351 1\r\n"
            "Adler;Anna;10115;Berlin;\r\n");
        Answers answers(QStringLiteral("liste.csv"));
        inMainWindow<QAction>("importAction")->trigger();
        QCOMPARE(session.messages.shown().size(), 1);
        QCOMPARE(session.messages.shown()[0].text, QStringLiteral("2 records added, 0 skipped."));
        QCOMPARE(session.messages.shown()[0].buttons, QStringList { QStringLiteral("OK") });
        QCOMPARE(storedNames(),
            (std::vector<std::string> { "Adler Anna", "Adler Peter", "Weber Eva", "Zander Zoe" }));
        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()), QStringLiteral("City"));
        QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Weber"));
        QCOMPARE(fieldOfCurrent("Telephone"), QStringLiteral("0351 1"));
        // In City order Berlin (Adler Anna, Adler Peter) comes before Dresden, so Weber, the first
        // row of the file, is at row 2.
        QCOMPARE(mainWindow()->table().currentRow(), 2); // after the two in Berlin
    }

    // Files that cannot be imported: the error box with a clear message, nothing stored, no
    // progress dialog left behind.
    void filesThatCannotBeImported_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("says");
        // The second column is a part of the error text that the test expects. It is matched with
        // contains, so the rest of the message may vary.
        QTest::newRow("missing") << QStringLiteral("fehlt.vcf")
                                 << QStringLiteral("kann nicht gelesen werden");
        QTest::newRow("folder") << QStringLiteral("ordner") << QStringLiteral("Ordner");
        QTest::newRow("unreadable")
            << QStringLiteral("gesperrt.vcf") << QStringLiteral("Zugriff verweigert");
        QTest::newRow("empty") << QStringLiteral("leer.vcf") << QStringLiteral("empty");
        QTest::newRow("neither format")
            << QStringLiteral("bild.png") << QStringLiteral("neither a vCard file nor text");
        // The program's own data file, given as the file to import, is rejected by its content.
        QTest::newRow("the data file")
            << QStringLiteral("mvkdata/Kalvo2.db") << QStringLiteral("neither a vCard file");
    }
    void filesThatCannotBeImported()
    {
        QFETCH(QString, file);
        QFETCH(QString, says);
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        // Every candidate is created in every row, and only the one named in the row's data is
        // answered.
        QVERIFY(QDir().mkdir(QStringLiteral("ordner")));
        // Mode 0 takes all permissions from the file, while the session folder gets 0755, so only
        // the file itself is unreadable.
        writeFile(QStringLiteral("gesperrt.vcf"), kCards);
        ::chmod("gesperrt.vcf", 0);
        ::chmod(QFile::encodeName(session.dir.path()).constData(), 0755);
        writeFile(QStringLiteral("leer.vcf"), "");
        // The length is passed explicitly because the bytes contain zeros, which would end a plain
        // string literal early.
        writeFile(QStringLiteral("bild.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0", 18));
        Answers answers(file);
        {
            Unprivileged unprivileged;
            inMainWindow<QAction>("importAction")->trigger();
        }
        QCOMPARE(session.messages.shown().size(), 1);
        QCOMPARE(session.messages.shown()[0].icon, QMessageBox::Critical);
        QVERIFY2(session.messages.shown()[0].text.contains(says),
            qPrintable(session.messages.shown()[0].text));
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Peter", "Zander Zoe" }));
        // A failed import must not leave the progress dialog pointer set.
        QVERIFY(!inMainWindow<ImportCommand>("importCommand")->progressDialog);
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);
    }

    // Cancel in the progress dialog while a long file is read: nothing of it is stored. Until
    // then the dialog was shown, modal, and moving on.
    void cancelInTheProgressDialog()
    {
        // Covers the cancel path: nothing stored, one notice, no progress dialog left.
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        QByteArray cards;
        // 20,000 cards make the import last long enough for the progress dialog to be shown and
        // driven.
        for (int i = 0; i < 20000; ++i)
            cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Name" + QByteArray::number(i)
                + ";Vorname;;;\r\nADR:;;Weg 1;Stadt;;12345;\r\nEND:VCARD\r\n";
        writeFile(QStringLiteral("viele.vcf"), cards);
        bool visible = false, modal = false;
        int value = -1;
        QString label;
        ModalDriver driver;
        // The first push button found in the progress dialog is clicked, and the values are read
        // before that click.
        driver.whenShown([&](QDialog *d) {
            auto *progress = qobject_cast<QProgressDialog *>(d);
            if (!progress)
                return;
            visible = progress->isVisible();
            modal = progress->isModal();
            value = progress->value();
            label = progress->labelText();
            const auto buttons = progress->findChildren<QPushButton *>();
            if (!buttons.isEmpty())
                buttons.front()->click();
        });
        Answers answers(QStringLiteral("viele.vcf"));
        inMainWindow<QAction>("importAction")->trigger();
        QVERIFY(driver.ran());
        QVERIFY(visible);
        QVERIFY(modal);
        // A value above 0 shows that progress had moved on before the dialog was handled.
        QVERIFY2(value > 0, qPrintable(QString::number(value)));
        QVERIFY2(label.contains(QStringLiteral("viele.vcf")), qPrintable(label));
        QCOMPARE(session.messages.texts(),
            QStringList { QStringLiteral("The import was cancelled; no record was added.") });
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Peter", "Zander Zoe" }));
        QCOMPARE(mainWindow()->table().rowCount(), 2);
        QVERIFY(!inMainWindow<ImportCommand>("importCommand")->progressDialog);
    }

    // After a delimited export into another folder, which moves the current directory there,
    // the import still goes into the program's own table.
    void afterTheCurrentDirectoryMoved()
    {
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        const QString home = QDir::currentPath();
        writeFile(QStringLiteral("karten.vcf"), kCards);
        // Creates a data folder under the new directory, so that a data path resolved against the
        // current directory would find a place there. The check below shows no data file appears
        // there.
        QVERIFY(QDir().mkpath(QStringLiteral("anderswo/mvkdata")));
        QDir::setCurrent(QStringLiteral("anderswo"));
        // An absolute path, because relative names now resolve inside "anderswo".
        Answers answers(home + QStringLiteral("/karten.vcf"));
        session.messages.answer(QStringLiteral("OK"));
        inMainWindow<QAction>("importAction")->trigger();
        QCOMPARE(session.messages.texts().value(0), QStringLiteral("2 records added, 2 skipped."));
        QVERIFY(!QFile::exists(QStringLiteral("mvkdata/Kalvo2.db")));
        // The original directory is restored before the stored names and row count of the
        // session's table are checked.
        QDir::setCurrent(home);
        QCOMPARE(storedNames().size(), size_t(4));
        QCOMPARE(mainWindow()->table().rowCount(), 4);
    }

    // The real open dialog: a file chosen by typing its name.
    // Enter and keypad Enter on the focused "&Close" close the list, as a click does; Enter in
    // the list does not.
    void enterOnTheFocusedCloseButtonClosesTheList_data() { addEnterKeyRows(); }

    void enterOnTheFocusedCloseButtonClosesTheList()
    {
        // Both columns come from addEnterKeyRows, one row for each Enter key.
        QFETCH(int, key);
        QFETCH(int, modifiers);
        SkippedRecordsDialog dialog(
            { { QStringLiteral("line 8"), QStringLiteral("no City") } }, nullptr);
        ModalDriver driver;
        bool openAfterEnterInList = false, closed = false;
        // Runs inside exec(). Enter pressed in the list must leave the dialog open, while the same
        // key on the focused Close button must close it.
        driver.whenShown([&](QDialog *shown) {
            dialog.list->setFocus();
            QTest::keyClick(dialog.list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            openAfterEnterInList = shown->isVisible();
            dialog.closeButton->setFocus();
            QTest::keyClick(dialog.closeButton, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            closed = !shown->isVisible();
        });
        dialog.exec();
        QVERIFY(driver.ran());
        QVERIFY(openAfterEnterInList);
        QVERIFY(closed);
        // Closing by the button counts as accepting the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // No Answers is installed here, so the import shows the real file dialog. The driver types the
    // name into its field and presses Return.
    void realFileDialog()
    {
        ProgramSession session;
        createAddressTable(kStored);
        startProgram();
        writeFile(QStringLiteral("karten.vcf"), kCards);
        ModalDriver fileDialog;
        fileDialog.whenShown([&](QDialog *d) {
            auto *edit = fileNameEdit(d);
            QVERIFY(edit);
            edit->setText(QStringLiteral("karten.vcf"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        inMainWindow<QAction>("importAction")->trigger();
        QVERIFY(fileDialog.ran());
        // Return in the name field must accept and close the dialog, not leave it waiting.
        QVERIFY(!fileDialog.leftOpen());
        QCOMPARE(session.messages.texts().value(0), QStringLiteral("2 records added, 2 skipped."));
        QCOMPARE(storedNames().size(), size_t(4));
    }
};

// Creates the application object and runs every private slot of ImportTest as a test.
QTEST_MAIN(ImportTest)
#include "ImportTest.moc"
