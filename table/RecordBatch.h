#pragma once

#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store {

class Collator;
class Table;

// Many new records for an open table, stored in one transaction: all of them or none. The batch
// works on a connection of its own to the table's data file and holds the file's write lock from
// the start, so that no other program changes the records it has looked at before it commits.
// Afterwards the table shows the new records once refreshed.
//
// Into a table that holds no record when the batch starts, the records go without the table's
// indexes and its insert triggers (the record count, the find text's stale mark, the sync
// state's reused number): they are taken off in the transaction and put back, exactly as they
// were defined, by commit(), which builds each index once over all the records, adds them to the
// count at once and does for all of them in one statement each what the triggers do per record.
// Other programs see either the table before or the table after.
//
// It keeps nothing of the table it was made from: made on one thread (from the table, or from
// the table's DataFile, a plain value), it can be used and committed on another, as long as one
// thread at a time uses it and the table neither posts nor deletes meanwhile (it would wait for
// the batch's lock).
class RecordBatch
{
public:
    explicit RecordBatch(const DataFile &file);
    // The open table's file.
    explicit RecordBatch(Table &table);
    // Without commit(), nothing of the batch is stored.
    ~RecordBatch();
    RecordBatch(const RecordBatch &) = delete;
    RecordBatch &operator=(const RecordBatch &) = delete;

    // The text fields (every field but Number), in field order, with their sizes.
    const std::vector<std::string> &fieldNames() const { return m_names; }
    const std::vector<int> &fieldSizes() const { return m_sizes; }

    // Whether the table held no record when the batch started.
    bool startedEmpty() const { return m_startedEmpty; }

    // Calls sink(number, values) for every record stored, values in the order of fieldNames().
    void forEachStored(
        const std::function<void(std::int64_t, const std::vector<std::string_view> &)> &sink);
    // The values of one stored record (also one added by this batch); empty when there is none.
    std::vector<std::string> stored(std::int64_t number);

    // Stores one record (values in the order of fieldNames()) and returns its number.
    std::int64_t insert(const std::vector<std::string> &values);
    void commit();

private:
    void takeOffIndexesAndCount();
    // The sort key of a value of the text field at that place; kept until the next call.
    const std::string &sortKey(std::size_t field, const std::string &value);

    Connection m_db;
    std::optional<Transaction> m_transaction;
    std::unique_ptr<Collator> m_collator;
    std::vector<std::string> m_names;
    std::vector<int> m_sizes;
    std::vector<bool> m_keyed;
    // The keys made so far, by field and value.
    std::vector<std::unordered_map<std::string, std::string>> m_keyOf;
    std::string m_sqlTable;
    std::string m_columns;
    Statement m_insert;
    Statement m_read;
    bool m_startedEmpty = false;
    // What commit() puts back: the indexes' statements as the file keeps them, the triggers.
    std::string m_tableName;
    std::vector<std::string> m_indexesToBuild;
    bool m_countSuspended = false;
    bool m_findMarkSuspended = false;
    bool m_numberReusedSuspended = false;
    std::int64_t m_inserted = 0;
};

// The identity of a table's data file, a random text recorded in the file when the table is
// created (or, for a file made before that, the first time it is asked for): it tells the records
// of two tables apart where both leave the file (vCard UIDs).
std::string tableIdentity(Table &table);

} // namespace store
