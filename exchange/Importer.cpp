#include "exchange/Importer.h"

#include "exchange/ImportRules.h"
#include "store/AddressTable.h"
#include "store/Errors.h"
#include "store/RecordBatch.h"
#include "store/Table.h"

#include <unordered_map>

namespace exchange {

namespace {

constexpr int kRecordsBetweenProgress = 4096;

} // namespace

ImportSummary importRecords(RecordSource &source, store::Table &table, const ImportProgress &progress)
{
    store::RecordBatch batch(table);
    // Where each of the eleven fields stands among the table's text fields.
    const std::vector<std::string> &names = batch.fieldNames();
    std::array<std::size_t, kFieldCount> column {};
    FieldSizes sizes {};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        std::size_t at = 0;
        while (at < names.size() && names[at] != store::address::kTextFields[i])
            ++at;
        if (at == names.size())
            throw store::DatabaseError(std::string("Feld '") + store::address::kTextFields[i]
                    + "' nicht gefunden");
        column[i] = at;
        sizes[i] = batch.fieldSizes()[at];
    }
    auto toFields = [&](const auto &values) {
        Fields f;
        for (std::size_t i = 0; i < kFieldCount; ++i)
            f[i] = std::string(values[column[i]]);
        return f;
    };

    // Every stored record by the hash of its fields, read once; equal hashes are compared.
    std::unordered_multimap<std::uint64_t, std::int64_t> stored;
    batch.forEachStored([&](std::int64_t number, const std::vector<std::string_view> &values) {
        stored.emplace(fieldsHash(toFields(values)), number);
    });

    ImportSummary summary;
    std::vector<std::string> values(names.size());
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
        const std::string problem = recordProblem(record.fields, sizes);
        if (!problem.empty()) {
            summary.skipped.push_back({ record.place, problem });
            continue;
        }
        const std::uint64_t hash = fieldsHash(record.fields);
        bool there = false;
        const auto [begin, end] = stored.equal_range(hash);
        for (auto it = begin; it != end && !there; ++it) {
            const std::vector<std::string> same = batch.stored(it->second);
            there = !same.empty() && toFields(same) == record.fields;
        }
        if (there) {
            summary.skipped.push_back({ record.place, kAlreadyThere });
            continue;
        }
        for (std::size_t i = 0; i < kFieldCount; ++i)
            values[column[i]] = record.fields[i];
        const std::int64_t number = batch.insert(values);
        stored.emplace(hash, number);
        if (summary.added++ == 0)
            summary.firstAdded = number;
    }
    if (progress && !progress(source.bytesRead())) {
        summary.cancelled = true;
        return summary;
    }
    batch.commit();
    summary.notes = source.notes();
    table.refresh();
    return summary;
}

} // namespace exchange
