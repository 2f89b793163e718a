#include "exchange/Importer.h"

#include "datafile/AddressTable.h"
#include "datafile/Errors.h"
#include "exchange/ImportRules.h"
#include "table/RecordBatch.h"
#include "table/Table.h"

#include <algorithm>
#include <vector>

namespace exchange {

namespace {

constexpr int kRecordsBetweenProgress = 4096;

// The numbers of records by the hash of their fields; a hash may stand for several records.
// Open addressing in one array: a million records cost no allocation each.
class RecordsByHash
{
public:
    void add(std::uint64_t hash, std::int64_t number)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        place(hash, number);
    }

    // Calls found(number) for each record of that hash until it returns true; whether one did.
    template<typename Found> bool any(std::uint64_t hash, Found &&found) const
    {
        if (m_slots.empty())
            return false;
        for (std::size_t at = hash & (m_slots.size() - 1);; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot &slot = m_slots[at];
            if (slot.number == 0)
                return false;
            if (slot.hash == hash && found(slot.number))
                return true;
        }
    }

private:
    // Record numbers start at 1, so 0 marks a free slot.
    struct Slot
    {
        std::uint64_t hash = 0;
        std::int64_t number = 0;
    };

    void place(std::uint64_t hash, std::int64_t number)
    {
        std::size_t at = hash & (m_slots.size() - 1);
        while (m_slots[at].number != 0)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = { hash, number };
        ++m_used;
    }

    void grow()
    {
        std::vector<Slot> old(std::max<std::size_t>(m_slots.size() * 2, 1024));
        old.swap(m_slots);
        m_used = 0;
        for (const Slot &slot : old)
            if (slot.number != 0)
                place(slot.hash, slot.number);
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// Where each of the eleven fields stands among the table's text fields, and what it may hold.
class Columns
{
public:
    explicit Columns(const store::RecordBatch &batch)
    {
        const std::vector<std::string> &names = batch.fieldNames();
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            std::size_t at = 0;
            while (at < names.size() && names[at] != store::address::kTextFields[i])
                ++at;
            if (at == names.size())
                throw store::DatabaseError(
                    std::string("Feld '") + store::address::kTextFields[i] + "' nicht gefunden");
            m_column[i] = at;
            sizes[i] = batch.fieldSizes()[at];
        }
    }

    // The eleven fields of a record whose values are in the order of the table's fields.
    template<class Values> Fields fieldsOf(const Values &values) const
    {
        Fields f;
        for (std::size_t i = 0; i < kFieldCount; ++i)
            f[i] = std::string(values[m_column[i]]);
        return f;
    }

    // Moves the eleven fields into values, in the order of the table's fields.
    void moveInto(Fields &fields, std::vector<std::string> &values) const
    {
        for (std::size_t i = 0; i < kFieldCount; ++i)
            values[m_column[i]].swap(fields[i]);
    }

    FieldSizes sizes {};

private:
    std::array<std::size_t, kFieldCount> m_column {};
};

// Every stored record by the hash of its fields, read once; equal hashes are compared. In a
// table that started empty, only records of this file can be equal.
RecordsByHash storedRecords(store::RecordBatch &batch, const Columns &columns)
{
    RecordsByHash stored;
    if (!batch.startedEmpty())
        batch.forEachStored([&](std::int64_t number, const std::vector<std::string_view> &values) {
            stored.add(fieldsHash(columns.fieldsOf(values)), number);
        });
    return stored;
}

} // namespace

ImportSummary importRecords(
    RecordSource &source, store::Table &table, const ImportProgress &progress)
{
    store::RecordBatch batch(table);
    ImportSummary summary = importRecords(source, batch, progress);
    if (!summary.cancelled)
        table.refresh();
    return summary;
}

ImportSummary importRecords(
    RecordSource &source, store::RecordBatch &batch, const ImportProgress &progress)
{
    const Columns columns(batch);
    RecordsByHash stored = storedRecords(batch, columns);
    ImportSummary summary;
    std::vector<std::string> values(batch.fieldNames().size());
    SourceRecord record;
    int read = 0;
    while (source.next(record)) {
        if (progress && ++read % kRecordsBetweenProgress == 0 && !progress(source.bytesRead())) {
            summary.cancelled = true;
            return summary; // the batch rolls back
        }
        if (!record.problem.empty()) {
            summary.skipped.push_back({ record.place, record.problem });
            continue;
        }
        const std::string problem = recordProblem(record.fields, columns.sizes);
        if (!problem.empty()) {
            summary.skipped.push_back({ record.place, problem });
            continue;
        }
        const std::uint64_t hash = fieldsHash(record.fields);
        const bool there = stored.any(hash, [&](std::int64_t number) {
            const std::vector<std::string> same = batch.stored(number);
            return !same.empty() && columns.fieldsOf(same) == record.fields;
        });
        if (there) {
            summary.skipped.push_back({ record.place, kAlreadyThere });
            continue;
        }
        // The record's texts are not needed after this: taken over, not copied.
        columns.moveInto(record.fields, values);
        const std::int64_t number = batch.insert(values);
        stored.add(hash, number);
        if (summary.added++ == 0)
            summary.firstAdded = number;
    }
    if (progress && !progress(source.bytesRead())) {
        summary.cancelled = true;
        return summary;
    }
    batch.commit();
    summary.notes = source.notes();
    return summary;
}

} // namespace exchange
