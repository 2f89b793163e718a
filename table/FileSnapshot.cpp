#include "table/FileSnapshot.h"

#include "datafile/Database.h"
#include "table/Table.h"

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
    m_index = m_file.findIndex(indexName);
    m_orderBy = m_file.orderBy(m_index);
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

// How many records' first sort keys each reader of inIndexOrderInParts() looks at to find
// where its stretch of the order begins.
constexpr int kSamplesPerReader = 16;

// The number at place at of count places spread evenly from lowest to highest.
std::int64_t spreadNumber(std::int64_t lowest, std::int64_t highest, unsigned at, unsigned count)
{
    const auto width = static_cast<unsigned __int128>(
        static_cast<__int128>(highest) - static_cast<__int128>(lowest) + 1);
    return static_cast<std::int64_t>(
        static_cast<__int128>(lowest) + static_cast<__int128>(width * at / count));
}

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

// Ranges of equal width: the numbers of most tables are spread evenly.
std::vector<FileSnapshot::Range> FileSnapshot::numberRanges(
    std::int64_t lowest, std::int64_t highest, int parts)
{
    const auto width = static_cast<unsigned __int128>(
        static_cast<__int128>(highest) - static_cast<__int128>(lowest) + 1);
    const auto count = static_cast<unsigned>(std::min<unsigned __int128>(
        static_cast<unsigned>(parts) * unsigned { kRangesPerReader }, width));
    std::vector<Range> ranges;
    auto start = [&](unsigned at) { return spreadNumber(lowest, highest, at, count); };
    for (unsigned i = 0; i < count; ++i)
        ranges.push_back({ start(i), i + 1 == count ? highest : start(i + 1) - 1 });
    return ranges;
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
    const std::vector<Range> ranges = numberRanges(lowest, highest, parts);
    const std::string query = fileOrderQuery(fieldNos, false) + " WHERE rowid BETWEEN ?1 AND ?2";
    std::atomic<size_t> nextRange { 0 };
    std::atomic<bool> stop { false };
    // Each reader takes ranges until none is left (or another reader failed).
    onReaders(parts, stop, [&](Connection &db, int part) {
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
    });
}

// The stretches of inIndexOrderInParts(), cut by bounds of the first sort key. Stretch 0 holds
// the records without a key, which come first in the order, stretch 1 those below the first
// bound, stretch i + 1 those from bound i - 1 up to bound i, the last one the rest. Reader 0
// reads the first two, reader r stretch r + 1.
struct FileSnapshot::Stretches
{
    const std::string &firstKey;
    const std::vector<std::string> &bounds;

    int readers() const { return static_cast<int>(bounds.size()) + 1; }
    int count() const { return readers() + 1; }

    std::string where(int stretch) const
    {
        if (stretch == 0)
            return firstKey + " IS NULL";
        if (stretch == 1)
            return firstKey + " < ?2";
        if (stretch + 1 == count())
            return firstKey + " >= ?1";
        return firstKey + " >= ?1 AND " + firstKey + " < ?2";
    }

    void bind(Statement &stmt, int stretch) const
    {
        if (stretch > 1)
            stmt.bindBlob(1, bounds[static_cast<size_t>(stretch) - 2]);
        if (stretch > 0 && stretch + 1 < count())
            stmt.bindBlob(2, bounds[static_cast<size_t>(stretch) - 1]);
    }

    static std::vector<int> ofReader(int reader)
    {
        return reader == 0 ? std::vector<int> { 0, 1 } : std::vector<int> { reader + 1 };
    }
};

std::string FileSnapshot::stretchKey(int parts, std::int64_t lowest, std::int64_t highest)
{
    const IndexInfo *index = m_index;
    if (parts > 1 && highest > lowest && index && !index->primary && !index->fields.empty()
        && sharesItsState())
        return keyColumn(m_file.fields.at(static_cast<size_t>(index->fields.front())).name);
    return {};
}

// The first sort keys of records at evenly spread numbers; their quantiles cut the order into
// stretches of about as many records each.
std::vector<std::string> FileSnapshot::stretchBounds(
    const std::string &firstKey, int parts, std::int64_t lowest, std::int64_t highest)
{
    auto sample = m_db.prepare("SELECT CASE WHEN typeof(" + firstKey + ") = 'blob' THEN " + firstKey
        + " END FROM " + m_file.sqlTable() + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    const int samples = parts * kSamplesPerReader;
    std::vector<std::string> keys;
    for (int i = 0; i < samples; ++i) {
        sample.reset();
        sample.bind(1,
            spreadNumber(
                lowest, highest, static_cast<unsigned>(i), static_cast<unsigned>(samples)));
        if (sample.step() && !sample.columnIsNull(0))
            keys.emplace_back(sample.columnBytesUntilNextStep(0));
    }
    // Blobs compare as SQLite compares them: byte by byte, a shorter one first.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> bounds;
    for (int i = 1; i < parts && !keys.empty(); ++i) {
        const std::string &key
            = keys[keys.size() * static_cast<size_t>(i) / static_cast<size_t>(parts)];
        if (bounds.empty() || key > bounds.back())
            bounds.push_back(key);
    }
    return bounds;
}

std::size_t FileSnapshot::orderPartsImpl(
    int parts, PlaceSink sink, void *context, std::int64_t *lastNumber)
{
    const auto [lowest, highest] = numberRange();
    const std::string firstKey = stretchKey(parts, lowest, highest);
    const std::vector<std::string> bounds = firstKey.empty()
        ? std::vector<std::string>()
        : stretchBounds(firstKey, parts, lowest, highest);
    if (bounds.empty()) {
        std::size_t place = 0;
        inIndexOrder([&](std::int64_t number) {
            sink(context, 0, place++, number);
            if (lastNumber)
                *lastNumber = number;
        });
        return place;
    }
    const Stretches stretches { firstKey, bounds };
    std::atomic<bool> stop { false };
    const std::vector<std::size_t> firstPlace = stretchPlaces(stretches, stop);
    std::vector<std::int64_t> lastOf(static_cast<size_t>(stretches.count()), 0);
    const std::string table = m_file.sqlTable();
    onReaders(stretches.readers(), stop, [&](Connection &db, int reader) {
        for (int stretch : Stretches::ofReader(reader)) {
            auto stmt = db.prepare("SELECT rowid FROM " + table + " WHERE "
                + stretches.where(stretch) + " ORDER BY " + m_orderBy);
            stretches.bind(stmt, stretch);
            std::size_t place = firstPlace[static_cast<size_t>(stretch)];
            const std::size_t end = firstPlace[static_cast<size_t>(stretch) + 1];
            while (place < end && !stop.load(std::memory_order_relaxed) && stmt.step()) {
                lastOf[static_cast<size_t>(stretch)] = stmt.columnInt(0);
                sink(context, reader, place++, lastOf[static_cast<size_t>(stretch)]);
            }
        }
    });
    for (int stretch = stretches.count() - 1; stretch >= 0; --stretch)
        if (firstPlace[static_cast<size_t>(stretch) + 1]
            > firstPlace[static_cast<size_t>(stretch)]) {
            if (lastNumber)
                *lastNumber = lastOf[static_cast<size_t>(stretch)];
            break;
        }
    return firstPlace.back();
}

// Counts the records of every stretch; the place of each stretch's first record, and at the
// end the number of all.
std::vector<std::size_t> FileSnapshot::stretchPlaces(
    const Stretches &stretches, std::atomic<bool> &stop)
{
    std::vector<std::size_t> counts(static_cast<size_t>(stretches.count()));
    const std::string table = m_file.sqlTable();
    onReaders(stretches.readers(), stop, [&](Connection &db, int reader) {
        for (int stretch : Stretches::ofReader(reader)) {
            auto count = db.prepare(
                "SELECT count(*) FROM " + table + " WHERE " + stretches.where(stretch));
            stretches.bind(count, stretch);
            count.step();
            counts[static_cast<size_t>(stretch)] = static_cast<std::size_t>(count.columnInt(0));
        }
    });
    std::vector<std::size_t> firstPlace(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i)
        firstPlace[i + 1] = firstPlace[i] + counts[i];
    return firstPlace;
}

// Each part keeps its connection for the snapshot's next reading: what it mapped or cached of
// the file is there again.
Connection *FileSnapshot::helperConnection(int part)
{
    Helper &helper = m_helpers[static_cast<size_t>(part)];
    if (!helper.tried) {
        helper.tried = true;
        auto reader = std::make_unique<Reader>();
        Database::connect(reader->db, m_file, Database::Access::Read, m_mapFile);
        // A program waiting to commit keeps new readers out and waits itself for the snapshot's
        // lock: this part then runs on the snapshot's connection.
        reader->db.waitWhenBusy(0);
        reader->read.emplace(reader->db, Transaction::Kind::Read);
        reader->db.prepare("SELECT rowid FROM " + m_file.sqlTable() + " LIMIT 1").step();
        helper.reader = std::move(reader); // holding the read lock until the end
    }
    return helper.reader ? &helper.reader->db : nullptr;
}

void FileSnapshot::onReaders(
    int parts, std::atomic<bool> &stop, const std::function<void(Connection &, int)> &work)
{
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    std::vector<char> started(static_cast<size_t>(parts), 0);
    std::vector<std::thread> threads;
    auto joinAll = [&] {
        for (std::thread &thread : threads)
            thread.join();
    };
    if (m_helpers.size() < static_cast<size_t>(parts))
        m_helpers.resize(static_cast<size_t>(parts));
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back([&, part] {
                try {
                    Connection *db = helperConnection(part);
                    if (!db)
                        return;
                    started[static_cast<size_t>(part)] = 1;
                    work(*db, part);
                } catch (...) {
                    if (started[static_cast<size_t>(part)]) {
                        errors[static_cast<size_t>(part)] = std::current_exception();
                        stop = true;
                    }
                }
            });
        } catch (const std::system_error &) {
            break; // no more threads to be had: the parts left run here
        }
    }
    try {
        work(m_db, 0);
    } catch (...) {
        stop = true;
        joinAll();
        throw;
    }
    joinAll();
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    for (int part = 1; part < parts; ++part)
        if (!started[static_cast<size_t>(part)])
            work(m_db, part);
}

} // namespace store
