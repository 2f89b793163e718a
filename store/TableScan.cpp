#include "store/TableImpl.h"

#include "store/Errors.h"
#include "store/Messages.h"

#include <algorithm>
#include <map>

namespace store {

void Table::forEachRecordImpl(void (*sink)(void *, const Record &), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    std::string orderBy;
    if (impl.index && !impl.index->primary)
        for (int no : impl.index->fields)
            orderBy += keyColumn(m_fields[no]->fieldName()) + ", ";
    orderBy += "rowid";
    auto stmt = impl.db.prepare("SELECT " + impl.selectList + " FROM " + impl.sqlTable
                                + " ORDER BY " + orderBy);
    Record record(m_fields.size());
    while (stmt.step()) {
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
        sink(context, record);
    }
}

void Table::forEachRecordStartingWithImpl(const std::string &prefix,
                                          void (*sink)(void *, const Record &), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    const auto range = impl.index && !impl.index->primary && !prefix.empty()
            ? impl.collator.prefixRange(prefix)
            : std::nullopt;
    const auto startsWith = [&](const std::string &text) {
        return text.compare(0, prefix.size(), prefix) == 0;
    };
    if (!range) {
        const int fieldNo = impl.index && !impl.index->primary ? impl.index->fields[0] : -1;
        forEachRecord([&](const Record &record) {
            if (fieldNo < 0 || startsWith(record[static_cast<size_t>(fieldNo)]))
                sink(context, record);
        });
        return;
    }
    const int fieldNo = impl.index->fields[0];
    std::string orderBy;
    for (int no : impl.index->fields)
        orderBy += keyColumn(m_fields[no]->fieldName()) + ", ";
    orderBy += "rowid";
    const std::string key = keyColumn(m_fields[fieldNo]->fieldName());
    const std::string select = "SELECT " + impl.selectList + " FROM " + impl.sqlTable + " WHERE ";
    // Records whose key another program left empty come first in forEachRecord's order; they
    // are looked at by their text.
    Statement unkeyed = impl.db.prepare(select + key + " IS NULL ORDER BY " + orderBy);
    Statement keyed = impl.db.prepare(select + key + " >= ?1"
                                      + (range->high.empty() ? "" : " AND " + key + " < ?2")
                                      + " ORDER BY " + orderBy);
    keyed.bindBlob(1, range->low);
    if (!range->high.empty())
        keyed.bindBlob(2, range->high);
    Record record(m_fields.size());
    for (Statement *stmt : { &unkeyed, &keyed }) {
        while (stmt->step()) {
            for (size_t i = 0; i < record.size(); ++i)
                record[i] = stmt->columnText(static_cast<int>(i));
            if (startsWith(record[static_cast<size_t>(fieldNo)]))
                sink(context, record);
        }
    }
}

void Table::scanRecordsImpl(const std::vector<int> &fieldNos,
                            void (*sink)(void *, int, const std::string_view *), void *context)
{
    checkBrowseMode();
    completeOrder(true);
    Impl &impl = *m_impl;
    std::string columns = "rowid";
    for (int no : fieldNos) {
        const Field &f = *m_fields.at(static_cast<size_t>(no));
        columns += ", ";
        columns += f.dataType() == FieldType::AutoInc ? std::string("rowid") : quoted(f.fieldName());
    }

    // The place of each record id in the selected order. The ids of a table that has lost few
    // records lie close together, so mostly a plain array does.
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    if (!m_order.empty()) {
        const auto [lo, hi] = std::minmax_element(m_order.begin(), m_order.end());
        lowest = *lo;
        highest = *hi;
    }
    const auto span = static_cast<std::uint64_t>(highest - lowest + 1);
    const bool dense = span <= 4 * static_cast<std::uint64_t>(m_order.size()) + 1024;
    std::vector<int> rowOf(dense ? static_cast<size_t>(span) : 0, -1);
    std::map<std::int64_t, int> sparseRowOf;
    for (size_t row = 0; row < m_order.size(); ++row) {
        if (dense)
            rowOf[static_cast<size_t>(m_order[row] - lowest)] = static_cast<int>(row);
        else
            sparseRowOf.emplace(m_order[row], static_cast<int>(row));
    }

    auto stmt = impl.db.prepare("SELECT " + columns + " FROM " + impl.sqlTable);
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        const std::int64_t id = stmt.columnInt(0);
        int row = -1;
        if (dense) {
            if (id >= lowest && id <= highest)
                row = rowOf[static_cast<size_t>(id - lowest)];
        } else if (auto it = sparseRowOf.find(id); it != sparseRowOf.end()) {
            row = it->second;
        }
        if (row < 0)
            continue;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, row, values.data());
    }
}

int Table::scanFileImpl(const std::vector<int> &fieldNos, void (*begin)(void *, int),
                        void (*sink)(void *, int, const std::string_view *), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    std::string columns = "rowid";
    for (int no : fieldNos) {
        const Field &f = *m_fields.at(static_cast<size_t>(no));
        columns += ", ";
        columns += f.dataType() == FieldType::AutoInc ? std::string("rowid") : quoted(f.fieldName());
    }

    Transaction snapshot(impl.db, Transaction::Kind::Read);
    const std::vector<std::int64_t> order = impl.readOrder(impl.index, m_fields, static_cast<size_t>(storedRows()) + 16);

    // The place of each record id in that order, as in scanRecords.
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    if (!order.empty()) {
        const auto [lo, hi] = std::minmax_element(order.begin(), order.end());
        lowest = *lo;
        highest = *hi;
    }
    const auto span = static_cast<std::uint64_t>(highest - lowest + 1);
    const bool dense = span <= 4 * static_cast<std::uint64_t>(order.size()) + 1024;
    std::vector<int> rowOf(dense ? static_cast<size_t>(span) : 0, -1);
    std::map<std::int64_t, int> sparseRowOf;
    for (size_t row = 0; row < order.size(); ++row) {
        if (dense)
            rowOf[static_cast<size_t>(order[row] - lowest)] = static_cast<int>(row);
        else
            sparseRowOf.emplace(order[row], static_cast<int>(row));
    }

    const int count = static_cast<int>(order.size());
    begin(context, count);
    auto stmt = impl.db.prepare("SELECT " + columns + " FROM " + impl.sqlTable);
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        const std::int64_t id = stmt.columnInt(0);
        int row = -1;
        if (dense) {
            if (id >= lowest && id <= highest)
                row = rowOf[static_cast<size_t>(id - lowest)];
        } else if (auto it = sparseRowOf.find(id); it != sparseRowOf.end()) {
            row = it->second;
        }
        if (row < 0)
            continue; // cannot happen inside one read transaction; kept as a guard
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, row, values.data());
    }
    snapshot.commit();
    return count;
}

} // namespace store
