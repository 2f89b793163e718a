#include "table/TableImpl.h"

#include "datafile/Errors.h"
#include "datafile/Messages.h"
#include "table/RecordPlaces.h"

#include <algorithm>

namespace store {

void Table::forEachRecordImpl(void (*sink)(void *, const Record &), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    const std::string orderBy = impl.file.orderBy(impl.index);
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
    const std::string orderBy = impl.file.orderBy(impl.index);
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
void walkInFileOrder(Connection &db, const DataFile &file, const std::vector<int> &fieldNos,
    const RecordOrder &order, void (*sink)(void *, int, const std::string_view *), void *context)
{
    std::string columns = "rowid";
    for (int no : fieldNos)
        columns += ", " + file.valueColumn(no);

    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    if (!order.empty()) {
        lowest = highest = order[0];
        order.forEach([&](std::int64_t id) {
            lowest = std::min(lowest, id);
            highest = std::max(highest, id);
        });
    }
    RecordPlaces placeOf(lowest, highest, order.size());
    std::uint32_t row = 0;
    order.forEach([&](std::int64_t id) { placeOf.set(id, row++); });
    placeOf.finish();

    auto stmt = db.prepare("SELECT " + columns + " FROM " + file.sqlTable());
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        const std::uint32_t at = placeOf(stmt.columnInt(0));
        if (at == RecordPlaces::kNone)
            continue;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, static_cast<int>(at), values.data());
    }
}

} // namespace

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
    walkInFileOrder(impl.db, impl.file, fieldNos, order, sink, context);
    snapshot.commit();
    return count;
}

} // namespace store
