// The table engine at 1,000 / 100,000 / 1,000,000 records, each operation beside its anchor: the
// same work done with plain SQLite on the same file, with the engine's pragmas, one statement
// prepared per operation as the sqlite3 command does.
#include "bench/BenchData.h"

#include "datafile/AddressTable.h"
#include "datafile/Collator.h"
#include "datafile/Sqlite.h"
#include "table/Table.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace store::address;

void openTable(store::Table &table, const std::string &file, const char *index)
{
    table.setTableName(bench::tableNameFor(file));
    table.setIndexName(index);
    table.open();
}

// Opened, and the rest of the order read: opening reads the first rows only, and the first
// change would otherwise wait for the rest (with one iteration at a large table, that wait
// would be all the case measures).
void openWholeTable(store::Table &table, const std::string &file, const char *index)
{
    openTable(table, file, index);
    benchmark::DoNotOptimize(table.recordAt(table.rowCount() - 1));
}

// A connection set up as the engine sets up its own.
void openAnchor(store::Connection &db, const std::string &file)
{
    db.open(file, false);
    sqlite3_busy_timeout(db.handle(), 5000);
    db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-16384;");
}

void setRecord(store::Table &table, const bench::AddressRecord &r)
{
    for (size_t f = 0; f < kTextFields.size(); ++f)
        table.fieldByName(kTextFields[f]).setAsString(r[f]);
}

int n(const benchmark::State &state)
{
    return static_cast<int>(state.range(0));
}

// A new telephone number for every change in the process: a value equal to the stored one would
// let SQLite skip the write, and the benchmarks run each case several times.
std::string nextTelephone()
{
    static std::uint64_t count = 0;
    return "030 " + std::to_string(1000000 + ++count);
}

// A record number still in the file: the writing benchmarks delete some.
std::int64_t existingRow(store::Connection &db, bench::Random &random, int rows)
{
    auto stmt = db.prepare("SELECT rowid FROM \"Kalvo2\" WHERE rowid >= ? ORDER BY rowid LIMIT 1");
    stmt.bind(1, static_cast<std::int64_t>(1 + random.below(static_cast<std::uint32_t>(rows))));
    if (stmt.step())
        return stmt.columnInt(0);
    auto last = db.prepare("SELECT max(rowid) FROM \"Kalvo2\"");
    return last.step() ? last.columnInt(0) : 0;
}

// ---------------------------------------------------------------------------------------------
// Opening: the record counter and the first rows of the order, by an index seek.

void BM_Open(benchmark::State &state)
{
    const std::string &file = bench::pristineFile(n(state));
    store::Table table;
    for (auto _ : state) {
        openTable(table, file, kIndexNameFirstname);
        state.PauseTiming();
        table.close();
        state.ResumeTiming();
    }
}

// Anchor: open the file and walk the covering index of the same order.
void BM_AnchorOpenScan(benchmark::State &state)
{
    const std::string &file = bench::pristineFile(n(state));
    for (auto _ : state) {
        store::Connection db;
        openAnchor(db, file);
        auto stmt = db.prepare("SELECT rowid FROM \"Kalvo2\" ORDER BY \"Name#key\", "
                               "\"Firstname#key\", rowid");
        std::int64_t sum = 0;
        while (stmt.step())
            sum += stmt.columnInt(0);
        benchmark::DoNotOptimize(sum);
    }
}

// ---------------------------------------------------------------------------------------------
// One search: set key, write the text, go to nearest.

struct SearchCase
{
    const char *index;
    const char *field;
    int fieldNo; // in bench::AddressRecord
};

const SearchCase kNameCase { kIndexName, kName, 0 };
const SearchCase kFirstnameCase { kIndexFirstname, kFirstname, 1 };
const SearchCase kCityCase { kIndexCity, kCity, 5 };

void BM_Search(benchmark::State &state, SearchCase search)
{
    store::Table table;
    openTable(table, bench::pristineFile(n(state)), search.index);
    const std::vector<std::string> prefixes = bench::searchPrefixes(search.fieldNo, 4096);
    store::Field &field = table.fieldByName(search.field);
    // Opening reads the first rows only; the first search waits for the rest of its order
    // (measured by the first-keystroke cases). This measures a search once the order is there.
    table.setKey();
    field.setAsString(prefixes.back());
    table.gotoNearest();
    size_t i = 0;
    for (auto _ : state) {
        table.setKey();
        field.setAsString(prefixes[i++ % prefixes.size()]);
        table.gotoNearest();
    }
    benchmark::DoNotOptimize(table.currentRow());
}

// Anchor: the same seek in SQL, the sort key made as the engine makes it.
void BM_AnchorSeek(benchmark::State &state, SearchCase search)
{
    store::Connection db;
    openAnchor(db, bench::pristineFile(n(state)));
    store::Collator collator;
    const std::vector<std::string> prefixes = bench::searchPrefixes(search.fieldNo, 4096);
    const std::string key = std::string("\"") + search.field + "#key\"";
    const std::string sql
        = "SELECT rowid FROM \"Kalvo2\" WHERE " + key + " >= ? ORDER BY " + key + ", rowid LIMIT 1";
    size_t i = 0;
    for (auto _ : state) {
        auto stmt = db.prepare(sql);
        stmt.bindBlob(1, collator.sortKey(prefixes[i++ % prefixes.size()]));
        benchmark::DoNotOptimize(stmt.step() ? stmt.columnInt(0) : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Switching the index. An order is read from the file the first time its index is used (and
// again after a post); after that the engine keeps it.

void BM_SwitchIndexFirstTime(benchmark::State &state)
{
    store::Table table;
    openTable(table, bench::pristineFile(n(state)), kIndexName);
    table.moveTo(table.rowCount() / 3);
    const char *const cycle[] = { kIndexCity, kIndexFirstname, kIndexName };
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        table.refresh(); // forgets the orders kept
        state.ResumeTiming();
        table.setIndexName(cycle[i++ % 3]);
    }
}

void BM_SwitchIndexKept(benchmark::State &state)
{
    store::Table table;
    openTable(table, bench::pristineFile(n(state)), kIndexName);
    table.moveTo(table.rowCount() / 3);
    const char *const cycle[] = { kIndexCity, kIndexFirstname, kIndexName };
    // Each order read once before the timing: with only one iteration (a large table) the
    // first switches would otherwise be all the case measures.
    for (const char *index : cycle)
        table.setIndexName(index);
    size_t i = 0;
    for (auto _ : state)
        table.setIndexName(cycle[i++ % 3]);
}

// The rest of the order in use and the orders of the three search indexes, read in the
// background as the window asks after its first paint: from the request until all are in.
void BM_ReadAhead(benchmark::State &state)
{
    const std::string &file = bench::pristineFile(n(state));
    for (auto _ : state) {
        state.PauseTiming();
        store::Table table;
        openTable(table, file, kIndexNameFirstname);
        state.ResumeTiming();
        table.readOrdersAhead({ kIndexName, kIndexFirstname, kIndexCity });
        while (table.readingAhead())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        table.close();
        state.ResumeTiming();
    }
}

// Anchor: walk the covering index of the city order.
void BM_AnchorIndexScan(benchmark::State &state)
{
    store::Connection db;
    openAnchor(db, bench::pristineFile(n(state)));
    for (auto _ : state) {
        auto stmt = db.prepare("SELECT rowid FROM \"Kalvo2\" ORDER BY \"City#key\", rowid");
        std::int64_t sum = 0;
        while (stmt.step())
            sum += stmt.columnInt(0);
        benchmark::DoNotOptimize(sum);
    }
}

// ---------------------------------------------------------------------------------------------
// The record at a position.

void BM_RecordAt(benchmark::State &state)
{
    store::Table table;
    openTable(table, bench::pristineFile(n(state)), kIndexNameFirstname);
    bench::Random random(3);
    const auto rows = static_cast<std::uint32_t>(table.rowCount());
    // Past the first rows, as a search does: the rest of the order is read before the timing.
    benchmark::DoNotOptimize(table.recordAt(static_cast<int>(rows) - 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(table.recordAt(static_cast<int>(random.below(rows))));
}

// Anchor: one record by its number.
void BM_AnchorReadRow(benchmark::State &state)
{
    store::Connection db;
    openAnchor(db, bench::pristineFile(n(state)));
    bench::Random random(3);
    const auto rows = static_cast<std::uint32_t>(n(state));
    for (auto _ : state) {
        auto stmt = db.prepare("SELECT rowid, \"Name\", \"Firstname\", \"Address\", "
                               "\"Housenumber\", \"Postalcode\", \"City\", \"Telephone\", "
                               "\"Mobile\", \"Fax\", \"E-Mail\", \"Website\" FROM \"Kalvo2\" "
                               "WHERE rowid = ?");
        stmt.bind(1, static_cast<std::int64_t>(1 + random.below(rows)));
        std::string text;
        if (stmt.step())
            for (int c = 0; c < 12; ++c)
                text += stmt.columnText(c);
        benchmark::DoNotOptimize(text);
    }
}

// ---------------------------------------------------------------------------------------------
// Durable changes, on a copy of the file.

// Each iteration posts a new record made by maker.
void postNew(benchmark::State &state, store::Table &table, bench::AddressMaker &maker)
{
    for (auto _ : state) {
        table.append();
        setRecord(table, maker.next());
        table.post();
    }
}

// Each iteration deletes the record at a random row.
void deleteAtRandom(benchmark::State &state, store::Table &table, bench::Random &random)
{
    for (auto _ : state) {
        if (table.rowCount() < 2) {
            state.SkipWithError("table ran empty");
            break;
        }
        state.PauseTiming();
        table.moveTo(static_cast<int>(random.below(static_cast<std::uint32_t>(table.rowCount()))));
        state.ResumeTiming();
        table.deleteRecord();
    }
}

void BM_PostNew(benchmark::State &state)
{
    store::Table table;
    openWholeTable(table, bench::workingFile(n(state)), kIndexNameFirstname);
    static bench::AddressMaker maker(99);
    postNew(state, table, maker);
}

void BM_PostChanged(benchmark::State &state)
{
    store::Table table;
    openWholeTable(table, bench::workingFile(n(state)), kIndexNameFirstname);
    static bench::Random random(5);
    for (auto _ : state) {
        state.PauseTiming();
        table.moveTo(static_cast<int>(random.below(static_cast<std::uint32_t>(table.rowCount()))));
        state.ResumeTiming();
        table.edit();
        table.fieldByName(kTelephone).setAsString(nextTelephone());
        table.post();
    }
}

void BM_Delete(benchmark::State &state)
{
    store::Table table;
    openWholeTable(table, bench::workingFile(n(state)), kIndexNameFirstname);
    static bench::Random random(6);
    deleteAtRandom(state, table, random);
}

// The same two with the orders of the three search indexes kept beside the one in use, as the
// window keeps them once its background reading is done: each kept order takes the new record
// in, or lets the deleted one go.
void openWithEveryOrder(store::Table &table, const std::string &file)
{
    openWholeTable(table, file, kIndexNameFirstname);
    for (const char *index : { kIndexName, kIndexFirstname, kIndexCity, kIndexNameFirstname })
        table.setIndexName(index);
}

void BM_PostNewAllOrders(benchmark::State &state)
{
    store::Table table;
    openWithEveryOrder(table, bench::workingFile(n(state)));
    static bench::AddressMaker maker(97);
    postNew(state, table, maker);
}

void BM_DeleteAllOrders(benchmark::State &state)
{
    store::Table table;
    openWithEveryOrder(table, bench::workingFile(n(state)));
    static bench::Random random(7);
    deleteAtRandom(state, table, random);
}

// Anchor: one INSERT of the same record with its three sort keys, committed on its own.
void BM_AnchorInsert(benchmark::State &state)
{
    store::Connection db;
    openAnchor(db, bench::workingFile(n(state)));
    store::Collator collator;
    static bench::AddressMaker maker(98);
    for (auto _ : state) {
        const bench::AddressRecord r = maker.next();
        auto stmt = db.prepare(
            "INSERT INTO \"Kalvo2\" (\"Name\", \"Firstname\", \"Address\", \"Housenumber\", "
            "\"Postalcode\", \"City\", \"Telephone\", \"Mobile\", \"Fax\", \"E-Mail\", "
            "\"Website\", \"Name#key\", \"Firstname#key\", \"City#key\") VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (size_t f = 0; f < r.size(); ++f)
            stmt.bindTextOrNull(static_cast<int>(f) + 1, r[f]);
        stmt.bindBlob(12, collator.sortKey(r[0]));
        stmt.bindBlob(13, collator.sortKey(r[1]));
        stmt.bindBlob(14, collator.sortKey(r[5]));
        stmt.run();
    }
}

// Anchor: change one text field of a record, committed on its own.
void BM_AnchorUpdate(benchmark::State &state)
{
    store::Connection db;
    openAnchor(db, bench::workingFile(n(state)));
    static bench::Random random(8);
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t row = existingRow(db, random, n(state));
        state.ResumeTiming();
        auto stmt = db.prepare("UPDATE \"Kalvo2\" SET \"Telephone\" = ? WHERE rowid = ?");
        stmt.bindTextOrNull(1, nextTelephone());
        stmt.bind(2, row);
        stmt.run();
    }
}

// Anchor: delete one record by its number, committed on its own.
void BM_AnchorDelete(benchmark::State &state)
{
    store::Connection db;
    openAnchor(db, bench::workingFile(n(state)));
    static bench::Random random(9);
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t row = existingRow(db, random, n(state));
        state.ResumeTiming();
        auto stmt = db.prepare("DELETE FROM \"Kalvo2\" WHERE rowid = ?");
        stmt.bind(1, row);
        stmt.run();
    }
}

// The disk alone: one page written and flushed to the medium, as each commit does at least twice
// (journal, then data file).
void BM_DiskSync(benchmark::State &state)
{
    const std::string path = bench::workingFile(n(state)) + ".sync";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    std::string page(4096, 'x');
    for (auto _ : state) {
        if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size())
            || ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
    ::unlink(path.c_str());
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t size : bench::sizes())
        b->Arg(size);
    b->UseRealTime();
}

} // namespace

BENCHMARK(BM_Open)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorOpenScan)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, Name, kNameCase)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnchorSeek, Name, kNameCase)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, Firstname, kFirstnameCase)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnchorSeek, Firstname, kFirstnameCase)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, City, kCityCase)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnchorSeek, City, kCityCase)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchIndexFirstTime)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchIndexKept)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorIndexScan)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAhead)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordAt)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorReadRow)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostNew)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostChanged)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostNewAllOrders)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAllOrders)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorInsert)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorUpdate)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorDelete)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskSync)->Apply(sizes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
