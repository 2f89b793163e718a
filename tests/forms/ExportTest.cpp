// The export dialog: its layout and keys, the file it writes, the file question with its
// settings and its memory within a run, and what a failed export leaves behind.

#include "bound/BoundText.h"
#include "datafile/AddressTable.h"
#include "forms/ExportDialog.h"
#include "forms/MainWindow.h"
#include "platform/Messages.h"
#include "support/FieldControls.h"
#include "support/FileFixture.h"
#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header written when all eleven boxes are checked: "Nummer" for the running number, then the
// box captions in box order, separated by semicolons and ended by CR LF.
const QByteArray kDefaultHeader = "Nummer;Name;First name;Address;House number;Postal code;City;"
                                  "Telephone;Mobile;Fax;Email;Website\r\n";

// Stored out of name order; two share a name, so the first name decides; the second has no fax.
const std::vector<TestRecord> kRecords = {
    { .name = "Zander",
        .firstname = "Zoe",
        .postalcode = "20095",
        .city = "Hamburg",
        .address = "Uferstraße",
        .housenumber = "7",
        .telephone = "040 11",
        .mobile = "",
        .fax = "040 12",
        .email = "zoe@zander.de",
        .website = "" },
    { .name = "Müller",
        .firstname = "Anna",
        .postalcode = "80331",
        .city = "München",
        .address = "Hauptstraße",
        .housenumber = "5a",
        .telephone = "089 123",
        .mobile = "0151 9",
        .fax = "",
        .email = "anna@example.de",
        .website = "www.anna.de" },
    { .name = "Adler",
        .firstname = "Peter",
        .postalcode = "10115",
        .city = "Berlin",
        .address = "Am Markt",
        .housenumber = "1",
        .telephone = "030 1",
        .mobile = "0151 2",
        .fax = "030 3",
        .email = "p@adler.de",
        .website = "www.adler.de" },
    { .name = "Müller", .firstname = "Achim", .postalcode = "50667", .city = "Köln" },
};

// kRecords as the default export writes them. Adler comes first, then Müller Achim before Müller
// Anna because the first name breaks the tie, then Zander. The numbers 1 to 4 follow the file's
// order, not the order in which the records were stored. Achim has only four fields set, so his
// empty fields become empty columns between semicolons.
const QByteArray kDefaultFile = kDefaultHeader
    + "1;Adler;Peter;Am Markt;1;10115;Berlin;030 1;0151 2;030 3;p@adler.de;www.adler.de\r\n"
      "2;Müller;Achim;;;50667;Köln;;;;;\r\n"
      "3;Müller;Anna;Hauptstraße;5a;80331;München;089 123;0151 9;;anna@example.de;"
      "www.anna.de\r\n"
      "4;Zander;Zoe;Uferstraße;7;20095;Hamburg;040 11;;040 12;zoe@zander.de;\r\n";

// Answers the file question without a window.
struct Answers : ScriptedFileQuestion
{
    // Scripts the answer to exportDialog()'s file question. A name answers it, and std::nullopt
    // answers it as a cancel, which cancelledQuestion relies on. Each question asked is recorded
    // in asked, with the directory and file name it started from.
    explicit Answers(std::optional<QString> answer = std::nullopt)
        : ScriptedFileQuestion(exportDialog(), std::move(answer))
    { }
};

// Presses "&Export" inside the running dialog; returns whether the dialog was still open then.
bool exportInDialog()
{
    // exec() below blocks until the dialog closes, so the click has to come from this callback.
    // The driver runs it once the modal dialog is on screen.
    ModalDriver driver;
    // This stays false if the callback never runs, so a dialog that never showed counts as closed.
    bool open = false;
    driver.whenShown([&](QDialog *dialog) {
        // The click runs the whole export, including the file question, which the caller's Answers
        // handles without a window.
        exportDialog()->exportButton->click();
        // Visibility is read straight after the click. A finished or cancelled export closes the
        // dialog, while a refused or failed one leaves it on screen.
        open = dialog->isVisible();
    });
    exportDialog()->exec();
    // This is a warning and not QVERIFY, because QVERIFY can only be used in functions that return
    // void, and this one returns a bool.
    if (!driver.ran())
        qWarning("the export dialog never showed");
    // True only when the dialog was visible right after the click and the driver also reports that
    // it left the dialog open.
    return open && driver.leftOpen();
}

// The export and the file it wrote, with the defaults or what set() chose.
QByteArray exportWith(const std::function<void()> &set)
{
    // Any message the export shows goes to this script instead of a window, until the installer
    // leaves scope at the return.
    ScriptedMessages messages;
    ScriptedMessages::Installer installer(messages);
    // "out.csv" is relative, so it lands in the current directory, which each test's
    // ScratchDirectory provides.
    Answers answers(QStringLiteral("out.csv"));
    set();
    // The dialog is not shown here. The click alone runs the export, and with nothing shown,
    // whether the dialog would close does not matter.
    exportDialog()->exportButton->click();
    return contents(QStringLiteral("out.csv"));
}

// A small tmpfs seen by this test process alone, so that a test can fill a disk. Needs root;
// where it cannot be had, whyNot says why.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &where, const char *size) : m_path(where)
    {
        // Being static, the unshare and the switch to private mounts run once per process, and
        // later instances reuse the result. MS_REC | MS_PRIVATE stops the tmpfs mount from
        // spreading into the namespace the process came from. The && means mount only runs if
        // unshare succeeded.
        static bool privateMounts = ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        // The mount point has to exist before mount() can use it.
        QDir().mkpath(where);
        // For example, a size of "16k" gives the tmpfs option "size=16k", which caps how much the
        // file system can hold.
        const QByteArray options = QByteArray("size=") + size;
        // whyNot stays empty only on the branch that mounts. Callers test isEmpty() and skip the
        // test otherwise.
        if (!privateMounts)
            whyNot = QStringLiteral("no mount namespace of our own: %1").arg(std::strerror(errno));
        else if (::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs",
                     MS_NOSUID | MS_NODEV, options.constData())
            != 0)
            whyNot = QStringLiteral("mount -t tmpfs: %1").arg(std::strerror(errno));
        else
            m_mounted = true;
    }
    // MNT_DETACH unmounts lazily, so the call succeeds even if files or the current directory
    // still point into the mount.
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    // Empty after a successful mount; otherwise it holds the failing step and its strerror text.
    QString whyNot;

private:
    QString m_path;
    // This guards the destructor, so a mount that never happened is never unmounted.
    bool m_mounted = false;
};

// Returns null when the dialog is not a QMessageBox, or when the box has no button of that kind.
QAbstractButton *messageBoxButton(QDialog *box, QMessageBox::StandardButton which)
{
    auto *messageBox = qobject_cast<QMessageBox *>(box);
    return messageBox ? messageBox->button(which) : nullptr;
}

} // namespace

// Every slot builds its own ScratchDirectory, then the address table, then Program, in that order.
// The objects are torn down in reverse when the slot ends.
class ExportTest : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        ScratchDirectory scratch;
        createAddressTable();
        Program program;
        ExportDialog *f = exportDialog();

        f->show();
        QCOMPARE(f->windowTitle(), QStringLiteral("Export"));
        // The fixed size is 348×273. Minimum equal to maximum means the dialog cannot be resized,
        // which fits the missing maximize hint.
        QCOMPARE(f->size(), QSize(348, 273));
        QCOMPARE(f->minimumSize(), f->maximumSize());
        QVERIFY(f->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(f->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(f->parentWidget(), mainWindow());

        QCOMPARE(f->separatorLabel->text(), QStringLiteral("Separator:"));
        QCOMPARE(f->separatorLabel->pos(), QPoint(11, 14));
        QCOMPARE(f->exportButton->text(), QStringLiteral("&Export"));
        // Neither default nor autoDefault, so Enter in the edit or a check box has no default
        // button to trigger; keysOfTheDialog depends on this.
        QCOMPARE(f->exportButton->geometry(), QRect(238, 66, 75, 25));
        QVERIFY(!f->exportButton->isDefault());
        QVERIFY(!f->exportButton->autoDefault());
        QCOMPARE(f->separatorEdit->geometry().topLeft(), QPoint(255, 37));
        QCOMPARE(f->separatorEdit->width(), 50);
        // maxLength counts UTF-16 units. "§" is therefore one character here, even though it is
        // two bytes in UTF-8, as the separators test shows.
        QCOMPARE(f->separatorEdit->maxLength(), 1);
        QCOMPARE(f->separatorEdit->text(), QString());
        const QList<std::pair<QRadioButton *, QString>> radios = {
            { f->semicolonButton, QStringLiteral("Semicolon") },
            { f->commaButton, QStringLiteral("Comma") },
            { f->otherButton, QStringLiteral("Other:") },
        };
        // The left edges of the three radios, all on row y = 40. The edit's left edge, 255, bounds
        // the last one.
        const int radioX[] = { 14, 102, 190 };
        for (int i = 0; i < radios.size(); ++i) {
            QCOMPARE(radios[i].first->text(), radios[i].second);
            QCOMPARE(radios[i].first->pos(), QPoint(radioX[i], 40));
            QCOMPARE(radios[i].first->isChecked(), i == 0);
            // Each stands clear of the next, "Other:" of the edit on its line.
            const int next = i + 1 < radios.size() ? radioX[i + 1] : 255;
            QVERIFY2(radios[i].first->geometry().right() < next, qPrintable(radios[i].second));
            // A size hint wider than the widget would clip its caption.
            QVERIFY(radios[i].first->sizeHint().width() <= radios[i].first->width());
        }

        QCOMPARE(f->fieldsGroup->title(), QStringLiteral("Data fields to export"));
        QCOMPARE(f->fieldsGroup->geometry(), QRect(8, 92, 337, 173));
        const QStringList captions = { "Name", "First name", "Address", "House number",
            "Postal code", "City", "Telephone", "Mobile", "Fax", "Email", "Website" };
        // There are two columns. Boxes 0 to 5 sit at x = 14 on these rows, and boxes 6 to 10 sit
        // at x = 134 on rows[0] to rows[4].
        const int rows[] = { 19, 43, 67, 92, 116, 140 };
        // The boxes come in field order, which is the order of captions and of the header columns.
        const auto boxes = fieldControls<QCheckBox>(f, "check");
        for (int i = 0; i < 11; ++i) {
            QCheckBox *box = boxes[static_cast<size_t>(i)];
            QCOMPARE(box->text(), captions[i]);
            QCOMPARE(box->parentWidget(), f->fieldsGroup);
            // For example, i = 7 (Mobile) lands in the right column at QPoint(134, rows[1]) =
            // (134, 43).
            QCOMPARE(box->pos(), i < 6 ? QPoint(14, rows[i]) : QPoint(134, rows[i - 6]));
            QVERIFY(box->isChecked());
            QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(captions[i]));
        }
        // The group holds these eleven boxes and no other.
        QCOMPARE(f->fieldsGroup->findChildren<QCheckBox *>(), QList(boxes.begin(), boxes.end()));

        // The tab order, as far as it runs through the dialog's own controls.
        QList<QWidget *> expected = { f->exportButton, f->separatorEdit, f->semicolonButton,
            f->commaButton, f->otherButton };
        // After the radios, the expected order runs through the eleven boxes in field order.
        for (QCheckBox *box : boxes)
            expected.append(box);
        QList<QWidget *> chain;
        // This walks the circular focus chain once, from the export button back to it, keeping
        // only the expected widgets. Any other widget in the chain is skipped rather than failing
        // the comparison.
        QWidget *w = f->exportButton;
        do {
            if (expected.contains(w))
                chain.append(w);
            w = w->nextInFocusChain();
        } while (w != f->exportButton);
        QCOMPARE(chain, expected);

        // The file question's settings.
        QFileDialog *sd = f->fileDialog();
        // These are the file question's fixed settings. The non-native option keeps the question a
        // Qt dialog whose name edit realFileDialog can reach. Overwrite confirmation stays on for
        // that test's "No" and "Yes".
        QCOMPARE(sd->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(sd->defaultSuffix(), QStringLiteral("csv"));
        QCOMPARE(sd->nameFilters(),
            QStringList(
                { QStringLiteral("CSV-Dateien (*.csv)"), QStringLiteral("Alle Dateien (*)") }));
        QCOMPARE(sd->selectedNameFilter(), QStringLiteral("CSV-Dateien (*.csv)"));
        QVERIFY(sd->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(!sd->testOption(QFileDialog::DontConfirmOverwrite));
        // The first suggested name has no extension; defaultSuffix "csv" is added to it on saving.
        QCOMPARE(f->fileName(), QStringLiteral("Kalvo"));
    }

    // "&Export" has the focus at the opening; Escape anywhere, and Enter where no push button
    // has the focus, neither export nor close the dialog.
    void keysOfTheDialog()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // If any key started an export, it would write out.csv without a window. An empty asked
        // list proves that the question never came.
        Answers answers(QStringLiteral("out.csv"));
        ModalDriver driver;
        QWidget *focus = nullptr;
        bool open = false;
        driver.whenShown([&](QDialog *dialog) {
            // The focus is read before any key is pressed, so it is the focus the dialog opened
            // with.
            focus = dialog->focusWidget();
            // Escape goes to the button. Return, keypad Enter and Escape go to the edit and to the
            // Name box, where no push button holds the focus.
            const std::pair<QWidget *, QList<Qt::Key>> targets[] = {
                { exportDialog()->exportButton, { Qt::Key_Escape } },
                { exportDialog()->separatorEdit,
                    { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape } },
                { fieldBox(exportDialog(), "Name"),
                    { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape } },
            };
            for (const auto &[target, keys] : targets) {
                target->setFocus();
                for (Qt::Key key : keys)
                    QTest::keyClick(target, key);
            }
            // Still visible after every key, so neither Escape nor Enter rejected or accepted the
            // dialog.
            open = dialog->isVisible();
        });
        exportDialog()->exec();
        QVERIFY(driver.ran());
        QCOMPARE(focus, exportDialog()->exportButton);
        QVERIFY(open);
        QVERIFY(answers.asked.isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("out.csv")));
    }

    // Enter and keypad Enter on the focused "&Export" export, as a click does.
    void enterOnTheFocusedExportButtonExports_data() { addEnterKeyRows(); }

    void enterOnTheFocusedExportButtonExports()
    {
        // The rows come from addEnterKeyRows. key and modifiers are stored as ints and cast back
        // to Qt types for keyClick.
        QFETCH(int, key);
        QFETCH(int, modifiers);
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(QStringLiteral("out.csv"));
        ModalDriver driver;
        QWidget *focus = nullptr;
        bool closed = false;
        driver.whenShown([&](QDialog *dialog) {
            focus = dialog->focusWidget();
            // The key goes to whatever had the focus at the opening, which the checks below
            // require to be the export button.
            QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            // A finished export closes the dialog, so closed shows that the key ran the export.
            closed = !dialog->isVisible();
        });
        exportDialog()->exec();
        QVERIFY(driver.ran());
        QCOMPARE(focus, exportDialog()->exportButton);
        QVERIFY(closed);
        // Exactly one question shows that the key exported once, neither twice nor through some
        // other path.
        QCOMPARE(answers.asked.size(), 1);
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("4 Records have been exported.") });
        QCOMPARE(contents(QStringLiteral("out.csv")), kDefaultFile);
    }

    // Every key pressed down in the separator edit checks "Other:", but Tab; a click does not.
    void separatorEditChecksOther_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("checks");
        QTest::newRow("letter") << int(Qt::Key_X) << true;
        QTest::newRow("arrow") << int(Qt::Key_Left) << true;
        QTest::newRow("delete") << int(Qt::Key_Delete) << true;
        // Shift alone produces no text, yet pressing it still checks "Other:". The rule is a key
        // press, not a typed character.
        QTest::newRow("shift") << int(Qt::Key_Shift) << true;
        // Tab and Backtab only move the focus away and leave the radios as they were.
        QTest::newRow("tab") << int(Qt::Key_Tab) << false;
        QTest::newRow("backtab") << int(Qt::Key_Backtab) << false;
    }
    void separatorEditChecksOther()
    {
        QFETCH(int, key);
        QFETCH(bool, checks);
        ScratchDirectory scratch;
        createAddressTable();
        Program program;
        ExportDialog *f = exportDialog();
        f->show();
        // The click gives the edit the focus without checking "Other:", so Semicolon is still
        // checked before the key.
        QTest::mouseClick(f->separatorEdit, Qt::LeftButton);
        QVERIFY(f->semicolonButton->isChecked());
        QTest::keyClick(f->separatorEdit, static_cast<Qt::Key>(key));
        QCOMPARE(f->otherButton->isChecked(), checks);
        // The radios are exclusive, so checking "Other:" unchecks Semicolon.
        QCOMPARE(f->semicolonButton->isChecked(), !checks);
        f->hide();
    }

    void defaultsWriteAllFieldsInNameOrder()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // The main window shows another order and another record.
        inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Mü"));
        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()), QStringLiteral("City"));
        QCOMPARE(fieldOfCurrent("Firstname"), QStringLiteral("Anna"));

        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(QStringLiteral("Kalvo.csv"));
        // False means the dialog closed after a successful export.
        QVERIFY(!exportInDialog()); // closed at the end
        QCOMPARE(contents(QStringLiteral("Kalvo.csv")), kDefaultFile);
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("4 Records have been exported.") });
        // The success message carries no icon; the error boxes in later tests are Critical.
        QCOMPARE(messages.shown().value(0).icon, QMessageBox::NoIcon);
        // Kalvo.csv is the only file, so the export leaves no working file beside it.
        QCOMPARE(filesIn(scratch.path()), QStringList { QStringLiteral("Kalvo.csv") });

        // Left in name order on its last record, which the main window shows.
        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()),
            QStringLiteral("NameFirstname"));
        // Row 3, counted from zero, is the fourth record in name order, Zander, which is also the
        // file's last line.
        QCOMPARE(mainWindow()->table().currentRow(), 3);
        QCOMPARE(fieldText(mainWindow(), "Name")->text(), QStringLiteral("Zander"));
        QCOMPARE(fieldText(mainWindow(), "Firstname")->text(), QStringLiteral("Zoe"));
    }

    void separators_data()
    {
        // choice indexes the radios array in separators(), in this order.
        QTest::addColumn<int>("choice"); // 0 Semicolon, 1 Comma, 2 Other:
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray rest = "Nummer%Name%City\r\n1%Adler%Berlin\r\n2%Müller%Köln\r\n"
                                "3%Müller%München\r\n4%Zander%Hamburg\r\n";
        // Every % becomes the separator. For example, with(";") gives
        // "Nummer;Name;City\r\n1;Adler;Berlin\r\n…".
        auto with = [&](const char *sep) { return QByteArray(rest).replace("%", sep); };
        QTest::newRow("semicolon") << 0 << QString() << with(";");
        QTest::newRow("comma") << 1 << QString() << with(",");
        QTest::newRow("other") << 2 << QStringLiteral("|") << with("|");
        // "§" is written as its two UTF-8 bytes between columns.
        QTest::newRow("other, two bytes") << 2 << QStringLiteral("§") << with("§");
        // "Other:" with an empty edit writes no separator, so the columns run together:
        // "NummerNameCity".
        QTest::newRow("other, empty") << 2 << QString() << with("");
        // The choice wins over the character left in the edit.
        QTest::newRow("comma over edit") << 1 << QStringLiteral("|") << with(",");
    }
    void separators()
    {
        QFETCH(int, choice);
        QFETCH(QString, typed);
        QFETCH(QByteArray, expected);
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        ExportDialog *f = exportDialog();
        const QByteArray written = exportWith([&] {
            // The text is set first and the radio second, so the radio named by the row is checked
            // when the export starts. This is what the "comma over edit" row needs.
            f->separatorEdit->setText(typed);
            QRadioButton *radios[] = { f->semicolonButton, f->commaButton, f->otherButton };
            radios[choice]->setChecked(true);
            // Only Name and City stay checked, which gives the three columns Nummer, Name and
            // City.
            for (QCheckBox *box : fieldControls<QCheckBox>(f, "check"))
                box->setChecked(box == fieldBox(f, "Name") || box == fieldBox(f, "City"));
        });
        QCOMPARE(written, expected);
    }

    // Values that would break their columns or lines are quoted; nothing else is.
    void quoting_data()
    {
        QTest::addColumn<QString>("separator"); // typed into "Other:"
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");
        // Each row gives the separator, the stored address, and the bytes expected for that
        // address in the file.
        auto row = [](const char *tag, const char *sep, const char *value, const char *written) {
            QTest::newRow(tag) << QString::fromUtf8(sep) << QString::fromUtf8(value)
                               << QByteArray(written);
        };
        row("plain", ";", "Hauptstraße", "Hauptstraße");
        // A value holding the separator is wrapped in quotes: A;B becomes "A;B".
        row("separator", ";", "A;B", "\"A;B\"");
        // A comma, an apostrophe or a tab is not the separator here, so none of them causes
        // quoting.
        row("other punctuation", ";", "A,B 'C'\t", "A,B 'C'\t");
        // Quotes inside a value are doubled and the whole value is quoted: Sag "Hi" becomes "Sag
        // ""Hi""".
        row("quote", ";", "Sag \"Hi\"", "\"Sag \"\"Hi\"\"\"");
        // A line feed, like a carriage return in the next row, is quoted whatever the separator.
        row("line feed", ";", "1\n2", "\"1\n2\"");
        row("carriage return", ";", "1\r2", "\"1\r2\"");
        // With a blank as the separator, Am Markt holds it and is quoted.
        row("blank as separator", " ", "Am Markt", "\"Am Markt\"");
        // With the quote character as the separator, this row expects the value, which holds both
        // a quote and a semicolon, to be written unchanged.
        row("quote as separator", "\"", "A\"B;C", "A\"B;C");
        // "§ 5" starts with the separator "§", so it is quoted.
        row("two-byte separator", "§", "§ 5", "\"§ 5\"");
        // In UTF-8, ¤ and § share their first byte. Expecting no quotes shows that the match is on
        // the whole character, not its first byte.
        row("same first byte", "§", "¤ 5", "¤ 5");
    }
    void quoting()
    {
        QFETCH(QString, separator);
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        ScratchDirectory scratch;
        // A single record, so the file holds the header and one line, with the row's value as the
        // address.
        TestRecord r { .name = "Adler", .firstname = "Peter" };
        r.address = value.toStdString();
        createAddressTable({ r });
        Program program;
        ExportDialog *f = exportDialog();
        const QByteArray file = exportWith([&] {
            f->otherButton->setChecked(true);
            f->separatorEdit->setText(separator);
            for (QCheckBox *box : fieldControls<QCheckBox>(f, "check"))
                box->setChecked(box == fieldBox(f, "Name") || box == fieldBox(f, "Address"));
        });
        // The separator as UTF-8 bytes, so that the expected file can be built in bytes.
        const QByteArray sep = separator.toUtf8();
        // For example, the "separator" row expects Nummer;Name;Address\r\n1;Adler;"A;B"\r\n.
        QCOMPARE(file,
            "Nummer" + sep + "Name" + sep + "Address\r\n1" + sep + "Adler" + sep + written
                + "\r\n");
    }

    // A separator that the fixed texts hold: the header's captions and the running numbers are
    // quoted like any value.
    void separatorInFixedTexts()
    {
        ScratchDirectory scratch;
        std::vector<TestRecord> records;
        // Eleven records, so the running numbers reach 10 and 11, which contain "1", the separator
        // used below.
        for (const char *name : { "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K" })
            records.push_back({ .name = name, .firstname = "x" });
        createAddressTable(records);
        Program program;
        ExportDialog *f = exportDialog();
        const QByteArray file = exportWith([&] {
            f->otherButton->setChecked(true);
            f->separatorEdit->setText(QStringLiteral("1"));
            for (QCheckBox *box : fieldControls<QCheckBox>(f, "check"))
                box->setChecked(box == fieldBox(f, "Name"));
        });
        const QList<QByteArray> lines = file.split('\n');
        // No caption contains "1", so the header stays unquoted.
        QCOMPARE(lines.value(0), QByteArray("Nummer1Name\r"));
        // The number 1 equals the separator and is quoted. It is followed by the separator "1" and
        // then the name A.
        QCOMPARE(lines.value(1), QByteArray("\"1\"1A\r"));
        // The number 2 holds no "1" and is written bare.
        QCOMPARE(lines.value(2), QByteArray("21B\r"));
        QCOMPARE(lines.value(10), QByteArray("\"10\"1J\r"));
        QCOMPARE(lines.value(11), QByteArray("\"11\"1K\r"));

        // Only the separator changes here. "Other:" and the single Name box are still set from the
        // first export, because the dialog keeps them.
        const QByteArray spaced
            = exportWith([&] { f->separatorEdit->setText(QStringLiteral(" ")); });
        // The caption Name holds no blank, so the blank-separated header stays unquoted.
        QVERIFY(spaced.startsWith("Nummer Name\r\n"));
        // The boxes are changed outside exportWith; the empty set() below keeps this state.
        for (QCheckBox *box : fieldControls<QCheckBox>(f, "check"))
            box->setChecked(box == fieldBox(f, "Firstname"));
        // The caption First name holds the blank separator and is quoted, while 1 and x are not.
        QVERIFY(exportWith([] {}).startsWith("Nummer \"First name\"\r\n1 x\r\n"));
    }

    // Every line has as many columns as the header, whichever boxes are checked.
    void uncheckedFields_data()
    {
        // The numbers index the boxes in field order: 0 is Name and 10 is Website.
        QTest::addColumn<QList<int>>("checked"); // box numbers 0..10
        QTest::addColumn<QByteArray>("expected");
        // Boxes 1 and 5 are First name and City.
        QTest::newRow("without name")
            << QList<int> { 1, 5 }
            << QByteArray("Nummer;First name;City\r\n1;Peter;Berlin\r\n2;Achim;Köln\r\n"
                          "3;Anna;München\r\n4;Zoe;Hamburg\r\n");
        // Records without a website still get their column, left empty, as in "2;".
        QTest::newRow("last only") << QList<int> { 10 }
                                   << QByteArray("Nummer;Website\r\n1;www.adler.de\r\n2;\r\n"
                                                 "3;www.anna.de\r\n4;\r\n");
        // With no box checked, the header is only Nummer, while each record line still ends with a
        // separator after its number, as in "1;".
        QTest::newRow("none") << QList<int> {} << QByteArray("Nummer\r\n1;\r\n2;\r\n3;\r\n4;\r\n");
    }
    void uncheckedFields()
    {
        QFETCH(QList<int>, checked);
        QFETCH(QByteArray, expected);
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        const QByteArray file = exportWith([&] {
            const auto boxes = fieldControls<QCheckBox>(exportDialog(), "check");
            // Every box is set either way, so no box keeps an earlier state.
            for (int i = 0; i < 11; ++i)
                boxes[static_cast<size_t>(i)]->setChecked(checked.contains(i));
        });
        QCOMPARE(file, expected);
    }

    void emptyTable()
    {
        ScratchDirectory scratch;
        createAddressTable();
        Program program;
        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(QStringLiteral("leer.csv"));
        // Even with no records the export completes and closes the dialog.
        QVERIFY(!exportInDialog());
        // With no records, only the header is written.
        QCOMPARE(contents(QStringLiteral("leer.csv")), kDefaultHeader);
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("0 Records have been exported.") });
        // −1 shows that the empty table has no current row.
        QCOMPARE(mainWindow()->table().currentRow(), -1);
    }

    // Cancelled: nothing written, no message, the dialog closed, the table already in name order
    // and still on the record that was current.
    void cancelledQuestion()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // "Kö" puts the main window on Köln, which is Achim.
        inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Kö"));
        QCOMPARE(fieldOfCurrent("Firstname"), QStringLiteral("Achim"));
        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        // std::nullopt answers the question as a cancel.
        Answers answers(std::nullopt);
        // A cancel closes the dialog as well.
        QVERIFY(!exportInDialog());
        QCOMPARE(answers.asked.size(), 1);
        QVERIFY(messages.shown().isEmpty());
        QVERIFY(filesIn(scratch.path()).isEmpty());
        // A cancelled question leaves the current directory where it was.
        QCOMPARE(QDir::currentPath(), QFileInfo(scratch.path()).canonicalFilePath());
        // The switch to name order happened before the question, and it keeps Achim current.
        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()),
            QStringLiteral("NameFirstname"));
        QCOMPARE(fieldOfCurrent("Firstname"), QStringLiteral("Achim"));
        // With no path chosen, the name to suggest stays "Kalvo".
        QCOMPARE(exportDialog()->fileName(), QStringLiteral("Kalvo"));
    }

    // The second export starts with what the first left: separator, boxes and the path chosen
    // last; the current directory stays in that path's folder.
    void choicesCarryOver()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // The folder is created relative to the current directory, which is the scratch directory.
        QVERIFY(QDir().mkdir(QStringLiteral("sub")));
        const QString sub = QDir(scratch.path()).absoluteFilePath(QStringLiteral("sub"));
        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        ExportDialog *f = exportDialog();

        Answers answers(QStringLiteral("sub/erste.csv"));
        f->commaButton->setChecked(true);
        fieldBox(f, "Address")->setChecked(false);
        fieldBox(f, "Website")->setChecked(false);
        QVERIFY(!exportInDialog());
        // The first question starts in the scratch directory with the name "Kalvo".
        QCOMPARE(answers.asked.value(0).directory, QDir::cleanPath(scratch.path()));
        QCOMPARE(answers.asked.value(0).fileName, QStringLiteral("Kalvo"));
        // After saving, the current directory is the chosen file's folder, compared in canonical
        // form.
        QCOMPARE(QDir::currentPath(), QFileInfo(sub).canonicalFilePath());
        // The dialog remembers the chosen path as an absolute one.
        QCOMPARE(f->fileName(), sub + QStringLiteral("/erste.csv"));

        // The chosen name filter is kept as well, as the check after the second export shows.
        f->fileDialog()->selectNameFilter(QStringLiteral("Alle Dateien (*)"));
        // Since the current directory is now sub, this name lands in sub.
        answers.answer = QStringLiteral("zweite.csv"); // relative to the current directory
        QVERIFY(!exportInDialog());
        // The second question starts in sub, offering only the file name chosen last.
        QCOMPARE(answers.asked.value(1).directory, sub);
        QCOMPARE(answers.asked.value(1).fileName, QStringLiteral("erste.csv"));
        QCOMPARE(f->fileDialog()->selectedNameFilter(), QStringLiteral("Alle Dateien (*)"));
        const QByteArray second = contents(sub + QStringLiteral("/zweite.csv"));
        // Comma-separated, and without the Address and Website columns unchecked before the first
        // export.
        QVERIFY(second.startsWith("Nummer,Name,First name,House number,Postal code,City,"
                                  "Telephone,Mobile,Fax,Email\r\n1,Adler,Peter,1,10115,"));
        // The same settings over the same records give identical files.
        QCOMPARE(second, contents(sub + QStringLiteral("/erste.csv")));
        QCOMPARE(messages.texts().size(), 2);
    }

    // The closing message comes when the file is complete and in place.
    void messageAfterTheFileIsComplete()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        writeFile(QStringLiteral("Kalvo.csv"), "earlier export\r\n");
        // The responder runs while the closing message is up. It takes a copy of the file and of
        // the folder's listing at that moment.
        struct AtMessage : platform::MessageResponder
        {
            QByteArray fileThen;
            QStringList filesThen;
            QString respond(const platform::ShownMessage &shown) override
            {
                fileThen = contents(QStringLiteral("Kalvo.csv"));
                filesThen = filesIn(QStringLiteral("."));
                // Returning the default button answers the message without a window.
                return shown.defaultButton;
            }
        } responder;
        // The responder is set around the click alone and cleared before the local object goes out
        // of scope.
        platform::setMessageResponder(&responder);
        Answers answers(QStringLiteral("Kalvo.csv"));
        exportDialog()->exportButton->click();
        platform::setMessageResponder(nullptr);
        // At message time the file already has its full new content, not the earlier export.
        QCOMPARE(responder.fileThen, kDefaultFile);
        // No working file remains beside it when the message comes.
        QCOMPARE(responder.filesThen, QStringList { QStringLiteral("Kalvo.csv") });
    }

    // A full disk: the error box, no closing message, the dialog stays open, and the file that
    // was there before is left as it was, with nothing beside it.
    void fullDisk()
    {
        ScratchDirectory scratch;
        // Eleven field sizes, each 254, so that 200-character values fit.
        const store::address::Sizes big = { 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254 };
        std::vector<TestRecord> records;
        // There are forty records named N0 to N39. Each has five fields of 200 copies of one
        // letter, cycling with i % 26; i = 27, for example, gives 'b'. At 5 × 200 × 40 = 40 000
        // bytes, the file cannot fit in a 16k tmpfs.
        for (int i = 0; i < 40; ++i) {
            const std::string filler(200, static_cast<char>('a' + i % 26));
            records.push_back({ .name = std::to_string(i).insert(0, 1, 'N'),
                .firstname = filler,
                .address = filler,
                .telephone = filler,
                .email = filler,
                .website = filler });
        }
        createAddressTable(records, big);
        Program program;
        const QString disk = QDir(scratch.path()).absoluteFilePath(QStringLiteral("disk"));
        // The test skips without root, or wherever a private mount cannot be made.
        SmallFileSystem fs(disk, "16k");
        if (!fs.whyNot.isEmpty())
            QSKIP(qPrintable(fs.whyNot));
        const QString target = disk + QStringLiteral("/Kalvo.csv");
        // An earlier file on the small disk that the failed export must leave alone.
        writeFile(target, "earlier export\r\n");

        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(target);
        // The dialog stays open after the error, so the user can choose again.
        QVERIFY(exportInDialog()); // still open
        QCOMPARE(messages.shown().size(), 1);
        QCOMPARE(messages.shown()[0].icon, QMessageBox::Critical);
        QVERIFY2(messages.shown()[0].text.contains(QStringLiteral("Festplatte voll")),
            qPrintable(messages.shown()[0].text));
        // The earlier file keeps its content, and the next check shows that no partial file
        // remains beside it.
        QCOMPARE(contents(target), QByteArray("earlier export\r\n"));
        QCOMPARE(filesIn(disk), QStringList { QStringLiteral("Kalvo.csv") });
        // The current directory may lie inside the mount, so it is moved out before fs's
        // destructor detaches the mount.
        QDir::setCurrent(scratch.path()); // out of the file system before it goes
    }

    // A folder without the right to write: refused at once, before a record is read.
    void folderWithoutWritePermission()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // "Ha" puts the main window on Hamburg, which is Zander.
        inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Ha"));
        // The current record's number, compared at the end to show the export never moved the
        // table.
        const QString current = fieldOfCurrent("Number");
        const QString folder = QDir(scratch.path()).absoluteFilePath(QStringLiteral("nur-lesen"));
        QVERIFY(QDir().mkdir(folder));
        writeFile(folder + QStringLiteral("/Kalvo.csv"), "earlier export\r\n");
        // Reachable, but not writable, for the user the test runs as below.
        ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
        ::chmod(QFile::encodeName(folder).constData(), 0555);

        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        // Two cases are tried: replacing an existing file and creating a new one.
        for (const QString &name : { QStringLiteral("Kalvo.csv"), QStringLiteral("neu.csv") }) {
            Answers answers(folder + u'/' + name);
            bool open = false;
            {
                // Only the export runs in this scope. The permission changes before and after it
                // run outside.
                Unprivileged unprivileged;
                open = exportInDialog();
            }
            QVERIFY(open);
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(messages.shown().size(), 2);
        for (const platform::ShownMessage &shown : messages.shown()) {
            QCOMPARE(shown.icon, QMessageBox::Critical);
            QVERIFY2(
                shown.text.contains(QStringLiteral("Zugriff verweigert")), qPrintable(shown.text));
        }
        QCOMPARE(filesIn(folder), QStringList { QStringLiteral("Kalvo.csv") });
        QCOMPARE(contents(folder + QStringLiteral("/Kalvo.csv")), QByteArray("earlier export\r\n"));
        // The same record is still current, so the table was not reordered or moved before the
        // refusal.
        QCOMPARE(fieldOfCurrent("Number"), current);
    }

    // Records that another program removed after the table was opened leave no gap in the
    // numbering; far-apart record ids are placed as well as close ones.
    void recordsChangedByAnotherProgram()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        {
            // Müller Anna (stored second) gets an id far from the others.
            sqlite3 *db = nullptr;
            // This opens the data file directly with SQLite before any Program exists, as another
            // program would.
            QCOMPARE(
                sqlite3_open_v2(store::address::kDataFile, &db, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
            // The record stored second, Müller Anna, has its Number changed from 2 to 900000000.
            const int rc = sqlite3_exec(db,
                "UPDATE \"Kalvo2\" SET \"Number\" = 900000000 WHERE \"Number\" = 2", nullptr,
                nullptr, nullptr);
            sqlite3_close(db);
            // rc is checked only after the close, so the database is closed even when the update
            // failed.
            QCOMPARE(rc, SQLITE_OK);
        }
        Program program;
        // The far-off id changes nothing: the file is still kDefaultFile, numbered 1 to 4 in name
        // order.
        QCOMPARE(exportWith([] {}), kDefaultFile);

        // A second Table on the same table plays the other program and deletes Achim behind the
        // main window's back.
        store::Table other("Other");
        other.setTableName(store::address::kTableName);
        other.open();
        while (other.fieldByName("Firstname").asString() != "Achim")
            other.next();
        other.deleteRecord();

        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(QStringLiteral("ohne.csv"));
        exportDialog()->exportButton->click();
        // Splitting on '\n' gives the header at index 0, Adler at 1 and Achim at 2. Once Achim is
        // removed, Anna and Zander move up to indexes 2 and 3 and are renumbered from 3 and 4 to 2
        // and 3.
        QList<QByteArray> lines = kDefaultFile.split('\n');
        lines.removeAt(2);
        lines[2].replace(0, 1, "2");
        lines[3].replace(0, 1, "3");
        QCOMPARE(contents(QStringLiteral("ohne.csv")), lines.join('\n'));
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("3 Records have been exported.") });
    }

    // The table's own data file and its journals are refused by whatever name they are chosen,
    // and so is a folder: the error box, nothing written anywhere, the dialog stays open, and
    // the table still saves.
    void ownFilesAndFoldersAreRefused()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        const QString dir = QDir(scratch.path()).absolutePath();
        const QString dataFile = dir + QStringLiteral("/mvkdata/Kalvo2.db");
        // A symbolic link and, below, a hard link reach the data file under .csv names.
        QVERIFY(QFile::link(dataFile, dir + QStringLiteral("/link.csv")));
        QVERIFY(::link(QFile::encodeName(dataFile).constData(),
                    QFile::encodeName(dir + QStringLiteral("/hard.csv")).constData())
            == 0);
        // Snapshots of the data file and of both folders, compared after every case.
        const QByteArray storedBefore = contents(dataFile);
        const QStringList inMvkdata = filesIn(QStringLiteral("mvkdata"));
        const QStringList inScratch = filesIn(QStringLiteral("."));

        struct Case
        {
            QString target;
            const char *cause;
        };
        // The data file under an absolute path, a relative path, a path with .. and ., a symbolic
        // link and a hard link; its -journal, -wal and -shm names; and two folders.
        const Case cases[] = {
            { dataFile, "Sie gehört zur geöffneten Tabelle" },
            { QStringLiteral("mvkdata/Kalvo2.db"), "Sie gehört zur geöffneten Tabelle" },
            { dir + QStringLiteral("/mvkdata/../mvkdata/./Kalvo2.db"),
                "Sie gehört zur geöffneten Tabelle" },
            { dir + QStringLiteral("/link.csv"), "Sie gehört zur geöffneten Tabelle" },
            { dir + QStringLiteral("/hard.csv"), "Sie gehört zur geöffneten Tabelle" },
            { dataFile + QStringLiteral("-journal"), "Sie gehört zur geöffneten Tabelle" },
            { dataFile + QStringLiteral("-wal"), "Sie gehört zur geöffneten Tabelle" },
            { dataFile + QStringLiteral("-shm"), "Sie gehört zur geöffneten Tabelle" },
            { dir + QStringLiteral("/mvkdata"), "Das ist ein Ordner" },
            { dir, "Das ist ein Ordner" },
        };
        for (const Case &c : cases) {
            ScriptedMessages messages;
            ScriptedMessages::Installer installer(messages);
            Answers answers(c.target);
            // Each refused target leaves the dialog open.
            QVERIFY2(exportInDialog(), qPrintable(c.target)); // still open
            QCOMPARE(messages.shown().size(), 1);
            QCOMPARE(messages.shown()[0].icon, QMessageBox::Critical);
            QVERIFY2(messages.shown()[0].text.contains(QString::fromUtf8(c.cause)),
                qPrintable(messages.shown()[0].text));
            QVERIFY2(messages.shown()[0].text.contains(QStringLiteral("kann nicht geschrieben")),
                qPrintable(messages.shown()[0].text));
            // The current directory is reset each round, so the relative case and the listings
            // below always start from dir.
            QDir::setCurrent(dir);
            QCOMPARE(contents(dataFile), storedBefore);
            QCOMPARE(filesIn(QStringLiteral("mvkdata")), inMvkdata);
            QCOMPARE(filesIn(QStringLiteral(".")), inScratch);
        }
        // An edit after all cases shows the table can still save, and storedNames still finds
        // every record.
        store::Table &table = mainWindow()->table();
        table.edit();
        table.fieldByName("Fax").setAsString("0 1");
        table.post();
        QCOMPARE(storedNames().size(), kRecords.size());
    }

    // Records that another program stored after the table was opened are exported too, in
    // their places, and counted; the main window then stands on the file's last record.
    void recordsAddedByAnotherProgram()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        // A second Table stores two records while the main window's table is open.
        store::Table other("Other");
        other.setTableName(store::address::kTableName);
        other.open();
        // Aaron sorts before Adler, and Ziegler after Zander.
        for (const char *name : { "Aaron", "Ziegler" }) {
            other.append();
            other.fieldByName("Name").setAsString(name);
            other.fieldByName("Firstname").setAsString("Eva");
            other.fieldByName("Postalcode").setAsString("01067");
            other.fieldByName("City").setAsString("Dresden");
            other.post();
        }
        other.close();

        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);
        Answers answers(QStringLiteral("alle.csv"));
        exportDialog()->exportButton->click();
        QList<QByteArray> lines = kDefaultFile.split('\n');
        // Each old line's single-digit number moves up by one, for example 1;Adler becomes
        // 2;Adler.
        for (int i = 1; i <= 4; ++i)
            lines[i].replace(0, 1, QByteArray::number(i + 1));
        // Aaron takes number 1 at the top.
        lines.insert(1, "1;Aaron;Eva;;;01067;Dresden;;;;;\r");
        // The split leaves an empty last piece after the final "\r\n", so Ziegler goes in just
        // before it, as the last line.
        lines.insert(lines.size() - 1, "6;Ziegler;Eva;;;01067;Dresden;;;;;\r");
        QCOMPARE(contents(QStringLiteral("alle.csv")), lines.join('\n'));
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("6 Records have been exported.") });
        // The main window ends on the file's last record.
        QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Ziegler"));
        // The main window's table now counts all six records.
        QCOMPARE(mainWindow()->table().rowCount(), 6);
    }

    // The real save dialog: a name typed without an extension gets ".csv", an existing file is
    // replaced only after the dialog's own question, and the current directory follows the
    // folder chosen.
    void realFileDialog()
    {
        ScratchDirectory scratch;
        createAddressTable(kRecords);
        Program program;
        QVERIFY(QDir().mkdir(QStringLiteral("sub")));
        writeFile(QStringLiteral("sub/liste.csv"), "earlier export\r\n");
        ScriptedMessages messages;
        ScriptedMessages::Installer installer(messages);

        QString startName, question;
        QByteArray afterNo;
        bool stayedAfterNo = false;
        // There are three drivers: the export dialog, the file dialog opened by its button, and
        // the overwrite question opened by the file dialog.
        ModalDriver dialogDriver, fileDialog, overwrite;
        dialogDriver.whenShown([&](QDialog *) {
            // Each nested driver is armed before the action that opens its dialog.
            fileDialog.whenShown([&](QDialog *d) {
                auto *edit = fileNameEdit(d);
                QVERIFY(edit);
                startName = edit->text();
                // "sub/liste" has no extension, so the default suffix gives sub/liste.csv. That
                // file exists, so the overwrite question comes.
                edit->setText(QStringLiteral("sub/liste"));
                overwrite.whenShown([&](QDialog *box) {
                    if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                        question = messageBox->text();
                    messageBoxButton(box, QMessageBox::No)->click();
                });
                // Return tries to accept. The question opens and is answered No, so the file
                // dialog stays open.
                QTest::keyClick(edit, Qt::Key_Return);
                stayedAfterNo = d->isVisible();
                // After No, the earlier file is read again and must be untouched.
                afterNo = contents(QStringLiteral("sub/liste.csv"));
                // The driver is rearmed so that the next question is answered Yes.
                overwrite.whenShown(
                    [&](QDialog *box) { messageBoxButton(box, QMessageBox::Yes)->click(); });
                // This Return accepts the replacement, and the export writes the file.
                QTest::keyClick(edit, Qt::Key_Return);
            });
            exportDialog()->exportButton->click();
        });
        exportDialog()->exec();
        QVERIFY(dialogDriver.ran() && fileDialog.ran() && overwrite.ran());
        // The file dialog closed after the accepted name.
        QVERIFY(!fileDialog.leftOpen());
        QCOMPARE(startName, QStringLiteral("Kalvo"));
        QVERIFY2(question.contains(QStringLiteral("liste.csv")), qPrintable(question));
        QVERIFY(stayedAfterNo);
        QCOMPARE(afterNo, QByteArray("earlier export\r\n"));
        const QString sub = QDir(scratch.path()).absoluteFilePath(QStringLiteral("sub"));
        QCOMPARE(contents(sub + QStringLiteral("/liste.csv")), kDefaultFile);
        QCOMPARE(filesIn(sub), QStringList { QStringLiteral("liste.csv") });
        QCOMPARE(QDir::currentPath(), QFileInfo(sub).canonicalFilePath());
        QCOMPARE(messages.texts(), QStringList { QStringLiteral("4 Records have been exported.") });

        // The next question starts in that folder with that name; a new name is not asked about.
        ModalDriver again, secondFile;
        again.whenShown([&](QDialog *) {
            secondFile.whenShown([&](QDialog *d) {
                auto *edit = fileNameEdit(d);
                startName = edit->text();
                // "neu" becomes neu.csv, which does not exist, so no overwrite question is armed
                // or expected.
                edit->setText(QStringLiteral("neu"));
                QTest::keyClick(edit, Qt::Key_Return);
            });
            exportDialog()->exportButton->click();
        });
        exportDialog()->exec();
        QVERIFY(secondFile.ran() && !secondFile.leftOpen());
        // The second question starts from the name chosen before, liste.csv.
        QCOMPARE(startName, QStringLiteral("liste.csv"));
        QCOMPARE(contents(sub + QStringLiteral("/neu.csv")), kDefaultFile);

        // Saving still reaches the table where it was opened, not one below the new folder.
        store::Table &table = mainWindow()->table();
        // The current directory is now sub. The save still has to reach the table's original
        // folder rather than create sub/mvkdata.
        table.edit();
        table.fieldByName("Fax").setAsString("0 1");
        table.post();
        QVERIFY(!QFileInfo::exists(sub + QStringLiteral("/mvkdata")));
        // Back in the scratch directory, where the table was created, before counting the stored
        // records.
        QDir::setCurrent(scratch.path());
        QCOMPARE(storedNames().size(), kRecords.size());
    }
};

// QTEST_MAIN makes the application object and runs every slot. The .moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(ExportTest)
#include "ExportTest.moc"
