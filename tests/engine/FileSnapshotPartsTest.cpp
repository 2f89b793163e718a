// The snapshot's records read by several readers at once: every record once whatever the spread
// of its numbers, one state of the file for all of them, and what happens when another program
// waits to commit, when the file keeps a write-ahead log, or when a reader fails.

#include "TableFixture.h"

#include "table/FileSnapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace store;

namespace {

// What the readers handed over: the name of each record by its number, and for each part the
// numbers in the order of its calls and the threads it was called on.
struct Handed
{
    std::mutex lock;
    std::condition_variable came;
    int waiting = -1; // the reader that waits for another
    std::map<std::int64_t, std::string> names;
    int twice = 0;
    std::map<int, std::vector<std::int64_t>> numbersOfPart;
    std::map<int, std::vector<std::thread::id>> threadsOfPart;
};

class FileSnapshotPartsTest : public AddressTableTest
{
protected:
    // Stores a record for each number, named after it, as another program would.
    void storeNumbers(const std::vector<std::int64_t> &numbers)
    {
        std::string sql = "BEGIN;";
        for (std::int64_t number : numbers)
            sql += "INSERT INTO Kalvo2(Number, Name, Firstname, Postalcode, City) VALUES ("
                + std::to_string(number) + ", 'N" + std::to_string(number) + "', 'F', '1', 'C');";
        otherProgram(sql + "COMMIT;");
    }

    // How the readers let each other start: not at all; the first reader to hand over a record
    // waits until another one has (for at most 10 s); or reader 0 takes 20 ms for its first 20
    // records.
    enum class Lead { None, WaitForAnother, Slow };

    void readInParts(FileSnapshot &snapshot, int parts, Handed &handed, Lead lead = Lead::None)
    {
        const int name = m_table.fieldByName("Name").fieldNo();
        snapshot.inFileOrderInParts(
            { name }, parts, [&](int part, std::int64_t number, const std::string_view *values) {
                std::unique_lock<std::mutex> guard(handed.lock);
                if (lead == Lead::WaitForAnother && handed.numbersOfPart.empty()
                    && handed.waiting < 0) {
                    handed.waiting = part;
                    handed.came.wait_for(guard, std::chrono::seconds(10),
                        [&] { return !handed.numbersOfPart.empty(); });
                }
                const auto own = handed.numbersOfPart.find(0);
                const std::size_t before
                    = own == handed.numbersOfPart.end() ? 0 : own->second.size();
                if (part == 0 && before < 20 && lead == Lead::Slow) {
                    guard.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    guard.lock();
                }
                handed.came.notify_all();
                handed.twice += !handed.names.emplace(number, std::string(values[0])).second;
                handed.numbersOfPart[part].push_back(number);
                std::vector<std::thread::id> &threads = handed.threadsOfPart[part];
                if (std::find(threads.begin(), threads.end(), std::this_thread::get_id())
                    == threads.end())
                    threads.push_back(std::this_thread::get_id());
            });
    }

    static std::map<std::int64_t, std::string> named(const std::vector<std::int64_t> &numbers)
    {
        std::map<std::int64_t, std::string> names;
        for (std::int64_t number : numbers)
            names[number] = 'N' + std::to_string(number);
        return names;
    }
};

std::vector<std::int64_t> range(std::int64_t first, std::int64_t count, std::int64_t step = 1)
{
    std::vector<std::int64_t> numbers;
    for (std::int64_t i = 0; i < count; ++i)
        numbers.push_back(first + i * step);
    return numbers;
}

TEST_F(FileSnapshotPartsTest, EveryRecordOnceFromOneThreadPerPartInTheOrderOfTheFile)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case
    {
        const char *what;
        std::vector<std::int64_t> numbers;
        int parts;
    };
    std::vector<std::int64_t> clustered = range(1, 500);
    for (std::int64_t n : range(1'000'000'000, 20))
        clustered.push_back(n);
    const Case cases[] = {
        { "dense", range(1, 3000), 4 },
        { "dense, two parts", range(1, 3000), 2 },
        { "spread wide", range(7, 700, 1'000'003), 3 },
        { "clustered at both ends", clustered, 4 },
        { "fewer records than ranges", { 5, 6, 9 }, 4 },
        { "one record", { 42 }, 4 },
        { "the extremes of the numbers", { kMin, -1, 0, 1, kMax - 1, kMax }, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        otherProgram("DELETE FROM Kalvo2");
        storeNumbers(c.numbers);
        FileSnapshot snapshot(m_table);
        Handed handed;
        readInParts(
            snapshot, c.parts, handed, c.numbers.size() > 1 ? Lead::WaitForAnother : Lead::None);
        EXPECT_EQ(handed.twice, 0);
        EXPECT_EQ(handed.names, named(c.numbers));
        if (c.numbers.size() > 1) {
            EXPECT_GT(handed.numbersOfPart.size(), 1U) << "read by one reader alone";
        }
        for (const auto &[part, numbers] : handed.numbersOfPart) {
            EXPECT_GE(part, 0);
            EXPECT_LT(part, c.parts);
            EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "part " << part;
            EXPECT_EQ(handed.threadsOfPart[part].size(), 1U) << "part " << part;
        }
        // The calling thread reads part 0 and nothing else.
        for (const auto &[part, threads] : handed.threadsOfPart)
            if (part != 0) {
                EXPECT_NE(threads.front(), std::this_thread::get_id()) << "part " << part;
            }
    }
}

// Another program's commit that came between the snapshot's start and its reading is not seen by
// any reader, and one that waits for the snapshot keeps the other readers out: the snapshot's
// connection then reads every record itself, the waiting one not among them.
TEST_F(FileSnapshotPartsTest, AllReadersSeeTheSnapshotsStateAndAWaitingCommitLeavesItToTheFirst)
{
    const std::vector<std::int64_t> numbers = range(1, 2000);
    storeNumbers(numbers);
    FileSnapshot snapshot(m_table);
    // Its first read takes the file's read lock.
    snapshot.numberRange();

    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                  "BEGIN IMMEDIATE; INSERT INTO Kalvo2(Number, Name, Firstname, Postalcode, City) "
                  "VALUES (5000, 'Neu', 'F', '1', 'C')",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The commit cannot have the file while the snapshot reads it, and waits with its lock
    // that lets no new reader in.
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_BUSY);

    Handed handed;
    readInParts(snapshot, 4, handed, Lead::Slow);
    EXPECT_EQ(handed.twice, 0);
    EXPECT_EQ(handed.names, named(numbers));
    ASSERT_EQ(handed.threadsOfPart.size(), 1U);
    EXPECT_EQ(handed.threadsOfPart.begin()->first, 0);
    EXPECT_EQ(handed.threadsOfPart.begin()->second.front(), std::this_thread::get_id());

    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// In write-ahead-log mode a commit does not wait for readers, so a second connection could see
// more than the snapshot: the snapshot's own connection reads everything.
TEST_F(FileSnapshotPartsTest, AFileWithAWriteAheadLogIsReadByTheFirstReaderAlone)
{
    const std::vector<std::int64_t> numbers = range(1, 2000);
    storeNumbers(numbers);
    otherProgram("PRAGMA journal_mode=WAL");
    FileSnapshot snapshot(m_table);
    Handed handed;
    readInParts(snapshot, 4, handed, Lead::Slow);
    EXPECT_EQ(handed.names, named(numbers));
    ASSERT_EQ(handed.threadsOfPart.size(), 1U);
    EXPECT_EQ(handed.threadsOfPart.begin()->first, 0);
}

// The places of the index's order read in stretches by several readers are the order that one
// reader reads: with keys of many names, with records another program stored since (no keys
// yet, first in the order), and with one name for all (a single stretch).
TEST_F(FileSnapshotPartsTest, PlacesInTheIndexOrderAreTheOrderOneReaderReads)
{
    struct Case
    {
        const char *what;
        const char *names; // SQL for the name of record i
        int withoutKeys; // records stored after the table made the keys
    };
    const Case cases[] = {
        { "many names", "'N' || ((i * 7919) % 3001)", 0 },
        { "some without keys", "'N' || ((i * 7919) % 3001)", 500 },
        { "one name for all", "'Gleich'", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        otherProgram("DELETE FROM Kalvo2");
        otherProgram(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                 "WHERE i < 3000) INSERT INTO Kalvo2(Name, Firstname, Postalcode, "
                                 "City) SELECT ")
            + c.names + ", 'V' || (i % 7), '1', 'C' FROM n");
        // Opened again, the table makes the sort keys the other program left empty.
        m_table.close();
        m_table.open();
        if (c.withoutKeys > 0)
            storeNumbers(range(100000, c.withoutKeys));
        std::vector<std::int64_t> expected;
        {
            FileSnapshot one(m_table);
            one.inIndexOrder([&](std::int64_t number) { expected.push_back(number); });
        }
        FileSnapshot snapshot(m_table);
        std::vector<std::int64_t> atPlace(expected.size() + 1, 0);
        std::vector<int> handedTo(expected.size() + 1, 0);
        std::mutex lock;
        std::map<int, std::thread::id> threadOf;
        bool oneThreadEach = true;
        std::int64_t last = 0;
        const std::size_t count = snapshot.inIndexOrderInParts(
            4,
            [&](int part, std::size_t place, std::int64_t number) {
                const std::lock_guard<std::mutex> guard(lock);
                ASSERT_LT(place, atPlace.size());
                atPlace[place] = number;
                ++handedTo[place];
                const auto [it, first] = threadOf.emplace(part, std::this_thread::get_id());
                oneThreadEach
                    = oneThreadEach && (first || it->second == std::this_thread::get_id());
            },
            &last);
        ASSERT_EQ(count, expected.size());
        atPlace.pop_back();
        EXPECT_EQ(atPlace, expected);
        EXPECT_EQ(std::count(handedTo.begin(), handedTo.end() - 1, 1),
            static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(last, expected.back());
        EXPECT_TRUE(oneThreadEach);
        if (std::string(c.names) == "'Gleich'") {
            EXPECT_EQ(threadOf.size(), 1U);
        } else {
            EXPECT_GT(threadOf.size(), 1U);
        }
    }
}

TEST_F(FileSnapshotPartsTest, AFailureInAnyReaderStopsTheReadingAndIsThrownToTheCaller)
{
    storeNumbers(range(1, 4000));
    const int name = m_table.fieldByName("Name").fieldNo();
    for (const std::int64_t failing : { std::int64_t { 1 }, std::int64_t { 3999 } }) {
        FileSnapshot snapshot(m_table);
        std::mutex lock;
        int after = 0; // calls after the failure
        bool failed = false;
        try {
            snapshot.inFileOrderInParts(
                { name }, 4, [&](int, std::int64_t number, const std::string_view *) {
                    {
                        const std::lock_guard<std::mutex> guard(lock);
                        after += failed;
                        if (number == failing) {
                            failed = true;
                            throw std::runtime_error("record " + std::to_string(number));
                        }
                    }
                    // Slow readers: the others must not finish their ranges in the moment
                    // that the failing thread needs to tell them (it may wait for a core).
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                });
            ADD_FAILURE() << "nothing thrown for record " << failing;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "record " + std::to_string(failing));
        }
        // The others end the range they are reading (at most 4000 / 32 records each).
        EXPECT_LT(after, 3 * 200) << "record " << failing;
    }
}

} // namespace
