/*
 * A model over a sliding window of the source's rows, reading records by position through a
 * least-recently-used cache. reset re-reads the row count and field numbers and empties the cache.
 * setWindow moves the window, adding or removing rows only at its end. data reads the live field
 * for a record being edited and otherwise the cached record from row.
 */
#include "bound/GridModel.h"

#include "bound/DataSource.h"

#include <algorithm>

namespace bound {

namespace {
// The cache limit: when full, row drops the least recently used record before adding one.
const size_t kCachedRows = 512;
}

GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) { }

void GridModel::setDataSource(DataSource *source)
{
    SourceEvents events;
    events.dataSetChanged = [this] { reset(); };
    events.stateChanged = [this] {
        store::Table *table = m_link.dataSource()->dataSet();
        // A changed row count needs a full reset. With the same count only the current row's
        // marker may change, so only that header row is repainted.
        if (!table || table->rowCount() != m_rows)
            reset();
        else if (const int shown = rowOfRecord(table->currentRow()); shown >= 0)
            emit markersChanged(shown, shown);
    };
    events.fieldChanged = [this](int) {
        store::Table *table = m_link.dataSource()->dataSet();
        if (!table)
            return;
        const int current = table->currentRow();
        if (current < 0)
            return;
        // The cached copy is removed from both the map and the recency list, so the next read
        // fetches the record anew.
        auto it = m_cache.find(current);
        if (it != m_cache.end()) {
            m_recent.erase(it->second.second);
            m_cache.erase(it);
        }
        if (const int shown = rowOfRecord(current); shown >= 0)
            emit dataChanged(index(shown, 0), index(shown, columnCount() - 1));
    };
    m_link.setDataSource(source, events);
    reset();
}

void GridModel::addColumn(const QString &fieldName)
{
    beginResetModel();
    m_columns.push_back(fieldName);
    m_fieldNos.push_back(-1);
    endResetModel();
    // reset() resolves the new column's field number.
    reset();
}

void GridModel::reset()
{
    beginResetModel();
    m_cache.clear();
    m_recent.clear();
    m_rowsRead = 0;
    m_readFailed = false;
    store::Table *table = m_link.activeTable();
    // Cleared before the guarded read, so a failing table leaves an empty model.
    m_rows = 0;
    std::fill(m_fieldNos.begin(), m_fieldNos.end(), -1);
    readGuarded([&] {
        m_rows = table ? table->rowCount() : 0;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            store::Field *field = table ? table->findField(m_columns[i].toStdString()) : nullptr;
            m_fieldNos[i] = field ? field->fieldNo() : -1;
        }
    });
    endResetModel();
}

void GridModel::setWindow(int top, int rows)
{
    top = std::max(top, 0);
    rows = std::max(rows, 1);
    if (top == m_top && rows == m_windowRows)
        return;
    const int before = shownRows();
    // The old count uses the old top. With 100 rows, going from top 0 and 10 rows to top 95 gives
    // before 10 and after 5, so model rows 5 to 9 are removed.
    const int after = std::clamp(m_rows - top, 0, rows);
    // Rows come and go at the end only, so the rows that stay keep their model indexes.
    if (after > before)
        beginInsertRows({}, before, after - 1);
    else if (after < before)
        beginRemoveRows({}, after, before - 1);
    const bool moved = top != m_top;
    m_top = top;
    m_windowRows = rows;
    if (after > before)
        endInsertRows();
    else if (after < before)
        endRemoveRows();
    // The rows that stay keep their indexes but now hold other records, so their cells and markers
    // are repainted.
    if (moved && after > 0) {
        emit dataChanged(index(0, 0), index(after - 1, std::max(0, columnCount() - 1)));
        emit markersChanged(0, after - 1);
    }
}

int GridModel::rowOfRecord(int position) const
{
    // With top 50 and 20 rows shown, position 57 maps to row 7, and position 70 maps to -1.
    return position >= m_top && position - m_top < shownRows() ? position - m_top : -1;
}

int GridModel::fieldNo(int column) const
{
    return column >= 0 && column < static_cast<int>(m_fieldNos.size())
        ? m_fieldNos[static_cast<size_t>(column)]
        : -1;
}

const store::Record *GridModel::row(int r) const
{
    auto it = m_cache.find(r);
    if (it != m_cache.end()) {
        // splice moves the entry to the front and keeps the iterator stored in the map valid.
        m_recent.splice(m_recent.begin(), m_recent, it->second.second);
        return &it->second.first;
    }
    // After one failure nothing more is read until the next reset: one error box, not one per
    // cell, and no wait on a locked file for every row of the screen.
    if (m_readFailed)
        return nullptr;
    store::Record record;
    if (!readGuarded([&] { record = m_link.dataSource()->dataSet()->recordAt(r); })) {
        m_readFailed = true;
        return nullptr;
    }
    if (m_cache.size() >= kCachedRows) {
        m_cache.erase(m_recent.back());
        m_recent.pop_back();
    }
    ++m_rowsRead;
    m_recent.push_front(r);
    // unordered_map elements keep their address across inserts, so the pointer holds until this
    // row is evicted or the cache cleared.
    auto &entry = m_cache[r];
    entry.first = std::move(record);
    entry.second = m_recent.begin();
    return &entry.first;
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : shownRows();
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shownRows())
        return {};
    const int position = m_top + index.row();
    const int no = fieldNo(index.column());
    if (no < 0)
        return {};
    store::Table *table = m_link.dataSource()->dataSet();
    // The current record may hold changes not yet posted; show those.
    if (position == table->currentRow() && m_link.dataSource()->editing()) {
        QString value;
        readGuarded([&] { value = QString::fromStdString(table->field(no).asString()); });
        return value;
    }
    const store::Record *record = row(position);
    // A record with fewer values than the field number shows an empty cell.
    return record && no < static_cast<int>(record->size())
        ? QString::fromStdString((*record)[static_cast<size_t>(no)])
        : QString();
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < static_cast<int>(m_columns.size())
            ? QVariant(m_columns[static_cast<size_t>(section)])
            : QVariant();
    // The indicator column marks the current record and what is being done to it.
    store::Table *table = m_link.dataSource() ? m_link.dataSource()->dataSet() : nullptr;
    // Rows outside the window and any record but the current one get an empty marker.
    if (!table || section < 0 || section >= shownRows() || m_top + section != table->currentRow())
        return QString();
    switch (table->state()) {
    case store::TableState::Edit:
        return QStringLiteral("I");
    case store::TableState::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace bound
