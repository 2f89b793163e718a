// The grid, the bound edits, the link labels and Enter as a user meets them: keys that must do
// nothing, widths that must stay, clicks that must open once, composed characters, and reads
// of the grid that fail.
#include "bound/BoundEdit.h"
#include "bound/BoundGrid.h"
#include "bound/BoundText.h"
#include "bound/GridModel.h"
#include "forms/EditRecordDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"
#include "forms/Windows.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/RecordingShell.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

using store::TableState;

namespace {

std::vector<TestRecord> records(int n)
{
    std::vector<TestRecord> r;
    for (int i = 0; i < n; ++i)
        r.push_back({ std::to_string(1000 + i).insert(0, "Name"), "Vorname", "10115",
            i % 2 ? "Berlin" : "Hamburg", {}, {}, {}, {}, {},
            std::to_string(i).insert(0, 1, 'a').append("@x.de"), "www.example.de" });
    return r;
}

// A double click as the window system delivers it: press, release, double-click, release.
void doubleClick(QWidget *w)
{
    // A point just inside the widget's corner, used for every event of the click so that all of
    // them land on the same spot.
    const QPoint at(3, 3);
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    // The double-click event is built and sent by hand so that it arrives between the two
    // releases, in the order the comment above gives.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), QPointF(w->mapToGlobal(at)),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// Delivers text the way an input method hands over a finished composition: one event with a commit
// string and no preedit, instead of key presses.
void commit(QWidget *target, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(target, &event);
}

} // namespace

// QtTest runs each private slot below as a separate test, in the order they are declared.
class KeyboardAndGridTest : public QObject
{
    Q_OBJECT

private slots:
    void typingIntoTheGridMovesNothingAndReadsNothing();
    void tabNeverLeavesAnEmptyGrid();
    void userColumnWidthAndOrderSurviveASearch();
    void altChordsTypeNothingInABoundEdit();
    void undoWithNothingToUndoBeginsNoChange();
    void doubleClickOnTheWebsiteOpensOnce();
    void composedCharactersCountAsTyped();
    void unreadableGridShowsOneErrorAndEmptyCells();
    void aFieldOfTenTakesTenEmojiAndShowsLongerValuesWhole();
};

void KeyboardAndGridTest::typingIntoTheGridMovesNothingAndReadsNothing()
{
    ProgramSession s;
    createAddressTable(records(50));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    grid->setFocus();
    // Take the current row and the count of rows read before typing, so the typing can be shown to
    // change neither.
    const int row = mainWindow()->table().currentRow();
    const int read = grid->gridModel()->rowsRead();
    // "Name1040" is the name of record 40, so a type-ahead search would jump to that row; the grid
    // must stay put and read nothing.
    QTest::keyClicks(grid, "Name1040");
    QTest::keyClick(grid, Qt::Key_Z);
    QCOMPARE(mainWindow()->table().currentRow(), row);
    QCOMPARE(grid->gridModel()->rowsRead(), read);
    // Moving keys still move.
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(mainWindow()->table().currentRow(), row + 1);
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End goes to the last of the 50 records, row 49.
    QCOMPARE(mainWindow()->table().currentRow(), 49);
}

void KeyboardAndGridTest::tabNeverLeavesAnEmptyGrid()
{
    ProgramSession s;
    // No records, so Tab in the grid has no cell to move to; focus must still stay on the grid
    // both ways.
    createAddressTable();
    startProgram();
    // Waiting for activation comes first because focusWidget() reports nothing useful while the
    // window is inactive.
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    grid->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), grid);
}

void KeyboardAndGridTest::userColumnWidthAndOrderSurviveASearch()
{
    ProgramSession s;
    createAddressTable(records(5));
    startProgram();
    QHeaderView *header = inMainWindow<bound::BoundGrid>("grid")->horizontalHeader();
    // User changes: widths on sections 1 and 6, and logical section 4 moved to the first visual
    // place. The search and refresh that follow must keep all three.
    header->resizeSection(1, 222);
    header->resizeSection(6, 33);
    header->moveSection(4, 0);
    QTest::keyClicks(inMainWindow<QLineEdit>("searchCityEdit"), "Ber");
    mainWindow()->table().refresh();
    QCOMPARE(header->sectionSize(1), 222);
    QCOMPARE(header->sectionSize(6), 33);
    QCOMPARE(header->logicalIndex(0), 4);
    // Section 0 was not touched by the user, so it must keep the width it was designed with.
    QCOMPARE(header->sectionSize(0), 47); // a design width stays
}

void KeyboardAndGridTest::altChordsTypeNothingInABoundEdit()
{
    ProgramSession s;
    createAddressTable(records(1));
    startProgram();
    editRecordDialog()->show();
    // Fax is empty in records(1), so any text that shows up here came from the keys.
    bound::BoundEdit *edit = fieldEdit(editRecordDialog(), "Fax");
    edit->setFocus();
    for (Qt::Key key : { Qt::Key_S, Qt::Key_Q, Qt::Key_X })
        QTest::keyClick(edit, key, Qt::AltModifier);
    // Alt chords type nothing: the field stays empty, Save stays disabled and the table stays in
    // Browse.
    QCOMPARE(edit->text(), QString());
    QVERIFY(!editRecordDialog()->saveButton->isEnabled());
    QCOMPARE(mainWindow()->table().state(), TableState::Browse);
    // AltGr characters are characters.
    QTest::sendKeyEvent(
        QTest::Click, edit, Qt::Key_At, QStringLiteral("@"), Qt::GroupSwitchModifier);
    QTest::sendKeyEvent(
        QTest::Click, edit, Qt::Key_unknown, QStringLiteral("€"), Qt::GroupSwitchModifier);
    QCOMPARE(edit->text(), QStringLiteral("@€"));
    QVERIFY(editRecordDialog()->saveButton->isEnabled());
    editRecordDialog()->cancelButton->click();
}

void KeyboardAndGridTest::undoWithNothingToUndoBeginsNoChange()
{
    ProgramSession s;
    createAddressTable(records(1));
    startProgram();
    editRecordDialog()->show();
    bound::BoundEdit *edit = fieldEdit(editRecordDialog(), "Name");
    edit->setFocus();
    // Undo and redo on an unchanged field must not count as an edit.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!editRecordDialog()->saveButton->isEnabled());
    QCOMPARE(mainWindow()->table().state(), TableState::Browse);
    // With a change behind it, undo is a change.
    QTest::keyClick(edit, Qt::Key_X);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("Name1000"));
    editRecordDialog()->cancelButton->click();
}

void KeyboardAndGridTest::doubleClickOnTheWebsiteOpensOnce()
{
    ProgramSession s;
    RecordingShell shell;
    // The installer puts the recording shell in place for this scope, so opened links are recorded
    // instead of launched.
    RecordingShell::Installer shellInstaller(shell);
    createAddressTable(records(1));
    startProgram();
    // Despite its variable name, this control is the Website field.
    bound::BoundText *email = fieldText(mainWindow(), "Website");
    doubleClick(email);
    QCOMPARE(shell.opened().size(), 1);
    // Pressed inside, released outside: nothing.
    QTest::mousePress(email, Qt::LeftButton, {}, QPoint(2, 2));
    // A release outside the widget at (-20,-20) must not open anything, so the count stays at 1.
    QTest::mouseRelease(email, Qt::LeftButton, {}, QPoint(-20, -20));
    QCOMPARE(shell.opened().size(), 1);
    // The count is cleared so that the maker link's double click can also be checked to open
    // exactly once.
    shell.clear();
    doubleClick(inMainWindow<QLabel>("makerLinkLabel"));
    QCOMPARE(shell.opened().size(), 1);
}

void KeyboardAndGridTest::composedCharactersCountAsTyped()
{
    ProgramSession s;
    createAddressTable(records(3));
    startProgram();
    // The city search holds "Ber" before any composed input arrives.
    inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Ber"));
    commit(inMainWindow<QLineEdit>("searchNameEdit"), QStringLiteral("é"));
    // Composed input in the name search clears the city search, just as typing there would.
    QCOMPARE(inMainWindow<QLineEdit>("searchCityEdit")->text(), QString());
    QCOMPARE(inMainWindow<QLineEdit>("searchNameEdit")->text(), QStringLiteral("é"));

    editRecordDialog()->show();
    fieldEdit(editRecordDialog(), "Fax")->setFocus();
    commit(fieldEdit(editRecordDialog(), "Fax"), QStringLiteral("é"));
    QCOMPARE(fieldEdit(editRecordDialog(), "Fax")->text(), QStringLiteral("é"));
    // A composed character counts as an edit, so Save becomes enabled.
    QVERIFY(editRecordDialog()->saveButton->isEnabled());
    editRecordDialog()->cancelButton->click();
}

void KeyboardAndGridTest::unreadableGridShowsOneErrorAndEmptyCells()
{
    ProgramSession s;
    createAddressTable(records(2000));
    createWindows();
    // A short busy timeout makes reads on the locked file fail quickly instead of waiting.
    mainWindow()->table().setBusyTimeout(50);
    mainWindow()->show();
    QApplication::processEvents();
    QVERIFY(mainWindow()->table().active());
    // Another program holds the file locked, so nothing can be read from it.
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open("mvkdata/Kalvo2.db", &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    // Scrolling to record 1500 of 2000 makes the grid need rows it has not read yet, so the
    // painting has to try the locked file.
    grid->recordScrollBar()->setValue(1500);
    grid->viewport()->repaint();
    QModelIndex far = grid->model()->index(grid->gridModel()->rowOfRecord(1500), 1);
    QCOMPARE(grid->model()->data(far, Qt::DisplayRole).toString(), QString());
    QTRY_COMPARE(s.messages.shown().size(), 1);
    // Further repaints hit the same failure; the message count must stay at one.
    for (int i = 0; i < 3; ++i) {
        grid->viewport()->repaint();
        QApplication::processEvents();
    }
    QCOMPARE(s.messages.shown().size(), 1);
    QCOMPARE(s.messages.shown().front().icon, QMessageBox::Critical);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // A refresh reads again.
    mainWindow()->table().refresh();
    grid->recordScrollBar()->setValue(1500);
    far = grid->model()->index(grid->gridModel()->rowOfRecord(1500), 1);
    // Record 1500 is named "Name2500" (1000 + 1500), so this shows the refresh really read the
    // row.
    QCOMPARE(grid->model()->data(far, Qt::DisplayRole).toString(), QStringLiteral("Name2500"));
    stopProgram();
}

void KeyboardAndGridTest::aFieldOfTenTakesTenEmojiAndShowsLongerValuesWhole()
{
    ProgramSession s;
    store::address::Sizes sizes = store::address::kDefaultSizes;
    // Index 8 in the sizes is the Fax field; its size is set to 10.
    sizes[8] = 10; // Fax
    createAddressTable({ { "Meier", "Anna", "10115", "Berlin" } }, sizes);
    startProgram();
    editRecordDialog()->show();
    bound::BoundEdit *fax = fieldEdit(editRecordDialog(), "Fax");
    fax->setFocus();
    const QString emoji = QStringLiteral("😀");
    // Twelve emoji are sent, two more than the field's size.
    for (int i = 0; i < 12; ++i)
        QTest::sendKeyEvent(QTest::Click, fax, Qt::Key_unknown, emoji, Qt::NoModifier);
    // Each 😀 is two UTF-16 units, so the ten kept emoji make 20 QChars. The size of 10 counts
    // characters, not units.
    QCOMPARE(fax->text(), emoji.repeated(10));
    editRecordDialog()->cancelButton->click();
}

// QTEST_MAIN supplies main() with a QApplication. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(KeyboardAndGridTest)
#include "KeyboardAndGridTest.moc"
