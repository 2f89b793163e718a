// The grid over more records than fit on screen: its model holds only the rows on screen, while
// keys, the scroll bar, the wheel, clicks, searches and posts reach the right records of the
// whole table and the current one stays marked.
#include "bound/BoundGrid.h"
#include "bound/GridModel.h"
#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "support/FormsFixture.h"
#include "tests/support/ReaderGate.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <sqlite3.h>

namespace {

std::vector<TestRecord> records(int n)
{
    std::vector<TestRecord> r;
    for (int i = 0; i < n; ++i)
        r.push_back({ std::to_string(10000 + i).insert(0, "Name"), "Vorname" });
    return r;
}

const int kPage = 100000; // in "moved": a page down (or up, negative)

QString nameAt(int position)
{
    return QStringLiteral("Name%1").arg(10000 + position);
}

// The Name of the record at that position, as the table holds it.
QString storedName(int position)
{
    store::Table &table = mainWindow()->table();
    return QString::fromStdString(
        table.recordAt(position)[static_cast<size_t>(table.fieldByName("Name").fieldNo())]);
}

int nameColumn(bound::BoundGrid *grid)
{
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Name"))
            return c;
    return -1;
}

// The grid shows the table's current record in a selected row of its own, with the marker,
// inside the part the scroll bar says is on screen; no other row carries the marker.
void checkCurrentMarked(bound::BoundGrid *grid)
{
    const int position = mainWindow()->table().currentRow();
    QVERIFY(position >= 0);
    const QModelIndex current = grid->currentIndex();
    QVERIFY(current.isValid());
    QCOMPARE(grid->model()->index(current.row(), nameColumn(grid)).data().toString(),
        storedName(position));
    QVERIFY(grid->selectionModel()->isRowSelected(current.row(), {}));
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        QCOMPARE(grid->model()->headerData(row, Qt::Vertical).toString().isEmpty(),
            row != current.row());
    QScrollBar *bar = grid->recordScrollBar();
    QVERIFY2(position >= bar->value() && position < bar->value() + bar->pageStep(),
        qPrintable(QStringLiteral("record %1 off the rows %2 to %3")
                       .arg(position)
                       .arg(bar->value())
                       .arg(bar->value() + bar->pageStep() - 1)));
    // What is on screen is what the scroll bar says.
    QCOMPARE(grid->model()->index(0, nameColumn(grid)).data().toString(), storedName(bar->value()));
}

void checkRange(bound::BoundGrid *grid, int records)
{
    QScrollBar *bar = grid->recordScrollBar();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum() + bar->pageStep(), records);
}

} // namespace

class GridWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void aLargeTableKeepsTheModelSmall();
    void keysAcrossTheEdgeOfTheScreenReachTheRightRecord_data();
    void keysAcrossTheEdgeOfTheScreenReachTheRightRecord();
    void scrollingLeavesTheCurrentRecordAndFindsItAgain();
    void clicksAfterAScrollPickTheRecordShown();
    void aSearchFarAwayShowsAndMarksTheFoundRecord();
    void theScrollBarFollowsPostsAndDeletes();
    void aSearchWhileTheOrdersAreReadKeepsItsRowsOnScreenWhenTheOrderIsIn();
};

void GridWindowTest::aLargeTableKeepsTheModelSmall()
{
    ProgramSession s;
    createAddressTable(records(2000));
    // The order is read in part only at first: the scroll bar counts every record even so.
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    checkRange(grid, 2000);
    QVERIFY(grid->recordScrollBar()->isVisible());
    const int rows = grid->recordScrollBar()->pageStep();
    QVERIFY(rows >= 3);
    QCOMPARE(grid->model()->rowCount(), rows + 1); // the row cut off at the bottom too
    QVERIFY(grid->verticalHeader()->count() <= 100);
    QVERIFY2(grid->gridModel()->rowsRead() <= 2 * (rows + 1),
        qPrintable(QString::number(grid->gridModel()->rowsRead())));
    checkCurrentMarked(grid);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(mainWindow()->table().currentRow(), 1999);
    checkCurrentMarked(grid);
    QCOMPARE(grid->model()->rowCount(), rows);
    QVERIFY(grid->verticalHeader()->count() <= 100);
    QVERIFY2(grid->gridModel()->rowsRead() <= 4 * (rows + 1),
        qPrintable(QString::number(grid->gridModel()->rowsRead())));
    QTRY_VERIFY(!mainWindow()->table().readingAhead());
    checkRange(grid, 2000);
    stopProgram();
}

// From a record at the top or at the bottom of the screen, a key that leaves the screen.
void GridWindowTest::keysAcrossTheEdgeOfTheScreenReachTheRightRecord_data()
{
    QTest::addColumn<bool>("atBottom"); // start on the last whole row of the screen, else the top
    QTest::addColumn<int>("top"); // first record on screen at the start
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("column"); // of the current cell at the start; -1: the last
    QTest::addColumn<int>("moved"); // records moved; a page is the rows on screen
    const int page = kPage;
    QTest::newRow("down off the bottom") << true << 100 << int(Qt::Key_Down) << 0 << 1 << 1;
    QTest::newRow("up off the top") << false << 100 << int(Qt::Key_Up) << 0 << 1 << -1;
    QTest::newRow("up at the first record") << false << 0 << int(Qt::Key_Up) << 0 << 1 << 0;
    QTest::newRow("page down") << true << 100 << int(Qt::Key_PageDown) << 0 << 1 << page;
    QTest::newRow("page up") << false << 100 << int(Qt::Key_PageUp) << 0 << 1 << -page;
    QTest::newRow("tab from the last column") << true << 100 << int(Qt::Key_Tab) << 0 << -1 << 1;
    QTest::newRow("backtab from the first column")
        << false << 100 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 0 << -1;
    QTest::newRow("ctrl+end") << false << 0 << int(Qt::Key_End) << int(Qt::ControlModifier) << 1
                              << 299;
    QTest::newRow("ctrl+home") << true << 200 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 1
                               << -1000;
    QTest::newRow("end from a record off screen")
        << false << 100 << int(Qt::Key_End) << 0 << 1 << 0;
}

void GridWindowTest::keysAcrossTheEdgeOfTheScreenReachTheRightRecord()
{
    QFETCH(bool, atBottom);
    QFETCH(int, top);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, column);
    QFETCH(int, moved);
    const int page = kPage;
    ProgramSession s;
    createAddressTable(records(300));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    const int rows = bar->pageStep();
    grid->setFocus();
    const int columns = grid->model()->columnCount();
    const int startColumn = column < 0 ? columns - 1 : column;
    const int start = atBottom ? top + rows - 1 : top;
    bar->setValue(top);
    const QModelIndex cell = grid->model()->index(start - top, startColumn);
    QCOMPARE(cell.siblingAtColumn(nameColumn(grid)).data().toString(), nameAt(start));
    grid->setCurrentIndex(cell);
    QCOMPARE(mainWindow()->table().currentRow(), start);
    QCOMPARE(bar->value(), top);
    if (QByteArray(QTest::currentDataTag()).startsWith("end from")) {
        // The current record scrolled off screen: End comes back to it, in the last column.
        bar->setValue(top + 3 * rows);
        QVERIFY(!grid->currentIndex().isValid());
    }
    QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (moved == page || moved == -page) {
        // A page is the rows on screen, with or without the one cut off at the bottom.
        const int distance = std::abs(mainWindow()->table().currentRow() - start);
        QVERIFY2(distance == bar->pageStep() || distance == bar->pageStep() + 1,
            qPrintable(QString::number(distance)));
        QCOMPARE(mainWindow()->table().currentRow() > start, moved > 0);
    } else {
        QCOMPARE(mainWindow()->table().currentRow(), std::clamp(start + moved, 0, 299));
    }
    checkCurrentMarked(grid);
    QCOMPARE(grid->model()->rowCount(), rows + (bar->value() + rows < 300 ? 1 : 0));
    if (key == Qt::Key_Tab)
        QCOMPARE(grid->currentIndex().column(), 0);
    else if (key == Qt::Key_Backtab || key == Qt::Key_End)
        QCOMPARE(grid->currentIndex().column(), columns - 1);
    else if (key == Qt::Key_Home)
        QCOMPARE(grid->currentIndex().column(), 0);
    else
        QCOMPARE(grid->currentIndex().column(), startColumn);
    stopProgram();
}

void GridWindowTest::scrollingLeavesTheCurrentRecordAndFindsItAgain()
{
    ProgramSession s;
    createAddressTable(records(300));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    mainWindow()->table().moveTo(5);
    checkCurrentMarked(grid);
    // The scroll bar dragged away: the record stays current, nothing on screen is marked.
    bar->setValue(150);
    QCOMPARE(mainWindow()->table().currentRow(), 5);
    QCOMPARE(grid->model()->index(0, nameColumn(grid)).data().toString(), nameAt(150));
    QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        QVERIFY(grid->model()->headerData(row, Qt::Vertical).toString().isEmpty());
    // The wheel scrolls the records, as the scroll bar does, and moves nothing.
    QWheelEvent wheel(QPointF(20, 20), grid->viewport()->mapToGlobal(QPointF(20, 20)), {},
        QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    QCOMPARE(bar->value(), 150 + QApplication::wheelScrollLines());
    QCOMPARE(mainWindow()->table().currentRow(), 5);
    // Back to where it is: marked again.
    bar->setValue(3);
    checkCurrentMarked(grid);
    // The navigator moves it far away: the grid follows.
    mainWindow()->table().moveTo(250);
    checkCurrentMarked(grid);
    stopProgram();
}

void GridWindowTest::clicksAfterAScrollPickTheRecordShown()
{
    ProgramSession s;
    createAddressTable(records(300));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    bar->setValue(200);
    const QModelIndex cell = grid->model()->index(2, nameColumn(grid));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    QCOMPARE(mainWindow()->table().currentRow(), 202);
    checkCurrentMarked(grid);
    QCOMPARE(bar->value(), 200);
    // Another cell of that row keeps the record and takes the column.
    QTest::mouseClick(
        grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell.siblingAtColumn(0)).center());
    QCOMPARE(mainWindow()->table().currentRow(), 202);
    checkCurrentMarked(grid);
    QCOMPARE(grid->currentIndex().column(), 0);
    stopProgram();
}

void GridWindowTest::aSearchFarAwayShowsAndMarksTheFoundRecord()
{
    ProgramSession s;
    createAddressTable(records(2000));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    inMainWindow<QLineEdit>("searchNameEdit")->setFocus();
    QTest::keyClicks(inMainWindow<QLineEdit>("searchNameEdit"), QStringLiteral("Name1150"));
    QCOMPARE(mainWindow()->table().currentRow(), 1500);
    checkCurrentMarked(grid);
    // In the middle of the screen.
    QCOMPARE(bar->value(), 1500 - bar->pageStep() / 2);
    QVERIFY(grid->model()->rowCount() <= bar->pageStep() + 1);
    stopProgram();
}

void GridWindowTest::theScrollBarFollowsPostsAndDeletes()
{
    {
        ProgramSession s;
        createAddressTable(records(3));
        startProgram();
        // Every record fits: no scroll bar, as for any table view.
        QVERIFY(!inMainWindow<bound::BoundGrid>("grid")->recordScrollBar()->isVisible());
        QCOMPARE(inMainWindow<bound::BoundGrid>("grid")->model()->rowCount(), 3);
        stopProgram();
    }
    ProgramSession s;
    createAddressTable(records(100));
    startProgram();
    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    QVERIFY(bar->isVisible());
    checkRange(grid, 100);
    store::Table &table = mainWindow()->table();
    table.append();
    checkRange(grid, 101); // the new record is a row of its own while it is entered
    table.fieldByName("Name").setAsString("Zzz");
    table.fieldByName("Firstname").setAsString("Eva");
    table.fieldByName("Postalcode").setAsString("01067");
    table.fieldByName("City").setAsString("Dresden");
    table.post();
    checkRange(grid, 101);
    QCOMPARE(table.currentRow(), 100);
    QCOMPARE(grid->currentIndex().siblingAtColumn(nameColumn(grid)).data().toString(),
        QStringLiteral("Zzz"));
    QCOMPARE(bar->value(), bar->maximum());
    table.moveTo(50);
    table.deleteRecord();
    table.deleteRecord();
    checkRange(grid, 99);
    checkCurrentMarked(grid);
    // Deleting from the end pulls the screen back with it.
    table.last();
    table.deleteRecord();
    checkRange(grid, 98);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(grid->model()->rowCount(), bar->pageStep());
    stopProgram();
}

// The names on screen, top to bottom.
QStringList namesShown(bound::BoundGrid *grid)
{
    QStringList names;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        names << grid->model()->index(row, nameColumn(grid)).data().toString();
    return names;
}

// A search typed while the orders are still being read is answered at once from the index: the
// record found is shown and marked, the scroll bar at an estimated place; when the order comes
// in, the same records stay on the same rows of the screen and only the scroll bar moves to their
// true place.
void GridWindowTest::aSearchWhileTheOrdersAreReadKeepsItsRowsOnScreenWhenTheOrderIsIn()
{
    ProgramSession s;
    createAddressTable();
    // Added as another program adds them: 5,000 records and one with a number far off, which
    // makes the estimate from an even sample of the numbers far off as well.
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(store::address::kDataFile, &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other,
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                 "SELECT printf('Name%05d', i), 'Vorname', '10115', 'Berlin' FROM n;"
                 "INSERT INTO Kalvo2 (Number, Name, Firstname, Postalcode, City) "
                 "VALUES (1000000000, 'Zyx', 'Max', '10115', 'Berlin');",
                 nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(other);
    ReaderGate gate(store::address::kIndexNameFirstname, ReaderGate::Before);
    gate.openWhenWaitedFor = true;
    struct Stop
    {
        ~Stop() { stopProgram(); }
    } stop; // before the gate goes
    createWindows();
    store::Table &table = mainWindow()->table();
    table.setOrderReadHooks(&gate);
    table.setRowsReadAtOpen(64); // a seek counts up to 128 records on either side
    mainWindow()->show();
    QTRY_VERIFY(table.readingAhead());
    QVERIFY(gate.awaitHeld());

    bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
    QScrollBar *bar = grid->recordScrollBar();
    inMainWindow<QLineEdit>("searchNameEdit")->setFocus();
    QTest::keyClicks(inMainWindow<QLineEdit>("searchNameEdit"), QStringLiteral("Name025"));
    QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Name02500"));
    QVERIFY(table.rowsEstimated());
    checkCurrentMarked(grid);
    const int estimated = table.currentRow();
    QVERIFY(estimated != 2500); // what the fixture is for
    const int screenRow = grid->gridModel()->rowOfRecord(estimated);
    const QStringList shown = namesShown(grid);
    QCOMPARE(shown.at(screenRow), QStringLiteral("Name02500"));
    QCOMPARE(gate.waitedFor(), std::vector<std::string> {});

    gate.release();
    QTRY_VERIFY(!table.rowsEstimated()); // the grid takes the order over once it is read
    QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Name02500"));
    QCOMPARE(table.currentRow(), 2500);
    QCOMPARE(grid->gridModel()->rowOfRecord(2500), screenRow);
    QCOMPARE(namesShown(grid), shown);
    QCOMPARE(bar->value(), 2500 - screenRow);
    checkRange(grid, 5001);
    checkCurrentMarked(grid);
    // From here on as after any start: the next record is the next one in the whole order.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(fieldOfCurrent("Name"), QStringLiteral("Name02501"));
    QCOMPARE(table.currentRow(), 2501);
    QCOMPARE(gate.waitedFor(), std::vector<std::string> {});
}

QTEST_MAIN(GridWindowTest)
#include "GridWindowTest.moc"
