#pragma once

#include "bound/FieldLink.h"

#include <QTableView>

#include <optional>
#include <vector>

namespace bound {

class DataSource;
class GridModel;

// Shows every record of the table in the selected order, one row each, and marks the current
// one. It never edits, inserts or appends, and typing in it does nothing (no type-to-find);
// moving in it moves the table's current record. Ctrl+Delete asks before it deletes the current
// record. Widths and the order of columns that the user sets stay while the program runs.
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

    void keyboardSearch(const QString &search) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    struct Column
    {
        int designWidth = -1;
        std::optional<int> userWidth; // dragged by the user
    };
    void saveColumns();
    void restoreColumns();
    void followTable(bool centre);

    FieldLink m_link { this };
    GridModel *m_model = nullptr;
    std::vector<Column> m_columns;
    std::vector<int> m_visualOrder; // logical column at each visual place, kept over resets
    int m_markedRow = -1;
    bool m_following = false;
    bool m_placingColumns = false;
};

} // namespace bound
