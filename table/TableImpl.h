#pragma once

// What the files that make up Table share, and callers never see: the state of an open table
// beyond its fields. The file format lives in TableFormat.cpp, the kept orders in TableOrder.cpp,
// the long walks in TableScan.cpp and the cursor in Table.cpp.

#include "datafile/Collator.h"
#include "datafile/Database.h"
#include "datafile/Sqlite.h"
#include "table/OrderReader.h"
#include "table/Table.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace store {

using Key = std::vector<std::string>; // one sort key per index field

// The sort keys of one record's keyed fields (see keyedFields), for the estimate of places.
struct SampleRow
{
    std::vector<std::string> keys;
    std::int64_t id = 0;
};

// The sample as the background reader hands it over.
struct SampleRead
{
    std::mutex mutex;
    bool done = false;
    std::vector<SampleRow> rows;
};

// A record that a commit of the table's own touched while the background reader may hold an
// order read before that commit.
struct OwnChange
{
    std::uint64_t commit = 0;
    std::int64_t id = 0;
};

// The statements that read an order: the records with their sort keys, in index order, and for
// each key column the records that another program left without a key.
struct OrderQuery
{
    std::string keyed;
    std::vector<std::string> unkeyed;
};

// The statements of the seeks in an order still being read, for one index (see seekRows): per
// side (0: the records before the key, 1: those at or after it), one per level.
struct SeekQueries
{
    SeekQueries(Connection &db, const std::string &sqlTable, const std::vector<std::string> &keys);
    // Up to limit records of a side, from the key outwards.
    std::vector<std::int64_t> seek(int side, int limit, const Key &wanted, std::int64_t id);
    // The records of a side counted up to limit: below it, the count is exact.
    int count(int side, int limit, const Key &wanted, std::int64_t id);

    std::vector<Statement> rows[2];
    std::vector<Statement> counts[2];

private:
    // Binds level (counted from the last, as the statements are kept) of a side's statement.
    void bindLevel(
        Statement &stmt, size_t level, int limit, const Key &wanted, std::int64_t id) const;
};

struct Table::Impl
{
    Impl(const std::string &path, int busyTimeoutMs);

    Database database;
    Connection &db; // the table's own connection
    // Where the data file was found when the table opened, with what it holds: the process may
    // change its current directory later (the export's file dialog does), the table stays where
    // it was.
    const DataFile &file;
    Collator &collator;
    const std::string sqlTable; // quoted name of the data table
    const IndexInfo *index = nullptr; // the selected one
    std::map<std::string, RecordOrder> orderCache; // orders left, by index name
    std::map<std::string, Statement> keyReaders; // see keysReader

    const std::string selectList; // the fields, in field order
    Statement readRecord;
    Statement readKeys; // keys of the selected index for one record

    CommitClock clock;
    std::vector<OwnChange> changes; // own commits that orders read in the background may lack
    std::vector<const IndexInfo *> readAhead; // the orders asked to be read ahead
    // Per text index: the keys of records spread evenly over the file, in index order, from
    // which the place of a seek's rows in an order still being read is estimated. Read once by
    // the background reader before its first order (its look-ups by number cost about 10 ms each
    // on a cold file while the orders are read), and taken when it is there.
    std::map<std::string, std::vector<std::pair<Key, std::int64_t>>> samples;
    bool sampled = false;
    std::shared_ptr<SampleRead> sampleRead;
    std::map<std::string, SeekQueries> seekQueries; // by index name, made at the first seek
    // Declared last: stopped before anything it reads from goes away.
    std::unique_ptr<OrderReader> reader;

    // The first row of the order whose record sorts at or after (wanted, id) in the index whose
    // keys readKeys reads: a binary search in which each probe reads one record's keys by its id
    // (see RecordOrder::lowerBoundBy for the keys the order keeps).
    static size_t lowerBound(
        RecordOrder &order, const Key &wanted, std::int64_t id, Statement &readKeys);
    // Reads the sort keys of one record for an index on text fields.
    Statement keysOf(const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields);
    // The same, prepared once per index for the probes of posts and deletes in the orders kept.
    Statement &keysReader(const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields);
    // The row of the record in each order kept, in orderCache's order (npos: not found by its
    // keys as stored, or not looked for), for a delete or a change to take it out without a walk
    // through every order. Called before the record leaves the file or its keys change; reads in
    // a read transaction of its own. written: only the orders over these fields (null: all).
    std::vector<size_t> rowsInKept(std::int64_t id,
        const std::vector<std::unique_ptr<Field>> &fields,
        const std::vector<int> *written = nullptr);
    // Takes the record out of every order kept: at the rows rowsInKept found, where it still
    // stands, else wherever it is. Reads nothing.
    void eraseFromKept(std::int64_t id, const std::vector<size_t> &rows);
    // The index of that name; an unknown name is the engine's error for the table named table.
    const IndexInfo &requireIndex(const std::string &table, const std::string &name) const;

    // The order of an index as the file holds it now (nullptr: by number). A record whose sort
    // key another program left empty is placed by its text, as after the next opening's rebuild.
    // expected sizes the result when the caller knows about how many records there are.
    RecordOrder readOrder(
        const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields, size_t expected);
    OrderQuery orderQuery(
        const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields) const;
    // Puts the records without a key (unkeyed, any order, repeats allowed) into an order of the
    // records with keys, each placed by its text as the next opening's rebuild would key it.
    RecordOrder placeUnkeyed(RecordOrder order, std::vector<std::int64_t> unkeyed,
        const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields);
    // An order read in the background, brought up to the table's own commits since its snapshot.
    RecordOrder adopt(
        ReadOrder read, const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields);
    // The whole order of an index: kept from before, read in the background, or read now.
    RecordOrder takeOrder(
        const IndexInfo *info, size_t expected, const std::vector<std::unique_ptr<Field>> &fields);
    // Rows of an order read by a seek: up to before records ahead of the first one at or after
    // (wanted, id) in the index, then up to after from it on; start is their place in an order of
    // records (the file's count), estimated unless a seek reached an end; current is the row of
    // that record (of the last one when none sorts at or after it; -1: none at all).
    struct Window
    {
        RecordOrder rows;
        int start = 0;
        int current = -1;
    };
    // The statements of the seeks in the index, made at its first seek.
    SeekQueries &seekQueriesOf(
        const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields);
    Window seekRows(const IndexInfo &info, const Key &wanted, std::int64_t id, int before,
        int after, int records, const std::vector<std::unique_ptr<Field>> &fields);
    // The fields with a sort key column, in field order.
    std::vector<int> keyedFields() const;
    // The sort keys of the keyed fields of records spread evenly over the file.
    static std::vector<SampleRow> readSampleRows(
        Connection &db, const DataFile &file, const std::vector<int> &keyed);
    // Starts reading the sample, unless it is read or being read.
    void startSample();
    // Makes the samples of every text index from the sample read, when it is there.
    bool takeSample();
    // The estimated share of the records that sort before (wanted, id) in the index, from its
    // sample (read first when there is none). Called within a read transaction.
    double shareBefore(const IndexInfo &info, const Key &wanted, std::int64_t id,
        const std::vector<std::unique_ptr<Field>> &fields);
    // Remembers the record a commit of the table's own touched, for the orders being read.
    // Called with clock.mutex held.
    void noteOwnCommit(std::int64_t id);
};

} // namespace store
