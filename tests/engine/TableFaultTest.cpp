// Every call that a post or a delete makes to the disk fails once, in turn, with each of the
// errors a disk or another program can cause; after each run the file, the table's state and its
// kept orders must still agree. Then the same for opening.
#include "TableFixture.h"

#include "datafile/Errors.h"
#include "tests/support/FailingVfs.h"

#include <sqlite3.h>

#include <functional>
#include <unistd.h>

using namespace store;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every stored column of every record, sort keys included, as another program reads them.
Rows dump()
{
    // dump opens its own read-write connection beside the table's, so it sees what the file holds.
    // It closes the handle even when opening fails, because sqlite3_open_v2 can hand one back
    // together with an error.
    sqlite3 *db = nullptr;
    Rows rows;
    if (sqlite3_open_v2(address::kDataFile, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open the data file";
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM Kalvo2 ORDER BY rowid", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // Every column is read as a blob, so text and binary keys compare byte for byte. When
            // SQLite returns a null pointer for a column, the text "(null)" is stored in its
            // place.
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, i));
            row.emplace_back(bytes
                    ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                    : std::string("(null)"));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

std::string integrity()
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(address::kDataFile, &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    std::string result = sqlite3_step(stmt) == SQLITE_ROW
        ? reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))
        : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// The record numbers in the order of an index, as the file sorts them.
std::vector<std::string> fileOrder(const std::string &index)
{
    // Builds the ORDER BY prefix. "Number" sorts by rowid alone, "NameFirstname" by both key
    // columns, and any other index by its own "#key" column. rowid is always appended last and
    // breaks ties between equal keys.
    const std::string by = index == "NameFirstname" ? "\"Name#key\", \"Firstname#key\", "
        : index == "Number"                         ? ""
                                                    : "\"" + index + "#key\", ";
    sqlite3 *db = nullptr;
    sqlite3_open_v2(address::kDataFile, &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        db, ("SELECT rowid FROM Kalvo2 ORDER BY " + by + "rowid").c_str(), -1, &stmt, nullptr);
    std::vector<std::string> order;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        order.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return order;
}

// Both fileOrder and openFresh walk this list. An index added here needs its own case in fileOrder
// if its key column is not the index name plus "#key".
const std::vector<std::string> kIndexes
    = { "Name", "City", "Firstname", "Number", "NameFirstname" };

// Each kept order of the table, and the current record, must be what the file says.
void expectOrdersAgreeWithTheFile(Table &table, const std::string &context)
{
    // This is an ASSERT in a void helper, so a failure returns from the helper only; the calling
    // test goes on.
    ASSERT_EQ(table.state(), TableState::Browse) << context;
    // Empty when reading it failed (the error said so); then any record may be current.
    const std::string current = table.fieldByName("Number").asString();
    // Switching the index must not move the current record. After each setIndexName, Number is
    // compared with the value read before the loop.
    for (const std::string &index : kIndexes) {
        table.setIndexName(index);
        std::vector<std::string> order;
        // Column 0 of each record is taken as the record number and compared with the rowid list
        // from fileOrder.
        for (int row = 0; row < table.rowCount(); ++row)
            order.push_back(table.recordAt(row)[0]);
        EXPECT_EQ(order, fileOrder(index)) << context << ", order " << index;
        if (!current.empty()) {
            EXPECT_EQ(table.fieldByName("Number").asString(), current) << context;
        }
    }
}

void copyFile(const std::string &bytes)
{
    // Removes a leftover rollback journal first. Otherwise SQLite would treat it as hot and roll
    // it back into the fresh copy on the next open.
    unlink("mvkdata/Kalvo2.db-journal");
    writeFile(address::kDataFile, bytes);
}

class FaultTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        // m_base is set before AddressTableTest::SetUp runs, so the test files go to /dev/shm when
        // it is writable.
        if (access("/dev/shm", W_OK) == 0)
            m_base = "/dev/shm";
        // The failing layer is disarmed before the fixture builds the file, so the six records
        // below are written without faults.
        faults::FailingVfs::install().disarm();
        AddressTableTest::SetUp();
        add("Bauer", "Ben", "Hamburg");
        add("Adler", "Anna", "Köln");
        add("Zorn", "Zoe", "Aachen");
        add("Müller", "Max", "Berlin");
        add("adler", "Otto", "Dresden");
        add("Ost", "Ida", "Essen");
        // The table is closed before the bytes are taken. Every later run restarts from these
        // bytes in m_pristine.
        m_table.close();
        m_pristine = readFile(address::kDataFile);
    }
    void TearDown() override
    {
        faults::FailingVfs::install().disarm();
        AddressTableTest::TearDown();
    }

    // A table open on a fresh copy of the file, with every order read once, so that each is
    // kept; the record named name is current.
    void openFresh(Table &table, const std::string &name)
    {
        copyFile(m_pristine);
        table.setTableName(address::kTableName);
        table.open();
        for (const std::string &index : kIndexes)
            table.setIndexName(index);
        // first() runs after the last index, NameFirstname, was selected, so the search walks that
        // order.
        table.first();
        // Stops at the matching name or at eof; the ASSERT below fails if the name was never
        // found.
        while (table.fieldByName("Name").asString() != name && !table.eof())
            table.next();
        ASSERT_EQ(table.fieldByName("Name").asString(), name);
    }

    std::string m_pristine;
};

// A named change, split into a part run with faults off and a part whose disk calls are counted
// and failed.
struct Operation
{
    const char *name;
    std::function<void(Table &)> prepare; // before the failure is armed
    std::function<void(Table &)> run; // every call of this may fail
    const char *recordName; // the current record when the table opens
};

const std::vector<Operation> &operations()
{
    // Built once. Both posts start on "Bauer", and the delete removes "Müller". The test later
    // tells the two posts apart by looking for "new" in the name.
    static const std::vector<Operation> list = {
        { "post of a new record",
            [](Table &t) {
                t.append();
                t.fieldByName("Name").setAsString("Mittel");
                t.fieldByName("Firstname").setAsString("Maria");
                t.fieldByName("Postalcode").setAsString("50667");
                t.fieldByName("City").setAsString("Bonn");
            },
            [](Table &t) { t.post(); }, "Bauer" },
        { "post of a changed record",
            [](Table &t) {
                t.edit();
                t.fieldByName("Name").setAsString("Zander");
                t.fieldByName("Telephone").setAsString("0221 123");
            },
            [](Table &t) { t.post(); }, "Bauer" },
        { "delete", [](Table &) {}, [](Table &t) { t.deleteRecord(); }, "Müller" },
    };
    return list;
}

TEST_F(FaultTest, AFailureAtAnyCallOfPostOrDeleteLeavesFileAndTableAgreeing)
{
    faults::FailingVfs &vfs = faults::FailingVfs::install();
    const std::vector<std::pair<int, const char *>> failures = {
        { SQLITE_IOERR, "I/O error" },
        { SQLITE_BUSY, "busy" },
        { SQLITE_CORRUPT, "damaged page" },
        { SQLITE_FULL, "disk full" },
    };
    for (const Operation &op : operations()) {
        // What the file holds before and after the operation when nothing fails.
        Rows before;
        Rows after;
        // The number of calls a clean run makes; it sets the bound on the nth loop below.
        long callsWithoutFailure = 0;
        {
            Table table;
            openFresh(table, op.recordName);
            before = dump();
            op.prepare(table);
            // Counting starts after prepare, so only calls made by run are counted, matching where
            // failAt later arms the failure.
            vfs.countOnly();
            op.run(table);
            callsWithoutFailure = vfs.calls();
            vfs.disarm();
            after = dump();
            // A run that leaves the file unchanged could not reveal a lost or doubled write.
            ASSERT_NE(before, after) << op.name;
        }
        // Fewer than six counted calls means the layer is not seeing the table's disk traffic.
        ASSERT_GT(callsWithoutFailure, 5) << op.name << ": the seam sees no calls";

        for (const auto &[code, what] : failures) {
            // Each pass fails one call later than the last. The loop ends only when the failure no
            // longer fires. The bound stops endless growth: with 40 clean calls, it gives up at
            // nth 500.
            for (long nth = 1;; ++nth) {
                ASSERT_LT(nth, 10 * callsWithoutFailure + 100) << "the failures never end";
                const std::string context
                    = std::string(op.name) + ", " + what + " at call " + std::to_string(nth);
                Table table;
                openFresh(table, op.recordName);
                op.prepare(table);
                // Kept so that a failure which stored nothing can be checked to leave the table in
                // the state prepare left it.
                const TableState pending = table.state();
                vfs.failAt(nth, code);
                std::string error;
                try {
                    op.run(table);
                } catch (const DatabaseError &e) {
                    error = e.what();
                }
                const bool fired = vfs.fired();
                vfs.disarm();
                // The failure did not fire, so nth lies past the run's last call. The run must
                // then match the clean run, and this error code is done.
                if (!fired) {
                    EXPECT_EQ(error, "") << context;
                    EXPECT_EQ(dump(), after) << context;
                    break;
                }

                ASSERT_EQ(integrity(), "ok") << context;
                const Rows stored = dump();
                // Only two outcomes are allowed: the file exactly as before, or exactly as after.
                // Anything else fails at the ASSERT below.
                if (stored == before) {
                    // Nothing reached the file: the table still holds the change, and doing it
                    // again stores it once.
                    EXPECT_NE(error, "") << context;
                    EXPECT_EQ(table.state(), pending) << context;
                    // Repeating the run must give exactly the clean result, neither a second
                    // record nor a lost change.
                    op.run(table);
                    EXPECT_EQ(dump(), after) << context << ", done again";
                } else {
                    ASSERT_EQ(stored, after) << context << ": neither before nor after";
                    EXPECT_EQ(table.state(), TableState::Browse) << context;
                    EXPECT_FALSE(table.modified()) << context;
                    // A second post has nothing to store: it neither adds nor overwrites.
                    try {
                        // An error from the second post is swallowed here; only the file's
                        // contents are checked.
                        table.post();
                    } catch (const DatabaseError &) { }
                    EXPECT_EQ(dump(), after) << context << ", posted again";
                }
                expectOrdersAgreeWithTheFile(table, context);
                // After either outcome, the current record must still carry the Name that prepare
                // set.
                if (std::string(op.name) != "delete") {
                    EXPECT_EQ(table.fieldByName("Name").asString(),
                        std::string(op.name).find("new") != std::string::npos ? "Mittel" : "Zander")
                        << context;
                }
            }
        }
    }
}

TEST_F(FaultTest, AFailedOpeningLeavesTheTableClosed)
{
    faults::FailingVfs &vfs = faults::FailingVfs::install();
    // The same four codes as the first test, named in the context by number only.
    for (const int code : { SQLITE_IOERR, SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_FULL }) {
        for (long nth = 1;; ++nth) {
            ASSERT_LT(nth, 1000);
            const std::string context
                = "code " + std::to_string(code) + " at call " + std::to_string(nth);
            copyFile(m_pristine);
            Table table;
            table.setTableName(address::kTableName);
            // After any successful open under this index, the current record must be "adler", and
            // rowCount must be the six records added in SetUp.
            table.setIndexName(address::kIndexNameFirstname);
            vfs.failAt(nth, code);
            bool failed = false;
            try {
                table.open();
            } catch (const DatabaseError &) {
                failed = true;
            }
            const bool fired = vfs.fired();
            vfs.disarm();
            // A thrown open must leave nothing half open, and a second open with the failure
            // disarmed must then succeed.
            if (failed) {
                EXPECT_FALSE(table.active()) << context;
                EXPECT_EQ(table.state(), TableState::Inactive) << context;
                EXPECT_EQ(table.rowCount(), 0) << context;
                table.open();
            }
            ASSERT_TRUE(table.active()) << context;
            EXPECT_EQ(table.fieldByName("Name").asString(), "adler") << context;
            EXPECT_EQ(table.rowCount(), 6) << context;
            // Same exit rule as the first test: once the failure no longer fires, every call of
            // open has been failed once.
            if (!fired)
                break;
        }
    }
    // Opening, whether it failed or not, must not change the file's bytes.
    EXPECT_EQ(readFile(address::kDataFile), m_pristine);
}

} // namespace
