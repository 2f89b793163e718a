#include "store/FileSnapshot.h"

#include "store/Database.h"
#include "store/Table.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace store {

FileSnapshot::FileSnapshot(const DataFile &file, const std::string &indexName, bool mapFile)
    : m_file(file), m_mapFile(mapFile)
{
    Database::connect(m_db, m_file, Database::Access::Read, mapFile);
    // The read transaction starts with the first read below and holds until the snapshot ends.
    m_read.emplace(m_db, Transaction::Kind::Read);
    m_orderBy = m_file.orderBy(m_file.findIndex(indexName));
}

FileSnapshot::FileSnapshot(Table &table, bool mapFile)
    : FileSnapshot(table.dataFile(), table.indexName(), mapFile)
{ }

FileSnapshot::~FileSnapshot() = default;

std::pair<std::int64_t, std::int64_t> FileSnapshot::numberRange()
{
    // Each on its own is one step to an end of the table; both in one query read every record.
    const std::string table = m_file.sqlTable();
    auto stmt = m_db.prepare(
        "SELECT (SELECT min(rowid) FROM " + table + "), (SELECT max(rowid) FROM " + table + ")");
    if (!stmt.step() || stmt.columnIsNull(0))
        return { 0, -1 };
    return { stmt.columnInt(0), stmt.columnInt(1) };
}

void FileSnapshot::inIndexOrderImpl(void (*sink)(void *, std::int64_t), void *context)
{
    auto stmt = m_db.prepare("SELECT rowid FROM " + m_file.sqlTable() + " ORDER BY " + m_orderBy);
    while (stmt.step())
        sink(context, stmt.columnInt(0));
}

std::string FileSnapshot::fileOrderQuery(const std::vector<int> &fieldNos, bool indexOrder) const
{
    std::string columns = "rowid";
    for (int no : fieldNos)
        columns += ", " + m_file.valueColumn(no);
    return "SELECT " + columns + " FROM " + m_file.sqlTable()
        + (indexOrder ? " ORDER BY " + m_orderBy : std::string());
}

void FileSnapshot::recordsImpl(const std::vector<int> &fieldNos, bool indexOrder,
    void (*sink)(void *, std::int64_t, const std::string_view *), void *context)
{
    auto stmt = m_db.prepare(fileOrderQuery(fieldNos, indexOrder));
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, stmt.columnInt(0), values.data());
    }
}

namespace {

// How many ranges of record numbers each reader of inFileOrderInParts() takes on average: the
// readers take the next range as they are done, so that one slowed down (a busy processor,
// records that fill more pages) does not keep the others waiting.
constexpr int kRangesPerReader = 8;

} // namespace

// In a file with a rollback journal, a program commits only once it holds the file's exclusive
// lock, which it cannot get while any connection holds a read lock. The snapshot's connection
// holds its read lock from its first read until it ends, so a connection that starts reading
// meanwhile sees the same committed state. In write-ahead-log mode readers do not keep writers
// out, and a second connection could see a later commit.
bool FileSnapshot::sharesItsState()
{
    auto stmt = m_db.prepare("PRAGMA journal_mode");
    return stmt.step() && stmt.columnText(0) != "wal";
}

void FileSnapshot::partsImpl(
    const std::vector<int> &fieldNos, int parts, RecordSink sink, void *context)
{
    // The first read: from here on the snapshot's read lock is held.
    const auto [lowest, highest] = numberRange();
    if (parts <= 1 || highest <= lowest || !sharesItsState()) {
        std::pair<RecordSink, void *> whole { sink, context };
        recordsImpl(
            fieldNos, false,
            [](void *c, std::int64_t number, const std::string_view *values) {
                const auto *outer = static_cast<std::pair<RecordSink, void *> *>(c);
                outer->first(outer->second, 0, number, values);
            },
            &whole);
        return;
    }
    // Ranges of equal width: the numbers of most tables are spread evenly.
    const auto width = static_cast<unsigned __int128>(
        static_cast<__int128>(highest) - static_cast<__int128>(lowest) + 1);
    const auto count = static_cast<unsigned>(std::min<unsigned __int128>(
        static_cast<unsigned>(parts) * unsigned { kRangesPerReader }, width));
    std::vector<Range> ranges;
    auto start = [&](unsigned at) {
        return static_cast<std::int64_t>(
            static_cast<__int128>(lowest) + static_cast<__int128>(width * at / count));
    };
    for (unsigned i = 0; i < count; ++i)
        ranges.push_back({ start(i), i + 1 == count ? highest : start(i + 1) - 1 });

    const std::string query = fileOrderQuery(fieldNos, false) + " WHERE rowid BETWEEN ?1 AND ?2";
    std::atomic<size_t> nextRange { 0 };
    std::atomic<bool> stop { false };
    // Reads ranges on db until none is left (or another reader failed).
    auto readRanges = [&](Connection &db, int part) {
        auto stmt = db.prepare(query);
        std::vector<std::string_view> values(fieldNos.size());
        for (;;) {
            const size_t at = nextRange.fetch_add(1);
            if (at >= ranges.size() || stop.load(std::memory_order_relaxed))
                return;
            stmt.reset();
            stmt.bind(1, ranges[at].first).bind(2, ranges[at].last);
            while (stmt.step()) {
                for (size_t i = 0; i < values.size(); ++i)
                    values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
                sink(context, part, stmt.columnInt(0), values.data());
            }
        }
    };

    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    std::vector<std::thread> threads;
    auto joinAll = [&] {
        for (std::thread &thread : threads)
            thread.join();
    };
    const std::string table = m_file.sqlTable();
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back([&, part] {
                bool reading = false;
                try {
                    Connection db;
                    Database::connect(db, m_file, Database::Access::Read, m_mapFile);
                    // A program waiting to commit keeps new readers out and waits itself for
                    // the snapshot's lock: this reader then leaves the ranges to the others.
                    db.setBusyTimeout(0);
                    Transaction read(db, Transaction::Kind::Read);
                    db.prepare("SELECT rowid FROM " + table + " LIMIT 1").step();
                    reading = true; // and holding the read lock until the end
                    readRanges(db, part);
                } catch (...) {
                    if (reading) {
                        errors[static_cast<size_t>(part)] = std::current_exception();
                        stop = true;
                    }
                }
            });
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones there are read every range
        }
    }
    try {
        readRanges(m_db, 0);
    } catch (...) {
        stop = true;
        joinAll();
        throw;
    }
    joinAll();
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace store
