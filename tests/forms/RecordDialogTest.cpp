// The new-record and the edit-record dialog, driven through the running program: opened from
// the main window, typed into with the keyboard, and checked against the messages shown, the
// table's state and what really reached the data file.

#include "bound/BoundEdit.h"
#include "bound/BoundText.h"
#include "bound/DataSource.h"
#include "forms/EditRecordDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"
#include "forms/Windows.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>

using store::TableState;

namespace {

// Also notes, for every box, whether a record dialog was still open behind it.
class RecordingMessages : public ScriptedMessages
{
public:
    // Notes whether a record dialog is open before handing over to the base class, so each
    // answered message adds exactly one entry to dialogOpenAt, in the order the messages were
    // answered.
    QString respond(const platform::ShownMessage &shown) override
    {
        // The active modal widget counts only if it is visible and is one of the two record
        // dialogs; any other modal widget, or none at all, gives false.
        const auto *modal = QApplication::activeModalWidget();
        dialogOpenAt.append(modal && modal->isVisible()
            && (modal == newRecordDialog() || modal == editRecordDialog()));
        return ScriptedMessages::respond(shown);
    }
    // In savedIsShownBeforeTheDialogCloses the single entry must be true, which shows that
    // "Saved." was asked for before the new-record dialog was hidden.
    QList<bool> dialogOpenAt;
};

// One run of the program in a scratch directory with a table of the given records.
class Session
{
public:
    // The table file is written before the program starts, because the program opens it at
    // start-up; without a timeout the ordinary start is used.
    explicit Session(
        const std::vector<TestRecord> &records = {}, std::optional<int> busyTimeoutMs = {})
    {
        createAddressTable(records);
        // The only caller with a timeout is refusedPostKeepsTheDialogAndTheRecord, which passes 50
        // while another connection holds the file's write lock.
        if (busyTimeoutMs) {
            // As startProgram(), but the table must learn the timeout before it opens.
            createWindows();
            mainWindow()->table().setBusyTimeout(*busyTimeoutMs);
            mainWindow()->show();
            QApplication::processEvents();
        } else {
            startProgram();
        }
    }
    // stopProgram() runs in the destructor body, before the members are destroyed, so the scratch
    // directory and the installed messages are still there while the program shuts down.
    ~Session() { stopProgram(); }
    // Copying is deleted because each copy would call stopProgram() again when it is destroyed.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Both go through the main window on every call; field() reads the table's current record, so
    // it also sees values of an insert that has not been posted yet.
    store::Table &table() { return mainWindow()->table(); }
    std::string field(const char *name) { return table().fieldByName(name).asString(); }

    // Members are built in declaration order, so the scratch directory exists and the messages are
    // installed before the constructor body creates the table; they are torn down in reverse,
    // after stopProgram().
    ScratchDirectory scratch;
    RecordingMessages messages;
    ScriptedMessages::Installer installer { messages };
};

// Opens the dialog as the user does, from its button in the main window, and runs the steps
// while it is open. Returns whether the steps left it open; it is then closed with "&Cancel"
// (after the steps have looked at whatever they need).
bool whileOpen(RecordDialog *dialog, const std::function<void()> &steps)
{
    // Both flags are set inside the callback, which has to run before opener->click() returns; if
    // active is still false afterwards, the wanted dialog never became the active window.
    bool leftOpen = false;
    bool active = false;
    ModalDriver driver;
    driver.whenShown([&](QDialog *shown) {
        // A dialog counts as active with its parent; the keys need it to be the active window.
        active = shown == dialog
            && QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; });
        // If a different dialog appeared or activation timed out, the steps are skipped, but a
        // still-visible dialog is cancelled below so the test does not stay inside it.
        if (active)
            steps();
        // Visibility is read after the steps, so a step that saved or closed the dialog yields
        // false and Cancel is not clicked a second time.
        leftOpen = dialog->isVisible();
        if (leftOpen)
            dialog->cancelButton->click();
    });
    // The opener is chosen by comparing with the pointer newRecordDialog() returns; every other
    // dialog is opened with the edit button.
    QPushButton *opener = dialog == newRecordDialog() ? inMainWindow<QPushButton>("newButton")
                                                      : inMainWindow<QPushButton>("editButton");
    opener->click();
    // A direct qFail records the failure without returning early, so the caller's own checks still
    // run and report as well.
    if (!active)
        QTest::qFail("the dialog never became the active window", __FILE__, __LINE__);
    return leftOpen;
}

// Looked up afresh for every key, because keys such as Tab move the focus between one call and the
// next.
QWidget *focused()
{
    return QApplication::focusWidget();
}

// Types the text into the focused widget a key at a time, umlauts included.
void type(const QString &text)
{
    for (const QChar c : text) {
        // Below 0x80 the character is ASCII, and keyClick derives both the key code and the text
        // from it; 'a' becomes Key_A with the text "a".
        if (c.unicode() < 0x80) {
            QTest::keyClick(focused(), c.toLatin1());
        } else {
            // Qt key codes for Latin-1 letters equal the code point of the uppercase letter, so
            // 'ö' is sent as Key_Odiaeresis with the text "ö"; press and release are sent
            // separately so the event can carry that text.
            const auto key = Qt::Key(c.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Press, focused(), key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, focused(), key, QString(c), Qt::NoModifier);
        }
    }
}

// Sends the key to whatever has the focus at that moment, so Escape or Enter reaches an edit or a
// button depending on the earlier steps.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(focused(), key, modifiers);
}

// Puts the focus into the edit as a click would, without selecting its text.
void focusInto(QLineEdit *edit)
{
    // MouseFocusReason is used because QLineEdit selects all of its text when it gets the focus by
    // Tab or shortcut, and the next key would then replace the value; with the cursor at the end,
    // typing x into Berlin gives Berlinx.
    edit->setFocus(Qt::MouseFocusReason);
    edit->deselect();
    edit->end(false);
}

// A mouse click as the user makes it: the press takes the focus first.
void click(QPushButton *button)
{
    // QTest::mouseClick sends a press and a release at the button's centre, unlike
    // QPushButton::click(), which leaves the focus where it was.
    QTest::mouseClick(button, Qt::LeftButton);
}

// Types each value into the focused edit and moves on with Tab.
void typeInTabOrder(const QStringList &values)
{
    // The list must follow the dialog's tab order, and an empty entry skips a field: { "Adler",
    // "Dora", "", "", "50667", "Köln" } leaves street and house number empty, and the last Tab
    // moves the focus past the city.
    for (const QString &value : values) {
        type(value);
        press(Qt::Key_Tab);
    }
}

// The context-menu entry ("edit-cut", "edit-paste") of the edit, chosen with the mouse.
void chooseFromContextMenu(QLineEdit *edit, const char *entry)
{
    // A context-menu event with the Mouse reason at (5,5) makes QLineEdit show its standard menu,
    // which is then looked for among the edit's visible QMenu children.
    QContextMenuEvent event(
        QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    // A QPointer is used because the menu may be deleted when it closes, and triggering an action
    // may close it; if several menus are visible, the last one found is used.
    QPointer<QMenu> menu;
    for (QMenu *m : edit->findChildren<QMenu *>())
        if (m->isVisible())
            menu = m;
    // Only a warning, so the caller's later comparisons fail on the unchanged text and show the
    // cause.
    if (!menu) {
        qWarning("no context menu");
        return;
    }
    // A disabled entry is not triggered, as a mouse click on a greyed-out item would do nothing;
    // cut without a selection is one such case.
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String(entry) && action->isEnabled())
            action->trigger();
    // Closed by hand, because trigger() does not dismiss the popup the way a click on one of its
    // items does.
    if (menu)
        menu->close();
}

// The stored records in the order "NameFirstname", each by field name; read with an engine of
// its own.
using StoredRecord = std::map<std::string, std::string>;
// The name-and-first-name index orders the rows, so at(0) is the first record in that order, for
// example Meier before Schulz; the result shows what was written to the file, not what the program
// holds in memory.
std::vector<StoredRecord> storedRecords()
{
    store::Table table("Check");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    std::vector<StoredRecord> records;
    // Every text field of every row is copied, so empty fields appear as empty strings rather than
    // missing keys, and callers can use .at() without a check.
    for (int row = 0; row < table.rowCount(); ++row) {
        table.moveTo(row);
        StoredRecord r;
        for (const char *field : store::address::kTextFields)
            r[field] = table.fieldByName(field).asString();
        records.push_back(r);
    }
    return records;
}

// The constructor order is name, first name, postal code, city, street, house number, which
// differs from the dialogs' tab order; kSchulz leaves street and number empty.
const TestRecord kMeier { "Meier", "Anna", "10115", "Berlin", "Hauptstr.", "5" };
const TestRecord kSchulz { "Schulz", "Bernd", "20095", "Hamburg" };

} // namespace

// Every slot except the last builds its own Session, so each test and each data row starts a fresh
// program on a new table file.
class RecordDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void labelsEndBeforeTheirEdits();
    void untouchedNewRecordReportsTheNameOnly();
    void missingFieldsAreReportedOneAtATimeInOrder();
    // Each _data slot fills QTest's data table, and the slot of the same name without the suffix
    // runs once per row.
    void onlyTheFirstMissingFieldIsReported_data();
    void onlyTheFirstMissingFieldIsReported();
    void blanksCountAsEntered();
    void savedIsShownBeforeTheDialogCloses();
    void typedValuesReachTheirFieldsInTabOrder();
    void closingTheNewRecordDialogStoresNothing_data();
    void closingTheNewRecordDialogStoresNothing();
    void enterInAnEditNeitherSavesNorCloses();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void saveByAccessKeySeesTheTextOfTheFocusedEdit_data();
    void saveByAccessKeySeesTheTextOfTheFocusedEdit();
    void typingBeyondTheFieldSizeIsRefused();
    void refusedPostKeepsTheDialogAndTheRecord();

    void editDialogSaveStateThroughASession();
    void everyKindOfChangeEnablesSave_data();
    void everyKindOfChangeEnablesSave();
    void keysThatChangeNothingLeaveSaveDisabled_data();
    void keysThatChangeNothingLeaveSaveDisabled();
    void editDialogOnAnEmptyTableStoresANewRecord();
    void newRecordDialogWorksOnTheTableItIsGiven();
};

void RecordDialogTest::labelsEndBeforeTheirEdits()
{
    Session s;
    for (RecordDialog *dialog : { static_cast<RecordDialog *>(newRecordDialog()),
             static_cast<RecordDialog *>(editRecordDialog()) }) {
        // Labels and edits are paired by index, so both lists must come in the same field order.
        const auto labels = fieldControls<QLabel>(dialog, "label");
        const auto edits = fieldControls<bound::BoundEdit>(dialog, "edit");
        for (size_t i = 0; i < edits.size(); ++i) {
            // The right end of the text is the label's x plus the width of its text in its own
            // font; with x at 8 and a width of 40, the end at 48 must stay below the edit's x.
            const int end = labels[i]->x()
                + QFontMetrics(labels[i]->font()).horizontalAdvance(labels[i]->text());
            QVERIFY2(
                end < edits[i]->x(), qPrintable(dialog->windowTitle() + ": " + labels[i]->text()));
            // Each label sits exactly one pixel lower than its edit.
            QCOMPARE(labels[i]->y(), edits[i]->y() + 1);
        }
    }
}

void RecordDialogTest::untouchedNewRecordReportsTheNameOnly()
{
    Session s({ kMeier });
    // The state is read inside the steps while the dialog is still open; by the time whileOpen
    // returns, the Cancel has already run.
    TableState state {};
    QWidget *focus = nullptr;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        focus = focused();
        // Nothing is typed, yet only the name is reported, although first name, postal code and
        // city are empty as well.
        click(newRecordDialog()->saveButton);
        state = s.table().state();
    });
    QCOMPARE(focus, fieldEdit(newRecordDialog(), "Name"));
    QCOMPARE(s.messages.texts(), QStringList { "You did not enter a name!" });
    QVERIFY(leftOpen);
    // Insert while open, and Browse after the Cancel, with only Meier still in the file.
    QCOMPARE(state, TableState::Insert);
    QCOMPARE(s.table().state(), TableState::Browse);
    QCOMPARE(storedNames(), std::vector<std::string> { "Meier Anna" });
}

void RecordDialogTest::missingFieldsAreReportedOneAtATimeInOrder()
{
    Session s;
    QStringList afterEach;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        const std::pair<QLineEdit *, QString> steps[] = {
            { fieldEdit(newRecordDialog(), "Name"), "Weber" },
            { fieldEdit(newRecordDialog(), "Firstname"), "Carla" },
            { fieldEdit(newRecordDialog(), "Postalcode"), "80331" },
            { fieldEdit(newRecordDialog(), "City"), "München" },
        };
        // One Save happens before any typing; each pass then fills the field just reported and
        // saves again, so the fifth Save finds all four fields filled and closes the dialog.
        click(newRecordDialog()->saveButton);
        for (const auto &[edit, value] : steps) {
            // Appended before typing, so entry i holds the i+1 messages shown up to that point, as
            // the expected list below spells out.
            afterEach.append(s.messages.texts().join(" | "));
            focusInto(edit);
            type(value);
            click(newRecordDialog()->saveButton);
        }
    });
    QVERIFY(!leftOpen);
    QCOMPARE(afterEach,
        (QStringList { "You did not enter a name!",
            "You did not enter a name! | You did not enter a first name!",
            "You did not enter a name! | You did not enter a first name! | You "
            "did not enter a postal code!",
            "You did not enter a name! | You did not enter a first name! | You "
            "did not enter a postal code! | You did not enter a city!" }));
    QCOMPARE(s.messages.texts().last(), QString("Saved."));
    QCOMPARE(storedNames(), std::vector<std::string> { "Weber Carla" });
}

void RecordDialogTest::onlyTheFirstMissingFieldIsReported_data()
{
    QTest::addColumn<QStringList>("values"); // name, first name, postal code, city
    QTest::addColumn<QString>("message");
    QTest::newRow("all but the name")
        << QStringList { "", "Carla", "80331", "München" } << "You did not enter a name!";
    QTest::newRow("all but the first name")
        << QStringList { "Weber", "", "80331", "München" } << "You did not enter a first name!";
    QTest::newRow("postal code and city missing")
        << QStringList { "Weber", "Carla", "", "" } << "You did not enter a postal code!";
    QTest::newRow("all but the city")
        << QStringList { "Weber", "Carla", "80331", "" } << "You did not enter a city!";
    // Only the city is given, and the name is still the one reported, so the fields are checked in
    // a fixed order and the check stops at the first gap.
    QTest::newRow("only the city")
        << QStringList { "", "", "", "München" } << "You did not enter a name!";
}

void RecordDialogTest::onlyTheFirstMissingFieldIsReported()
{
    QFETCH(QStringList, values);
    QFETCH(QString, message);
    Session s({ kMeier });
    TableState state {};
    std::string city;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        QLineEdit *const edits[] = { fieldEdit(newRecordDialog(), "Name"),
            fieldEdit(newRecordDialog(), "Firstname"), fieldEdit(newRecordDialog(), "Postalcode"),
            fieldEdit(newRecordDialog(), "City") };
        // Each edit is focused directly instead of by Tab, so an empty string in the row simply
        // leaves that field untouched.
        for (int i = 0; i < 4; ++i) {
            focusInto(edits[i]);
            type(values[i]);
        }
        click(newRecordDialog()->saveButton);
        state = s.table().state();
        // field("City") reads the table, not the edit, so it shows that the typed text had reached
        // the pending record before Save refused; in "all but the city" it is empty.
        city = s.field("City");
    });
    QCOMPARE(s.messages.texts(), QStringList { message });
    QVERIFY(leftOpen);
    // What was typed stays pending, so the user can go on.
    QCOMPARE(state, TableState::Insert);
    QCOMPARE(QString::fromStdString(city), values[3]);
    QCOMPARE(storedNames(), std::vector<std::string> { "Meier Anna" });
}

void RecordDialogTest::blanksCountAsEntered()
{
    Session s;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        // Name and first name get one blank each, street and number nothing, postal code two
        // blanks and city one; all four required fields hold only spaces, yet Save succeeds.
        typeInTabOrder({ " ", " ", "", "", "  ", " " });
        click(newRecordDialog()->saveButton);
    });
    QVERIFY(!leftOpen);
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    // The blanks survive into the file, so they are neither trimmed nor rejected on the way there.
    QCOMPARE(storedNames(), std::vector<std::string> { "   " });
}

void RecordDialogTest::savedIsShownBeforeTheDialogCloses()
{
    Session s({ kMeier, kSchulz });
    TableState stateAfterClick {};
    bool visibleAfterClick = true;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        typeInTabOrder({ "Adler", "Dora", "", "", "50667", "Köln" });
        // Both values are read right after the click returns, by which time the dialog must be
        // hidden and the table back in Browse.
        click(newRecordDialog()->saveButton);
        stateAfterClick = s.table().state();
        visibleAfterClick = newRecordDialog()->isVisible();
    });
    QVERIFY(!leftOpen);
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    // true means the message was asked for while the new-record dialog was still the visible modal
    // widget.
    QCOMPARE(s.messages.dialogOpenAt, QList<bool> { true });
    QVERIFY(!visibleAfterClick);
    QCOMPARE(stateAfterClick, TableState::Browse);
    // In name order, so the new Adler Dora comes before the two records that were there already.
    QCOMPARE(
        storedNames(), (std::vector<std::string> { "Adler Dora", "Meier Anna", "Schulz Bernd" }));
    // The stored record is current, and the main window shows it.
    QCOMPARE(fieldText(mainWindow(), "Name")->text(), QString("Adler"));
    QVERIFY(!fieldText(mainWindow(), "Number")->text().isEmpty());
}

void RecordDialogTest::typedValuesReachTheirFieldsInTabOrder()
{
    Session s;
    // Eleven values, one for each text field in tab order, each one different, so a value that
    // lands in the wrong field fails the comparison below.
    const QStringList values { "Name", "First", "Street", "12a", "12345", "City", "030 1", "0170 2",
        "030 3", "a@b.de", "www.b.de" };
    whileOpen(newRecordDialog(), [&] {
        typeInTabOrder(values);
        // Tab has come to "&Save"; the next stop is "&Cancel", and then the first edit again.
        const QWidget *save = focused();
        press(Qt::Key_Tab);
        const QWidget *cancel = focused();
        press(Qt::Key_Tab);
        // Save is clicked only if Tab went to Save, then to Cancel, then back to the name edit;
        // otherwise nothing is saved and the "Saved." check fails.
        if (save == newRecordDialog()->saveButton && cancel == newRecordDialog()->cancelButton
            && focused() == fieldEdit(newRecordDialog(), "Name"))
            click(newRecordDialog()->saveButton);
    });
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    store::Table table("Check");
    table.setTableName(store::address::kTableName);
    // With a single record no index is needed to find it; the loop compares kTextFields[i] with
    // values[i], which holds only if that array lists the fields in tab order.
    table.open();
    QCOMPARE(table.recordCount(), 1);
    for (int i = 0; i < 11; ++i)
        QCOMPARE(
            QString::fromStdString(table.fieldByName(store::address::kTextFields[i]).asString()),
            values[i]);
}

void RecordDialogTest::closingTheNewRecordDialogStoresNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel clicked") << "click";
    QTest::newRow("Cancel by its access key") << "alt+c";
    // Escape is sent once with the focus in an edit and once with it on a button, because the key
    // goes to the focused widget first.
    QTest::newRow("Escape in an edit") << "escape in edit";
    QTest::newRow("Escape on a button") << "escape on button";
    QTest::newRow("close box") << "close box";
}

void RecordDialogTest::closingTheNewRecordDialogStoresNothing()
{
    QFETCH(QString, way);
    Session s({ kMeier, kSchulz });
    TableState stateBeforeClosing {};
    bool closed = false;
    QWidget *focusAtOpening = nullptr;
    // The same dialog is shown twice, so the second showing checks that the first Cancel left no
    // trace and that the focus starts at the name again.
    for (int showing = 0; showing < 2; ++showing) {
        whileOpen(newRecordDialog(), [&] {
            focusAtOpening = focused();
            typeInTabOrder({ "Zander", "Emil", "", "", "01067", "Dresden" });
            stateBeforeClosing = s.table().state();
            if (way == "click") {
                click(newRecordDialog()->cancelButton);
            } else if (way == "alt+c") {
                press(Qt::Key_C, Qt::AltModifier);
                // A button pressed by its access key clicks a moment later.
                QTRY_VERIFY(!newRecordDialog()->isVisible());
            } else if (way == "escape in edit") {
                focusInto(fieldEdit(newRecordDialog(), "Firstname"));
                press(Qt::Key_Escape);
            } else if (way == "escape on button") {
                newRecordDialog()->saveButton->setFocus(Qt::TabFocusReason);
                press(Qt::Key_Escape);
            } else {
                // A QCloseEvent sent to the dialog's QWindow arrives the way a close from the
                // window system does, rather than through QWidget::close().
                QCloseEvent event;
                QApplication::sendEvent(newRecordDialog()->windowHandle(), &event);
            }
            // Read inside the steps, because whileOpen would otherwise cancel a dialog that stayed
            // visible and hide the difference.
            closed = !newRecordDialog()->isVisible();
        });
        QVERIFY2(closed, qPrintable(way));
        // Every showing starts at the name, wherever the last one left the focus.
        QCOMPARE(focusAtOpening, fieldEdit(newRecordDialog(), "Name"));
        QCOMPARE(stateBeforeClosing, TableState::Insert);
        QCOMPARE(s.table().state(), TableState::Browse);
        // Two rows, because the cancelled insert was never added.
        QCOMPARE(s.table().rowCount(), 2);
        // Cancelling an appended record leaves the last one current.
        QCOMPARE(fieldEdit(newRecordDialog(), "Name")->text(), QString("Schulz"));
    }
    QVERIFY(s.messages.texts().isEmpty());
    QCOMPARE(storedNames(), (std::vector<std::string> { "Meier Anna", "Schulz Bernd" }));
}

void RecordDialogTest::enterInAnEditNeitherSavesNorCloses()
{
    Session s;
    bool openAfterEnter = false;
    TableState state {};
    whileOpen(newRecordDialog(), [&] {
        typeInTabOrder({ "Adler", "Dora", "", "", "50667" });
        // The city is typed without a following Tab, so the focus is still in the city edit when
        // Enter is pressed.
        type("Köln");
        // Both Return and keypad Enter go to the edit, and neither may act as a default button.
        press(Qt::Key_Return);
        press(Qt::Key_Enter, Qt::KeypadModifier);
        openAfterEnter = newRecordDialog()->isVisible();
        state = s.table().state();
    });
    QVERIFY(openAfterEnter);
    QCOMPARE(state, TableState::Insert);
    QVERIFY(s.messages.texts().isEmpty());
    // Nothing was stored and no message appeared, not even a report of a missing field.
    QVERIFY(storedNames().empty());
}

void RecordDialogTest::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<bool>("newRecord");
    QTest::addColumn<bool>("onSave"); // or on "&Cancel"
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (const bool newRecord : { true, false }) {
        for (const bool onSave : { true, false }) {
            // Eight rows: new or edit dialog, Save or Cancel focused, main or keypad Enter, with
            // names such as "New, Save, keypad Enter"; key and modifiers are stored as int and
            // cast back in the test.
            const QString name = QLatin1String(newRecord ? "New, " : "Edit, ")
                + QLatin1String(onSave ? "Save, " : "Cancel, ");
            QTest::newRow(qPrintable(name + "Enter"))
                << newRecord << onSave << int(Qt::Key_Return) << int(Qt::NoModifier);
            QTest::newRow(qPrintable(name + "keypad Enter"))
                << newRecord << onSave << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        }
    }
}

// A keyboard user tabs from the last edit to "&Save" (or on to "&Cancel") and presses Enter.
void RecordDialogTest::enterPressesTheFocusedButton()
{
    QFETCH(bool, newRecord);
    QFETCH(bool, onSave);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Session s({ kMeier });
    // Both dialogs are cast to their common base class so they can run through the same steps.
    RecordDialog *dialog = newRecord ? static_cast<RecordDialog *>(newRecordDialog())
                                     : static_cast<RecordDialog *>(editRecordDialog());
    QWidget *focus = nullptr;
    bool closed = false;
    const bool leftOpen = whileOpen(dialog, [&] {
        if (newRecord) {
            typeInTabOrder({ "Adler", "Dora", "", "", "50667" });
            type("Köln");
        } else {
            // The edit dialog gets a value in Fax, which is empty in kMeier; this makes Save
            // enabled, so Tab can stop on it.
            focusInto(fieldEdit(dialog, "Fax"));
            type("030 9");
        }
        // From the last edit on to the button, as Tab goes.
        focusInto(fieldEdit(dialog, "Website"));
        press(Qt::Key_Tab);
        if (!onSave)
            press(Qt::Key_Tab);
        focus = focused();
        // Whichever button has the focus, that Enter must close the dialog.
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        closed = !dialog->isVisible();
    });
    QCOMPARE(focus, onSave ? dialog->saveButton : dialog->cancelButton);
    QVERIFY(closed);
    QVERIFY(!leftOpen);
    QCOMPARE(s.table().state(), TableState::Browse);
    if (onSave) {
        QCOMPARE(s.messages.texts(), QStringList { "Saved." });
        if (newRecord)
            QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Dora", "Meier Anna" }));
        else
            QCOMPARE(storedRecords().at(0).at("Fax"), std::string("030 9"));
    } else {
        QVERIFY(s.messages.texts().isEmpty());
        QCOMPARE(storedNames(), std::vector<std::string> { "Meier Anna" });
        // Fax is still empty after the cancel, as in kMeier.
        QCOMPARE(storedRecords().at(0).at("Fax"), std::string());
    }
}

void RecordDialogTest::saveByAccessKeySeesTheTextOfTheFocusedEdit_data()
{
    QTest::addColumn<bool>("newRecord");
    QTest::addColumn<QString>("city"); // typed over the city, the focus staying there
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("storedCity");
    QTest::newRow("new record") << true << "Köln"
                                << "Saved."
                                << "Köln";
    QTest::newRow("edit record") << false << "Köln"
                                 << "Saved."
                                 << "Köln";
    // Clearing the city in the edit dialog is refused with the city message; the focus stays in
    // the city edit and the stored city remains Berlin.
    QTest::newRow("edit record, city removed") << false << ""
                                               << "You did not enter a city!"
                                               << "Berlin";
}

void RecordDialogTest::saveByAccessKeySeesTheTextOfTheFocusedEdit()
{
    QFETCH(bool, newRecord);
    QFETCH(QString, city);
    QFETCH(QString, message);
    QFETCH(QString, storedCity);
    Session s({ kMeier });
    RecordDialog *dialog
        = newRecord ? static_cast<RecordDialog *>(newRecordDialog()) : editRecordDialog();
    QWidget *focusAtSave = nullptr;
    whileOpen(dialog, [&] {
        if (newRecord)
            typeInTabOrder({ "Adler", "Dora", "", "", "50667" });
        focusInto(fieldEdit(dialog, "City"));
        // Select-all followed by Backspace clears the old city through the keyboard, so the edit
        // registers the change the way a user's edit would.
        fieldEdit(dialog, "City")->selectAll();
        press(Qt::Key_Backspace);
        type(city);
        // Alt+S is Save's access key, which leaves the focus in the city edit, so the save has to
        // pick up the text that edit holds at that moment.
        press(Qt::Key_S, Qt::AltModifier);
        // A button pressed by its access key clicks a moment later.
        QTRY_VERIFY(!s.messages.texts().isEmpty());
        focusAtSave = focused();
    });
    QCOMPARE(s.messages.texts(), QStringList { message });
    // The focus is checked only after a refusal, because a successful save closes the dialog.
    if (message != "Saved.")
        QCOMPARE(focusAtSave, fieldEdit(dialog, "City"));
    const std::vector<StoredRecord> stored = storedRecords();
    // A new record is added next to Meier, while an edit replaces Meier; front() is the first by
    // name, Adler in the first row and Meier in the others.
    QCOMPARE(stored.size(), newRecord ? size_t(2) : size_t(1));
    QCOMPARE(QString::fromStdString(stored.front().at("City")), storedCity);
}

void RecordDialogTest::typingBeyondTheFieldSizeIsRefused()
{
    Session s;
    QString postalCode, houseNumber;
    whileOpen(newRecordDialog(), [&] {
        // The fourth value goes into the house number, which keeps only 1234567 of the nine
        // digits; the Tab after it moves the focus to the empty postal code.
        typeInTabOrder({ "Adler", "Dora", "", "123456789" });
        QApplication::clipboard()->setText("9876543210");
        // The paste is cut to the field size as well: of the ten pasted digits, only 98765
        // remains.
        press(Qt::Key_V, Qt::ControlModifier);
        postalCode = fieldEdit(newRecordDialog(), "Postalcode")->text();
        houseNumber = fieldEdit(newRecordDialog(), "Housenumber")->text();
        press(Qt::Key_Tab);
        type("Köln");
        click(newRecordDialog()->saveButton);
    });
    QCOMPARE(houseNumber, QString("1234567"));
    QCOMPARE(postalCode, QString("98765"));
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    const std::vector<StoredRecord> stored = storedRecords();
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored[0].at("Housenumber"), std::string("1234567"));
    QCOMPARE(stored[0].at("Postalcode"), std::string("98765"));
}

void RecordDialogTest::refusedPostKeepsTheDialogAndTheRecord()
{
    // The 50 is handed to the table's setBusyTimeout before the table opens.
    Session s({ kMeier }, 50);
    bool openAfterRefusal = false;
    TableState stateAfterRefusal {};
    std::string pendingName;
    QStringList messagesAfterRefusal;
    QList<platform::ShownMessage> shownAfterRefusal;
    const bool leftOpen = whileOpen(newRecordDialog(), [&] {
        typeInTabOrder({ "Adler", "Dora", "", "", "50667", "Köln" });
        // Another program holds the file's write lock.
        sqlite3 *other = nullptr;
        sqlite3_open(store::address::kDataFile, &other);
        // BEGIN IMMEDIATE takes SQLite's reserved lock at once, so no other connection can write
        // until this one rolls back.
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        click(newRecordDialog()->saveButton);
        // The lock is released right after the refused click, so the second Save below finds the
        // file free.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        // Captured before the second Save, whose "Saved." would otherwise be added to the list.
        shownAfterRefusal = s.messages.shown();
        openAfterRefusal = newRecordDialog()->isVisible();
        stateAfterRefusal = s.table().state();
        pendingName = s.field("Name");
        // Once the lock is gone the same record saves.
        click(newRecordDialog()->saveButton);
    });
    // Exactly one box, a critical one, with the table error text; no missing-field message came
    // with it.
    QCOMPARE(shownAfterRefusal.size(), 1);
    QCOMPARE(shownAfterRefusal[0].icon, QMessageBox::Critical);
    QVERIFY2(shownAfterRefusal[0].text.startsWith("Fehler in der Tabelle"),
        qPrintable(shownAfterRefusal[0].text));
    QVERIFY(openAfterRefusal);
    QCOMPARE(stateAfterRefusal, TableState::Insert);
    QCOMPARE(pendingName, std::string("Adler"));
    QVERIFY(!leftOpen);
    QCOMPARE(s.messages.texts().last(), QString("Saved."));
    QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Dora", "Meier Anna" }));
}

void RecordDialogTest::editDialogSaveStateThroughASession()
{
    Session s({ kMeier, kSchulz });
    RecordDialog *dialog = editRecordDialog();
    QList<bool> enabledAtOpening;
    // Each flag starts at the value that would fail its check, so a run that never reaches the
    // assignment fails too.
    bool enabledAfterTyping = false, enabledAfterMoving = true;
    QString nameAfterCancel;

    // A change, saved.
    whileOpen(dialog, [&] {
        enabledAtOpening.append(dialog->saveButton->isEnabled());
        focusInto(fieldEdit(dialog, "City"));
        // x is appended to Berlin, giving Berlinx, which is checked in the file at the end.
        type("x");
        enabledAfterTyping = dialog->saveButton->isEnabled();
        click(dialog->saveButton);
    });
    // A change, cancelled with Escape: the edits show the stored values again.
    whileOpen(dialog, [&] {
        enabledAtOpening.append(dialog->saveButton->isEnabled());
        focusInto(fieldEdit(dialog, "Name"));
        type("y");
        press(Qt::Key_Escape);
    });
    // Read after whileOpen returned, from the hidden dialog's edit; Meier shows that the Escape
    // restored what the edit displays.
    nameAfterCancel = fieldEdit(dialog, "Name")->text();
    // Looked at only, closed with the close box.
    whileOpen(dialog, [&] {
        enabledAtOpening.append(dialog->saveButton->isEnabled());
        focusInto(fieldEdit(dialog, "Name"));
        // Tab and Down only move the focus or the cursor and change no value, so Save must stay
        // disabled.
        press(Qt::Key_Tab);
        press(Qt::Key_Down);
        enabledAfterMoving = dialog->saveButton->isEnabled();
        QCloseEvent event;
        QApplication::sendEvent(dialog->windowHandle(), &event);
    });
    // The fourth opening only records Save's state; whileOpen then closes the dialog with Cancel.
    whileOpen(dialog, [&] { enabledAtOpening.append(dialog->saveButton->isEnabled()); });

    // Save starts disabled at every opening, however the previous showing ended.
    QCOMPARE(enabledAtOpening, (QList<bool> { false, false, false, false }));
    QVERIFY(enabledAfterTyping);
    QVERIFY(!enabledAfterMoving);
    QCOMPARE(nameAfterCancel, QString("Meier"));
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    QCOMPARE(s.table().state(), TableState::Browse);
    const std::vector<StoredRecord> stored = storedRecords();
    QCOMPARE(stored.size(), size_t(2));
    QCOMPARE(stored[0].at("Name"), std::string("Meier"));
    // In name order, stored[0] is Meier with the saved city and stored[1] is Schulz, unchanged.
    QCOMPARE(stored[0].at("City"), std::string("Berlinx"));
    QCOMPARE(stored[1].at("City"), std::string("Hamburg"));
}

void RecordDialogTest::everyKindOfChangeEnablesSave_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("city");
    // Each expected city follows from Berlin, the cursor and the clipboard's "Nord": Backspace at
    // the end gives Berli, Delete at the start gives erlin, pasting at the start gives NordBerlin,
    // and cutting the selected "Ber" gives lin.
    QTest::newRow("typed character") << "type"
                                     << "Berlinx";
    QTest::newRow("Backspace") << "backspace"
                               << "Berli";
    QTest::newRow("Delete") << "delete"
                            << "erlin";
    QTest::newRow("Ctrl+V") << "ctrl+v"
                            << "NordBerlin";
    QTest::newRow("Ctrl+X") << "ctrl+x"
                            << "lin";
    QTest::newRow("Shift+Insert") << "shift+insert"
                                  << "NordBerlin";
    QTest::newRow("paste from the context menu") << "menu paste"
                                                 << "NordBerlin";
    QTest::newRow("cut from the context menu") << "menu cut"
                                               << "lin";
}

void RecordDialogTest::everyKindOfChangeEnablesSave()
{
    QFETCH(QString, change);
    QFETCH(QString, city);
    Session s({ kMeier });
    RecordDialog *dialog = editRecordDialog();
    // Set before the dialog opens, so every paste variant inserts "Nord".
    QApplication::clipboard()->setText("Nord");
    bool enabled = false;
    TableState state {};
    QString text;
    const bool leftOpen = whileOpen(dialog, [&] {
        bound::BoundEdit *edit = fieldEdit(dialog, "City");
        focusInto(edit);
        if (change == "type") {
            type("x");
        } else if (change == "backspace") {
            press(Qt::Key_Backspace);
        } else if (change == "delete") {
            // home(false) moves the cursor to the start without selecting, so Delete removes the
            // B.
            edit->home(false);
            press(Qt::Key_Delete);
        } else if (change == "ctrl+v" || change == "shift+insert" || change == "menu paste") {
            edit->home(false);
            if (change == "ctrl+v")
                press(Qt::Key_V, Qt::ControlModifier);
            else if (change == "shift+insert")
                press(Qt::Key_Insert, Qt::ShiftModifier);
            else
                chooseFromContextMenu(edit, "edit-paste");
        } else {
            // Selects the first three characters, "Ber", for both cut variants.
            edit->setSelection(0, 3);
            if (change == "ctrl+x")
                press(Qt::Key_X, Qt::ControlModifier);
            else
                chooseFromContextMenu(edit, "edit-cut");
        }
        // All three are read before Save: any change must both enable Save and put the table into
        // Edit.
        enabled = dialog->saveButton->isEnabled();
        state = s.table().state();
        text = edit->text();
        click(dialog->saveButton);
    });
    QCOMPARE(text, city);
    QVERIFY(enabled);
    QCOMPARE(state, TableState::Edit);
    QVERIFY(!leftOpen);
    QCOMPARE(s.messages.texts(), QStringList { "Saved." });
    QCOMPARE(QString::fromStdString(storedRecords().at(0).at("City")), city);
}

void RecordDialogTest::keysThatChangeNothingLeaveSaveDisabled_data()
{
    // Each row is a single key pressed in the postal-code edit while part of its text is selected.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier);
    QTest::newRow("Left") << int(Qt::Key_Left) << int(Qt::NoModifier);
    QTest::newRow("Right") << int(Qt::Key_Right) << int(Qt::NoModifier);
    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier);
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier);
    QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier);
    QTest::newRow("Shift+End") << int(Qt::Key_End) << int(Qt::ShiftModifier);
    QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier);
    QTest::newRow("F12") << int(Qt::Key_F12) << int(Qt::NoModifier);
    QTest::newRow("Shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier);
    QTest::newRow("Insert") << int(Qt::Key_Insert) << int(Qt::NoModifier);
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
}

void RecordDialogTest::keysThatChangeNothingLeaveSaveDisabled()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Session s({ kMeier });
    RecordDialog *dialog = editRecordDialog();
    bool enabled = true, open = false;
    TableState state {};
    QStringList texts;
    whileOpen(dialog, [&] {
        focusInto(fieldEdit(dialog, "Postalcode"));
        // Selects "01" in 10115, so keys that copy, move or select must all leave the text as it
        // is.
        fieldEdit(dialog, "Postalcode")->setSelection(1, 2);
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        enabled = dialog->saveButton->isEnabled();
        open = dialog->isVisible();
        state = s.table().state();
        // All eleven edits are collected in tab order, so a key that changed any field, not only
        // the postal code, is caught.
        for (bound::BoundEdit *edit : fieldControls<bound::BoundEdit>(dialog, "edit"))
            texts.append(edit->text());
    });
    QVERIFY(open);
    QVERIFY(!enabled);
    // Browse, not Edit, so a key that changed nothing must not start an edit of the record.
    QCOMPARE(state, TableState::Browse);
    QCOMPARE(texts,
        (QStringList { "Meier", "Anna", "Hauptstr.", "5", "10115", "Berlin", "", "", "", "", "" }));
    QVERIFY(s.messages.texts().isEmpty());
}

void RecordDialogTest::editDialogOnAnEmptyTableStoresANewRecord()
{
    Session s;
    RecordDialog *dialog = editRecordDialog();
    bool enabledAtOpening = true, enabledAfterTyping = false, openAfterFirstSave = false;
    TableState stateAtOpening {}, stateAfterTyping {};
    const bool leftOpen = whileOpen(dialog, [&] {
        enabledAtOpening = dialog->saveButton->isEnabled();
        stateAtOpening = s.table().state();
        focusInto(fieldEdit(dialog, "City"));
        // With no record in the table, typing in the edit dialog starts an insert, which the state
        // read right after confirms.
        type("Leipzig");
        enabledAfterTyping = dialog->saveButton->isEnabled();
        stateAfterTyping = s.table().state();
        // The first Save is refused for the missing name; the dialog stays open and Leipzig stays
        // pending.
        click(dialog->saveButton);
        openAfterFirstSave = dialog->isVisible();
        focusInto(fieldEdit(dialog, "Name"));
        // Starting at the name, Tab goes through first name, street, number and postal code; the
        // city keeps Leipzig from before the refusal.
        typeInTabOrder({ "Lange", "Frida", "", "", "04109" });
        click(dialog->saveButton);
    });
    QVERIFY(!enabledAtOpening);
    QCOMPARE(stateAtOpening, TableState::Browse);
    QVERIFY(enabledAfterTyping);
    QCOMPARE(stateAfterTyping, TableState::Insert);
    QVERIFY(openAfterFirstSave);
    QVERIFY(!leftOpen);
    QCOMPARE(s.messages.texts(), (QStringList { "You did not enter a name!", "Saved." }));
    QCOMPARE(storedNames(), std::vector<std::string> { "Lange Frida" });
    QCOMPARE(storedRecords().at(0).at("City"), std::string("Leipzig"));
}

// No main window: the dialog saves into the table and data source it was made with.
void RecordDialogTest::newRecordDialogWorksOnTheTableItIsGiven()
{
    // No Session here: the scratch directory and the message hook are set up by hand, and neither
    // the program nor a main window is started.
    ScratchDirectory scratch;
    ScriptedMessages messages;
    ScriptedMessages::Installer installer { messages };
    createAddressTable({ kSchulz });
    // A table of its own, bound to a data source, is what the dialog is given in place of the main
    // window's.
    store::Table table("Table2");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    bound::DataSource source;
    source.setDataSet(&table);
    {
        // The dialog lives in its own block, so it is destroyed before the checks that follow.
        NewRecordDialog dialog(table, &source);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Showing the dialog is enough to put the given table into Insert.
        QCOMPARE(table.state(), TableState::Insert);
        focusInto(fieldEdit(&dialog, "Name"));
        typeInTabOrder({ "Lange", "Frida", "", "", "04109", "Leipzig" });
        click(dialog.saveButton);
        QVERIFY(!dialog.isVisible());
    }
    QCOMPARE(messages.texts(), QStringList { "Saved." });
    QCOMPARE(table.state(), TableState::Browse);
    QCOMPARE(storedNames(), (std::vector<std::string> { "Lange Frida", "Schulz Bernd" }));
    // Detaches the table from the source before both locals are destroyed at the end of the
    // function.
    source.setDataSet(nullptr);
}

// QTEST_MAIN provides main() along with the QApplication the widgets need, and the .moc include
// supplies the meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(RecordDialogTest)
#include "RecordDialogTest.moc"
