// The field-size dialog on its own, shown without exec(): its controls, the digit filter, and
// what Save makes of each edit's text.

#include "forms/FieldSizeDialog.h"
#include "datafile/AddressTable.h"
#include "forms/Windows.h"
#include "platform/Application.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "table/Table.h"
#include "tests/support/ScriptedMessages.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

// Returns the index-th control that fieldControls finds under "size" in the field-size dialog. The
// index goes straight into the container's subscript, so callers must keep it within its count;
// here they use 0 to 10.
QLineEdit *edit(int index)
{
    return fieldControls<QLineEdit>(fieldSizeDialog(), "size")[static_cast<size_t>(index)];
}

// Presses Save with a real left mouse click, so each check runs through the button's click as a
// user would trigger it.
void save()
{
    QTest::mouseClick(fieldSizeDialog()->saveButton, Qt::LeftButton);
}

// True when the current directory holds no entries except . and .. ; the tests call it after a
// refused Save to show that nothing was written there.
bool nothingOnDisk()
{
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// The lengths of the eleven text fields as the created table holds them.
QList<int> storedSizes()
{
    // A separate Table object opens the table by address::kTableName, so the sizes come from what
    // Save wrote to disk rather than from the dialog's edits.
    store::Table table("Check");
    table.setTableName(store::address::kTableName);
    table.open();
    QList<int> sizes;
    // Reads one size per entry of kTextFields, in that order, so the list lines up index by index
    // with kDefaultSizes in acceptedTexts.
    for (const char *field : store::address::kTextFields)
        sizes.append(table.fieldByName(field).size());
    return sizes;
}

// Types each character as a key that produces it, whatever the keyboard; QTest knows only
// Latin-1 keys.
void typeCharacters(QWidget *target, const QString &text)
{
    for (QChar c : text) {
        // An ASCII character maps to its upper-case form, which equals Qt's key code for letters
        // and digits (Qt::Key_A is 'A'); anything else is sent as Key_unknown. Either way the
        // character travels as the event text: 'a' sends key 0x41 with text "a", and 'ä' sends
        // Key_unknown with text "ä".
        const int key = c.unicode() < 0x80 ? c.toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// Field words in edit order, used to build the expected range messages; index i belongs to
// edit(i), so index 3 gives "house number".
const char *const kFieldWords[11] = {
    "name",
    "First name",
    "address",
    "house number",
    "postal code",
    "city",
    "telephone",
    "mobile",
    "fax",
    "email",
    "website",
};

} // namespace

// Each test gets a fresh session with the windows created and the field-size dialog shown without
// exec(). Messages the dialog shows are recorded by the session's ScriptedMessages, and the tests
// read them back through m_script.
class FieldSizeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // emplace destroys any earlier session before building the new one. Waiting until the dialog
    // is the active window gives the focus and Tab tests real keyboard focus to work with.
    void init()
    {
        m_session.emplace();
        m_script = &m_session->messages;
        createWindows();
        fieldSizeDialog()->show();
        QVERIFY(QTest::qWaitForWindowActive(fieldSizeDialog()));
    }

    // Resetting the optional ends the session after every test; m_script then points at nothing
    // until the next init sets it again.
    void cleanup() { m_session.reset(); }

    void frameAndPlace()
    {
        FieldSizeDialog *form = fieldSizeDialog();
        QCOMPARE(form->windowTitle(), QStringLiteral("Characters per data field"));
        QCOMPARE(form->size(), QSize(589, 275));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->pos(), QPoint(258, 188));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(form->introLabel->text(),
            QStringLiteral("Please change the values if you want to allow more ore less "
                           "characters in the data fields."));
        QCOMPARE(form->introLabel->pos(), QPoint(8, 15));
        // The label starts at x=8 and must end at least 8 px before the dialog's right edge.
        QVERIFY(form->introLabel->width() <= form->width() - 8);
        QCOMPARE(form->saveButton->text(), QStringLiteral("&Save"));
        QCOMPARE(form->saveButton->geometry(), QRect(281, 221, 128, 25));
        // Save is neither autoDefault nor default, so Return in an edit does not press it;
        // editingKeysPass relies on this when it checks that the dialog stays open.
        QVERIFY(!form->saveButton->autoDefault());
        QVERIFY(!form->saveButton->isDefault());
    }

    void edits_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("editAt");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QPoint>("labelAt");
        struct Row
        {
            const char *edit, *text;
            QPoint editAt;
            const char *caption;
            QPoint labelAt;
        };
        // Rows are in tab order. Six edits sit in a left column at x=84 and five in a right column
        // at x=284, each row 32 px below the one before. Each label sits one pixel lower than its
        // edit, e.g. EName at y=54 and "Name" at y=55.
        const Row rows[11] = {
            { "EName", "30", { 84, 54 }, "Name", { 8, 55 } },
            { "EVorname", "30", { 84, 86 }, "First name", { 8, 87 } },
            { "EStrasse", "50", { 84, 118 }, "Address", { 8, 119 } },
            { "EHausnr", "7", { 84, 150 }, "House number", { 8, 151 } },
            { "EPLZ", "5", { 84, 182 }, "Postal code", { 8, 183 } },
            { "EOrt", "25", { 84, 214 }, "City", { 8, 215 } },
            { "ETelefon", "25", { 284, 54 }, "Telephone", { 216, 55 } },
            { "EMobil", "25", { 284, 86 }, "Mobile", { 216, 87 } },
            { "EFax", "25", { 284, 118 }, "Fax", { 216, 119 } },
            { "EEmail", "50", { 284, 150 }, "E-Mail", { 216, 151 } },
            { "EWebsite", "50", { 284, 182 }, "Website", { 216, 183 } },
        };
        for (int i = 0; i < 11; ++i)
            QTest::newRow(rows[i].edit)
                << i << rows[i].text << rows[i].editAt << rows[i].caption << rows[i].labelAt;
    }

    // Each edit in its place with its default, its label beside it, unclipped; Tab visits the
    // edits in this order and then the button.
    void edits()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QPoint, editAt);
        QFETCH(QString, caption);
        QFETCH(QPoint, labelAt);
        FieldSizeDialog *form = fieldSizeDialog();
        const auto labels = fieldControls<QLabel>(form, "label");
        QLineEdit *e = edit(index);
        QCOMPARE(e->text(), text);
        QCOMPARE(e->geometry(), QRect(editAt, QSize(121, 21)));
        // Comparing with a default QLineEdit's maxLength shows the dialog sets no length limit, so
        // long or pasted texts reach Save's conversion.
        QCOMPARE(e->maxLength(), QLineEdit().maxLength());
        const QLabel *label = labels[static_cast<size_t>(index)];
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->pos(), labelAt);
        QVERIFY(label->geometry().right() < editAt.x());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);

        // After the eleventh edit, Tab goes on to the Save button.
        QWidget *const next
            = index + 1 < 11 ? static_cast<QWidget *>(edit(index + 1)) : form->saveButton;
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // Runs straight after init shows the dialog, so it checks the focus the dialog itself gives
    // when it appears.
    void firstEditHasTheFocus() { QCOMPARE(QApplication::focusWidget(), edit(0)); }

    void digitFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        // Every expected result keeps only the ASCII digits typed, in order: "-5 +$1F." keeps 5
        // and 1 and gives "51", and non-ASCII characters such as 'ä' are dropped as well.
        QTest::newRow("digits") << "0123456789"
                                << "0123456789";
        QTest::newRow("letters") << "a1B2z"
                                 << "12";
        QTest::newRow("signs and blanks") << "-5 +$1F."
                                          << "51";
        QTest::newRow("beyond ASCII") << "ä7ß§"
                                      << "7";
    }

    void digitFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QLineEdit *e = edit(3);
        e->setFocus();
        // The edit is cleared first so that its default "7" does not prefix the typed result.
        e->clear();
        typeCharacters(e, typed);
        QCOMPARE(e->text(), result);
    }

    // Backspace, Delete and the arrow keys still edit; Enter and Escape change nothing.
    void editingKeysPass()
    {
        QLineEdit *e = edit(0);
        e->setFocus();
        // Trace: Backspace turns "1234" into "123", Home then Delete gives "23", Right steps past
        // the 2, and 9 makes "293". Return and Escape then change neither the text nor the dialog.
        e->setText("1234");
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Home);
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClick(e, Qt::Key_Right);
        QTest::keyClick(e, Qt::Key_9);
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClick(e, Qt::Key_Escape);
        QCOMPARE(e->text(), QStringLiteral("293"));
        QVERIFY(fieldSizeDialog()->isVisible());
        // Emptying the edit through a selection is allowed; the filter does not stop a text from
        // becoming empty.
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QString());
    }

    // Pasted text is not filtered; Save then meets it as no number.
    void pastedTextIsNotFiltered()
    {
        QApplication::clipboard()->setText(QStringLiteral("1x"));
        QLineEdit *e = edit(1);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        // The letter survives the paste, whereas typing it would have dropped it (digitFilter).
        QCOMPARE(e->text(), QStringLiteral("1x"));
        save();
        QCOMPARE(m_script->texts(), QStringList { "'1x' ist kein gültiger Integerwert." });
        QVERIFY(fieldSizeDialog()->isVisible());
        QVERIFY(nothingOnDisk());
    }

    void eachEditHasItsMessage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // Gives 33 rows: each of the 11 edits with 0, 255 and -1, the values just outside 1 to
        // 254. A tag reads, for example, "255 in postal code".
        for (int i = 0; i < 11; ++i)
            for (const char *text : { "0", "255", "-1" })
                QTest::addRow("%s in %s", text, kFieldWords[i]) << i << QString(text);
    }

    void eachEditHasItsMessage()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        // setText skips the key filter, so "-1" reaches Save as it stands.
        edit(index)->setText(text);
        save();
        // For example, "-1" in edit 4 expects "The field postal code must have 1 to 254
        // characters."
        QCOMPARE(m_script->texts(),
            QStringList { QStringLiteral("The field %1 must have 1 to 254 characters.")
                              .arg(kFieldWords[index]) });
        // The range message has no icon, while a conversion error is Critical (see
        // conversionErrors).
        QCOMPARE(m_script->shown().front().icon, QMessageBox::NoIcon);
        QVERIFY(fieldSizeDialog()->isVisible());
        // A refused Save leaves the edit's text as it was entered.
        QCOMPARE(edit(index)->text(), text);
        QVERIFY(nothingOnDisk());
    }

    // What the conversion refuses; the dialog stays open and nothing is made.
    void conversionErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("trailing blank") << "7 ";
        QTest::newRow("beyond 32 bits") << "4294967303";
        QTest::newRow("decimal point") << "7.0";
    }

    void conversionErrors()
    {
        QFETCH(QString, text);
        edit(4)->setText(text);
        save();
        QCOMPARE(m_script->texts(),
            QStringList { QStringLiteral("'%1' ist kein gültiger Integerwert.").arg(text) });
        QCOMPARE(m_script->shown().front().icon, QMessageBox::Critical);
        QCOMPARE(m_script->shown().front().caption, platform::applicationTitle());
        QVERIFY(fieldSizeDialog()->isVisible());
        QVERIFY(nothingOnDisk());
    }

    // What the conversion accepts, pasted texts included, and the size it gives.
    void acceptedTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("254") << "254" << 254;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("leading blanks") << "  12" << 12;
        QTest::newRow("plus sign") << "+40" << 40;
        // The test expects "$FE" to be read as hexadecimal: F·16 + E = 15·16 + 14 = 254.
        QTest::newRow("hexadecimal") << "$FE" << 254;
    }

    void acceptedTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        edit(9)->setText(text);
        save();
        QVERIFY2(m_script->shown().isEmpty(), qPrintable(m_script->texts().join('\n')));
        // An accepted Save closes the dialog with the Accepted result and writes the table.
        QVERIFY(!fieldSizeDialog()->isVisible());
        QCOMPARE(fieldSizeDialog()->result(), int(QDialog::Accepted));
        // The expected sizes are the defaults with only entry 9 (e-mail) replaced, so every other
        // edit's default reaches the table unchanged.
        QList<int> expected(
            store::address::kDefaultSizes.begin(), store::address::kDefaultSizes.end());
        expected[9] = size;
        QCOMPARE(storedSizes(), expected);
    }

    // A range error before a conversion error is the one reported, and the other way round.
    void firstFailureEndsTheCheck_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("message");
        // first goes into edit 0 and second into edit 10; whichever kind of failure comes first in
        // edit order is the only one reported.
        QTest::newRow("range first") << "0"
                                     << ""
                                     << "The field name must have 1 to 254 characters.";
        QTest::newRow("conversion first") << ""
                                          << "0"
                                          << "'' ist kein gültiger Integerwert.";
    }

    void firstFailureEndsTheCheck()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, message);
        edit(0)->setText(first);
        edit(10)->setText(second);
        save();
        // Exactly one message is expected, so the check stops at the first edit that fails.
        QCOMPARE(m_script->texts(), QStringList { message });
    }

private:
    // A std::optional lets init build a fresh session in place and cleanup destroy it.
    std::optional<ProgramSession> m_session;
    // Points at m_session's messages, so it is valid only between init and cleanup.
    ScriptedMessages *m_script = nullptr;
};

// QTEST_MAIN supplies main, which creates the application object and runs this test class.
QTEST_MAIN(FieldSizeDialogTest)
#include "FieldSizeDialogTest.moc"
