#pragma once

#include "bound/FieldLink.h"

#include <QTableView>
#include <QTimer>

class QScrollBar;

#include <optional>
#include <vector>

namespace bound {

class DataSource;
class GridModel;

// Shows every record of the table in the selected order, one row each, and marks the current
// one. Its model holds only the rows on screen (see GridModel); the grid's own scroll bar
// stands for all records, and moving past the rows on screen moves the model's window. It never
// edits, inserts or appends, and typing in it does nothing (no type-to-find); moving in it moves
// the table's current record. Ctrl+Delete asks before it deletes the current record. Widths and the
// order of columns that the user sets stay while the program runs.
class BoundGrid : public QTableView
{
    Q_OBJECT
public:
    explicit BoundGrid(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }

    // A column for the field; width -1 takes the field's default width.
    void addColumn(const QString &fieldName, int width = -1);
    // The width a column of default width has: the field size in "0" digits of the grid's font
    // plus 4 pixels, at least its title plus 4 pixels.
    int defaultColumnWidth(const QString &fieldName) const;

    GridModel *gridModel() const { return m_model; }

    // The vertical scroll bar: one step a record, its range all records of the table.
    QScrollBar *recordScrollBar() const { return m_recordBar; }

    void keyboardSearch(const QString &search) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    struct Column
    {
        int designWidth = -1;
        std::optional<int> userWidth; // dragged by the user
    };
    // The parts of the constructor: the record scroll bar in the place of the view's own, the
    // view's look, the columns kept across a reset of the model, the order taken over once read.
    void createRecordBar();
    void setUpView();
    void followModel();
    void watchReadOrder();
    void saveColumns();
    void restoreColumns();
    void followTable(bool centre);
    // Rows that fit whole on screen (at least one).
    int pageRows() const;
    // Rows on screen, the one cut off at the bottom included.
    int screenRows() const;
    // The first record shown when the record at position is brought on screen.
    int topShowing(int position, bool centre) const;
    // Shows the records from top on (kept within the table) and marks the current one.
    void placeWindow(int top);
    void markCurrent();
    // Paints the indicator column's rows first to last again.
    void repaintMarkers(int first, int last);
    void goToRecord(int position, int column);

    FieldLink m_link { this };
    GridModel *m_model = nullptr;
    std::vector<Column> m_columns;
    std::vector<int> m_visualOrder; // logical column at each visual place, kept over resets
    QScrollBar *m_recordBar = nullptr;
    int m_column = 0; // of the current cell, also while the current record is off screen
    bool m_following = false;
    bool m_placingBar = false;
    bool m_placingColumns = false;
    QTimer m_orderWatch;
};

} // namespace bound
