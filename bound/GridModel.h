#pragma once

#include "bound/FieldLink.h"
#include "table/Table.h"

#include <QAbstractTableModel>
#include <QFont>

#include <algorithm>
#include <list>
#include <unordered_map>

namespace bound {

class DataSource;

// A window onto the table's rows: model row r is the record at position top() + r of the selected
// order, and the model has at most windowRows() rows, about the rows on screen, however large
// the table (a view keeps state for every row of its model and walks it on every reset). Records
// are read by position as the view asks for them, so only the rows on screen are ever read; a
// few hundred recent ones are kept, over moves of the window too.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit GridModel(QObject *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }

    // Columns by field name, shown in the order added; the title is the field name.
    void addColumn(const QString &fieldName);
    const QString &columnField(int column) const { return m_columns.at(column); }

    // All rows of the table's selected order (a new record being entered included).
    int recordCount() const { return m_rows; }
    int top() const { return m_top; }
    int windowRows() const { return m_windowRows; }
    // Shows the records from position top on, at most rows of them.
    void setWindow(int top, int rows);
    // The model row of the record at that position, or -1 when it lies outside the window.
    int rowOfRecord(int position) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // How many records were read from the table since the last reset (for tests and benchmarks).
    int rowsRead() const { return m_rowsRead; }

signals:
    // The indicator column (the vertical header's texts) changed for rows first to last. Not
    // headerDataChanged: an item view lays itself out anew at each of those (its scroll bars
    // and column titles repainted whole), where only these rows of the header need painting.
    void markersChanged(int first, int last);

private:
    void reset();
    // The record at position r of the order, or nullptr when it cannot be read.
    const store::Record *row(int r) const;
    int shownRows() const { return std::clamp(m_rows - m_top, 0, m_windowRows); }
    int fieldNo(int column) const;

    FieldLink m_link { this };
    std::vector<QString> m_columns;
    std::vector<int> m_fieldNos; // resolved when the table opens
    mutable std::unordered_map<int, std::pair<store::Record, std::list<int>::iterator>> m_cache;
    mutable std::list<int> m_recent;
    mutable int m_rowsRead = 0;
    // A read failed since the last reset: rows not yet read are shown empty until the next one.
    mutable bool m_readFailed = false;
    int m_rows = 0;
    int m_top = 0;
    int m_windowRows = 1;
};

} // namespace bound
