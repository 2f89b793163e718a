#pragma once

#include <QTableView>

namespace bound {

class DataSource;
class GridModel;

// Shows every record of the table in the selected order, one row each, and marks the current
// one. It never edits, inserts or appends; moving in it moves the table's current record.
// Ctrl+Delete asks before it deletes the current record.
class BoundGrid : public QTableView
{
    Q_OBJECT
public:
    explicit BoundGrid(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }

    // A column for the field; width -1 takes the field's default width.
    void addColumn(const QString &fieldName, int width = -1);
    // The width a column of default width has: the field size in "0" digits of the grid's font
    // plus 4 pixels, at least its title plus 4 pixels.
    int defaultColumnWidth(const QString &fieldName) const;

    GridModel *gridModel() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void applyWidths();
    void followTable(bool centre);

    DataSource *m_source = nullptr;
    GridModel *m_model = nullptr;
    std::vector<int> m_widths;
    int m_markedRow = -1;
    bool m_following = false;
};

} // namespace bound
