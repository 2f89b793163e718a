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
    auto stmt = impl.db.prepare(
        "SELECT " + impl.selectList + " FROM " + impl.sqlTable + " ORDER BY " + orderBy);
    Record record(m_fields.size());
    while (stmt.step()) {
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
        sink(context, record);
    }
}

void Table::forEachRecordStartingWithImpl(
    const std::string &prefix, void (*sink)(void *, const Record &), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    const auto range = impl.index && !impl.index->primary && !prefix.empty()
        ? impl.collator.prefixRange(prefix)
        : std::nullopt;
    const auto startsWith
        = [&](const std::string &text) { return text.compare(0, prefix.size(), prefix) == 0; };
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
        + (range->high.empty() ? "" : " AND " + key + " < ?2") + " ORDER BY " + orderBy);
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

namespace {

// Calls sink(row, values) for every record of the file that order holds, in the order in which
// the records lie in the file: row is its place in order, values[i] the text of the field
// numbered fieldNos[i]. Records that order does not hold are passed over.
void walkInFileOrder(Connection &db, const std::string &sqlTable,
    const std::vector<std::unique_ptr<Field>> &fields, const std::vector<int> &fieldNos,
    const RecordOrder &order, void (*sink)(void *, int, const std::string_view *), void *context)
{
    std::string columns = "rowid";
    for (int no : fieldNos) {
        const Field &f = *fields.at(static_cast<size_t>(no));
        columns += ", ";
        columns
            += f.dataType() == FieldType::AutoInc ? std::string("rowid") : quoted(f.fieldName());
    }

    // The place of each record id in the order. The ids of a table that has lost few records
    // lie close together, so mostly a plain array does.
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    if (!order.empty()) {
        lowest = highest = order[0];
        order.forEach([&](std::int64_t id) {
            lowest = std::min(lowest, id);
            highest = std::max(highest, id);
        });
    }
    // Unsigned: the numbers may lie anywhere in 64 bits.
    const std::uint64_t spread
        = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
    const bool dense = spread < 4 * static_cast<std::uint64_t>(order.size()) + 1024;
    auto offset = [&](std::int64_t id) {
        return static_cast<size_t>(
            static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(lowest));
    };
    std::vector<int> rowOf(dense ? static_cast<size_t>(spread) + 1 : 0, -1);
    std::map<std::int64_t, int> sparseRowOf;
    int row = 0;
    order.forEach([&](std::int64_t id) {
        if (dense)
            rowOf[offset(id)] = row;
        else
            sparseRowOf.emplace(id, row);
        ++row;
    });

    auto stmt = db.prepare("SELECT " + columns + " FROM " + sqlTable);
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        const std::int64_t id = stmt.columnInt(0);
        int at = -1;
        if (dense) {
            if (id >= lowest && id <= highest)
                at = rowOf[offset(id)];
        } else if (auto it = sparseRowOf.find(id); it != sparseRowOf.end()) {
            at = it->second;
        }
        if (at < 0)
            continue;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, at, values.data());
    }
}

} // namespace

void Table::scanRecordsImpl(const std::vector<int> &fieldNos,
    void (*sink)(void *, int, const std::string_view *), void *context)
{
    checkBrowseMode();
    completeOrder(true);
    // Records that another program added since the order was read are not in it.
    walkInFileOrder(m_impl->db, m_impl->sqlTable, m_fields, fieldNos, m_order, sink, context);
}

int Table::scanFileImpl(const std::vector<int> &fieldNos, void (*begin)(void *, int),
    void (*sink)(void *, int, const std::string_view *), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    // The order and the records come from one state of the file, so every record is in it.
    Transaction snapshot(impl.db, Transaction::Kind::Read);
    const RecordOrder order
        = impl.readOrder(impl.index, m_fields, static_cast<size_t>(storedRows()) + 16);
    const int count = static_cast<int>(order.size());
    begin(context, count);
    walkInFileOrder(impl.db, impl.sqlTable, m_fields, fieldNos, order, sink, context);
    snapshot.commit();
    return count;
}

} // namespace store
