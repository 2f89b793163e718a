/*
 * Checks how the table engine treats data files it did not write or that change under it. It
 * covers foreign or damaged files, a directory at the data path, sort keys that other programs
 * left stale, and a file removed while open. It also covers processes killed mid-post, two
 * processes sharing one file, and a lock held by another connection. Most checks use the SQLite
 * library directly, on its own connection, to shape the file before or while the engine uses it.
 * They then assert both the engine's message and that the file's bytes stay as they were.
 */
#include "TableFixture.h"

#include "datafile/Errors.h"
#include "table/NewAddressTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace store;

namespace {

// Opens a connection of its own on the path, so the engine's table must be closed or able to share
// the file. sqlite3_open creates the file when it is missing, which the "other schema" case relies
// on after its unlink. Any error text is attached to the failing expectation.
void sql(const char *path, const std::string &statement)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// One refused-file case: a label for failure messages, a lambda that rewrites the data file, and a
// fragment the open error must contain.
struct ForeignFile
{
    const char *what;
    std::function<void()> make;
    const char *messagePart;
};

TEST_F(TempDirTest, FilesThatAreNoTableOfOursAreRefusedAndLeftUntouched)
{
    // A fixed seed makes the noise the same on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char &c : noise)
        c = static_cast<char>(random());
    // A genuine data file, created once and kept as bytes; the truncation and version cases start
    // from it.
    std::string valid;
    {
        Table table;
        table.setTableName(address::kTableName);
        address::createAddressTable(table, address::kDefaultSizes);
        valid = readFile(address::kDataFile);
    }
    const std::vector<ForeignFile> cases = {
        { "random bytes", [&] { writeFile(address::kDataFile, noise); }, "keine Tabelle" },
        { "empty file", [&] { writeFile(address::kDataFile, ""); }, "keine Tabelle" },
        { "truncated copy", [&] { writeFile(address::kDataFile, valid.substr(0, 3000)); },
            "Kalvo2.db" },
        { "other schema",
            [&] {
                unlink(address::kDataFile);
                sql(address::kDataFile,
                    "CREATE TABLE Kalvo2 (a, b); INSERT INTO Kalvo2 VALUES (1,2);");
            },
            "keine Tabelle" },
        { "newer version",
            [&] {
                writeFile(address::kDataFile, valid);
                // Raising the stored version in the meta table must make the open refuse the file
                // and quote the version it found.
                sql(address::kDataFile, "UPDATE _kalvo_meta SET value='9' WHERE key='version'");
            },
            "unbekannte Format '9'" },
        { "the next version",
            [&] {
                writeFile(address::kDataFile, valid);
                sql(address::kDataFile, "UPDATE _kalvo_meta SET value='6' WHERE key='version'");
            },
            "unbekannte Format '6'" },
    };
    for (const ForeignFile &c : cases) {
        c.make();
        // Snapshot taken after each case is built, so the check below proves the refused open
        // wrote nothing.
        const std::string before = readFile(address::kDataFile);
        Table table;
        table.setTableName(address::kTableName);
        table.setIndexName(address::kIndexNameFirstname);
        const std::string message = openError(table);
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.what << ": " << message;
        EXPECT_FALSE(table.active()) << c.what;
        EXPECT_EQ(readFile(address::kDataFile), before) << c.what;
        // A leftover rollback journal would mean the open began a write transaction before
        // refusing.
        EXPECT_NE(access("mvkdata/Kalvo2.db-journal", F_OK), 0) << c.what;
    }
}

TEST_F(TempDirTest, DirectoryNamedLikeTheDataFileIsRefused)
{
    ASSERT_EQ(mkdir("mvkdata", 0777), 0);
    // The data file's path is made a directory, so opening must fail with this exact message
    // rather than open or create anything.
    ASSERT_EQ(mkdir(address::kDataFile, 0777), 0);
    Table table;
    table.setTableName(address::kTableName);
    EXPECT_EQ(openError(table), "'mvkdata/Kalvo2.db' ist keine Datei, sondern ein Verzeichnis");
}

TEST_F(AddressTableTest, MissingOrStaleSortKeysAreRebuiltOnOpening)
{
    add("Bauer", "Ben");
    add("Adler", "Anna");
    m_table.close();
    // Another program renames a record and adds one, knowing nothing of the sort keys.
    sql(address::kDataFile,
        "UPDATE Kalvo2 SET Name='Zorn' WHERE Name='Adler';"
        "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
        "VALUES ('Aal', 'Abe', '1', 'X');");
    m_table.open();
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Aal", "Bauer", "Zorn" }));
}

TEST_F(AddressTableTest, KeysAreRebuiltWhenTheCollatorVersionDiffers)
{
    add("Bauer", "Ben");
    add("Adler", "Anna");
    m_table.close();
    // A different collator tag in the meta table, plus garbage keys in every row, must make the
    // open recompute the keys and store a new tag.
    sql(address::kDataFile,
        "UPDATE _kalvo_meta SET value='icu-0' WHERE key='collator';"
        "UPDATE Kalvo2 SET \"Name#key\" = x'01';");
    m_table.open();
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Bauer" }));
    m_table.close();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT value FROM _kalvo_meta WHERE key='collator'", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_NE(std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))), "icu-0");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(AddressTableTest, OpenTableStaysWhereItWasWhenTheCurrentDirectoryChanges)
{
    add("Adler", "Anna");
    // Changing the working directory while the table is open must not move where it writes: the
    // post and delete below still go to the original file.
    ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    ASSERT_EQ(chdir("elsewhere"), 0);
    add("Bauer", "Ben");
    m_table.first();
    m_table.deleteRecord();
    ASSERT_EQ(chdir(".."), 0);
    // No data directory may appear under the new working directory.
    EXPECT_NE(access("elsewhere/mvkdata", F_OK), 0);
    m_table.close();
    m_table.open();
    EXPECT_EQ(column("Name"), std::vector<std::string> { "Bauer" });
}

TEST_F(AddressTableTest, RemovedOrReplacedDataFileFailsTheNextSaveClearly)
{
    add("Adler", "Anna");
    const std::string copy = readFile(address::kDataFile);
    // The file is removed while the table stays open.
    ASSERT_EQ(unlink(address::kDataFile), 0);
    m_table.append();
    m_table.fieldByName("Name").setAsString("Bauer");
    m_table.fieldByName("Firstname").setAsString("Ben");
    m_table.fieldByName("Postalcode").setAsString("1");
    m_table.fieldByName("City").setAsString("Bonn");
    try {
        m_table.post();
        FAIL() << "saved into a removed file";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string(e.what()).find("entfernt oder ersetzt"), std::string::npos);
    }
    // A failed post keeps the record in Insert state, so the user's edit is not lost.
    EXPECT_EQ(m_table.state(), TableState::Insert);
    EXPECT_NE(access(address::kDataFile, F_OK), 0); // nothing written elsewhere
    // The same bytes at the same path do not count as the original file, so posting must still
    // fail.
    writeFile(address::kDataFile, copy); // a replacement, another inode
    EXPECT_THROW(m_table.post(), DatabaseError);
    m_table.cancel();
    // After cancelling, a delete is refused too. The replacement file stays byte for byte as
    // written.
    EXPECT_THROW(m_table.deleteRecord(), DatabaseError);
    EXPECT_EQ(readFile(address::kDataFile), copy);
}

// Kills a posting child at random moments; every record it reported as posted must be there.
TEST_F(AddressTableTest, KilledWhilePostingLosesNoPostedRecord)
{
    m_table.close();
    std::mt19937 random(42);
    std::set<std::string> posted;
    std::set<std::string> deleting;
    std::set<std::string> deleted;
    std::map<std::string, int> roundOf; // where a number was reported, for the failure's story
    // Twelve rounds, each with a fresh child given its round number. The child writes one line per
    // event to its standard output: '+' then a number once posted, '?' once a delete begins, and
    // any other first character once the delete is done.
    for (int round = 0; round < 12; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0) << std::strerror(errno);
        pid_t child = fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            // The pipe's write end becomes the child's standard output, so its report lines reach
            // the parent.
            dup2(out[1], 1);
            close(out[0]);
            execl(CRASH_CHILD, CRASH_CHILD, std::to_string(round).c_str(), nullptr);
            // Reached only if execl fails; the 127 is reported below as a child that could not
            // start.
            _exit(127);
        }
        close(out[1]);
        // The kill comes at a random moment after the child has posted twice, however slowly a
        // loaded machine lets it start.
        std::string output;
        char buffer[4096];
        ssize_t n;
        const auto postsReported
            = [&] { return std::count(output.begin(), output.end(), '+') >= 2; };
        // Reads until two '+' lines have arrived or the pipe ends.
        while (!postsReported() && (n = read(out[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<size_t>(n));
        // A further wait of 0 to 119 ms, from the seeded generator, varies where in its work the
        // child is killed.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the child ended by itself: exit status " << WEXITSTATUS(status)
            << (WEXITSTATUS(status) == 127 ? " (it could not be started)" : "") << ", output:\n"
            << output;
        // Any other signal is the child's own end (an exception it did not catch aborts it).
        ASSERT_EQ(WTERMSIG(status), SIGKILL) << "the child died of itself, output:\n" << output;
        // Lines the child wrote before dying are still in the pipe and must be read, or posts it
        // reported would go unchecked.
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const char kind = output[start];
            std::string number = output.substr(start + 1, end - start - 1);
            (kind == '+' ? posted : kind == '?' ? deleting : deleted).insert(number);
            roundOf.emplace(number, round);
        }
    }
    // With at least two posts awaited in each of the 12 rounds, 12 or fewer would mean the
    // children barely ran.
    ASSERT_GT(posted.size(), 12u);

    // Reads the stored records in order by Number, the same key the children report.
    m_table.setIndexName("Number");
    m_table.open();
    std::set<std::string> stored;
    for (const std::string &number : column("Number"))
        stored.insert(number);
    const std::string story = std::to_string(stored.size()) + " records stored, "
        + std::to_string(posted.size()) + " reported as posted, the table's count "
        + std::to_string(m_table.recordCount());
    for (const std::string &number : posted) {
        // A record whose delete had begun may or may not be there after the kill, so only records
        // never marked for deletion must survive.
        if (!deleting.count(number)) {
            EXPECT_TRUE(stored.count(number)) << "record " << number << " (posted in round "
                                              << roundOf[number] << ") was lost; " << story;
        }
    }
    for (const std::string &number : deleted) {
        EXPECT_FALSE(stored.count(number)) << "deleted record " << number << " (round "
                                           << roundOf[number] << ") came back; " << story;
    }
    m_table.close();

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    // quick_check yields the single row "ok" when it finds no damage in the file.
    sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Two processes post and delete on one file; each sees all of its own and the other's records.
TEST_F(AddressTableTest, TwoProcessesShareTheFileWithoutLoss)
{
    m_table.close();
    const int perProcess = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    auto work = [&](const std::string &tag) {
        Table table;
        table.setTableName(address::kTableName);
        // Each process waits up to 20 seconds for the other's lock instead of failing at once.
        table.setBusyTimeout(20000);
        table.open();
        for (int i = 0; i < perProcess; ++i) {
            table.append();
            table.fieldByName("Name").setAsString(tag + std::to_string(i));
            table.fieldByName("Firstname").setAsString("F");
            table.fieldByName("Postalcode").setAsString("1");
            table.fieldByName("City").setAsString("C");
            table.post();
            // Deletes every fourth record right after posting it: 10 of 40, leaving 30 per process
            // and 60 in all.
            if (i % 4 == 3)
                table.deleteRecord(); // the record just posted
        }
    };
    if (child == 0) {
        try {
            work("child");
        } catch (...) {
            // _exit ends the forked copy without running the parent's test teardown; an exception
            // becomes status 1.
            _exit(1);
        }
        _exit(0);
    }
    EXPECT_NO_THROW(work("parent"));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    m_table.open();
    EXPECT_EQ(m_table.recordCount(), 2 * (perProcess - perProcess / 4));
    // The loaded rows must match the engine's own count.
    EXPECT_EQ(m_table.rowCount(), m_table.recordCount());
}

TEST_F(AddressTableTest, LockedFileFailsWithAClearErrorAfterTheTimeout)
{
    add("Adler", "Anna");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &db), SQLITE_OK);
    // Another connection holds an exclusive lock, so the engine cannot read the file.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    m_table.setBusyTimeout(50);
    m_table.close();
    // After the 50 ms busy timeout the open must fail with a message containing "gesperrt".
    EXPECT_NE(openError(m_table).find("gesperrt"), std::string::npos);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Once the lock is released, the same table opens.
    EXPECT_EQ(openError(m_table), "(opened)");
}

} // namespace

namespace {

// Found by fuzzing: a damaged file that also needed a write before use (here: its header asks
// for another journal mode) was written to before the damage showed.
TEST_F(AddressTableTest, DamagedFileThatNeedsAWriteIsRefusedUntouched)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    m_table.close();
    std::string bytes = readFile(address::kDataFile);
    // Header bytes 18 and 19 are the SQLite write and read format versions; setting both to 2
    // selects the write-ahead log.
    bytes[18] = 2; // write and read version 2: the write-ahead log
    bytes[19] = 2;
    // The page size is stored big-endian at header bytes 16 and 17.
    const size_t pageSize
        = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    for (size_t i = bytes.size() - pageSize; i < bytes.size(); ++i)
        bytes[i] = '\x5A'; // the last page, an index page, destroyed
    writeFile(address::kDataFile, bytes);
    // The open must refuse the file, and its bytes must match what was written, so nothing was
    // changed first.
    EXPECT_THROW(m_table.open(), DatabaseError);
    EXPECT_EQ(readFile(address::kDataFile), bytes);
}

} // namespace
