// Files of every older format version, each made by the program of that version (see
// fixtures/*/README.md): they open, are brought up to the current version, and keep every
// record, every order and the count; a migration that cannot be written leaves the file as it
// was.
#include "TableFixture.h"

#include "datafile/Errors.h"
#include "tests/support/FailingVfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace store;

namespace {

// The version that this program writes.
const std::string kCurrentVersion = "5";

// A file of an older version, made by the program of that version, with what it must keep.
struct OlderFile
{
    const char *version;
    int records;
    const char *nextNumber; // the number that the next record gets
};

const OlderFile kVersion1 { "1", 31, "34" };
const OlderFile kVersion2 { "2", 31, "34" };
const OlderFile kVersion3 { "3", 31, "34" };
const OlderFile kVersion4 { "4", 31, "35" };

std::string fixtureFolder(const OlderFile &file)
{
    return std::string(ENGINE_FIXTURES) + "/version-" + file.version + "/";
}

std::vector<std::vector<std::string>> readRows(const std::string &path, char separator)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> row;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, separator);)
            row.push_back(cell);
        if (!line.empty() && line.back() == separator)
            row.emplace_back();
        rows.push_back(std::move(row));
    }
    return rows;
}

// The record numbers of a `kalvo list` output, in its order.
std::vector<std::string> listedNumbers(const OlderFile &older, const std::string &file)
{
    std::vector<std::string> numbers;
    for (const auto &row : readRows(fixtureFolder(older) + file, '\t'))
        numbers.push_back(row.at(0));
    return numbers;
}

std::string metaValue(const char *key)
{
    sqlite3 *db = nullptr;
    std::string value = "(none)";
    if (sqlite3_open_v2(address::kDataFile, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM _kalvo_meta WHERE key = ?", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// The version that a failed migration step should have reached; 0 when none failed.
int stepOf(const std::string &message)
{
    for (int to = 2; to <= std::stoi(kCurrentVersion); ++to)
        if (message.find("auf das Format '" + std::to_string(to) + "' umgestellt")
            != std::string::npos)
            return to;
    return 0;
}

class VersionTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir("mvkdata", 0777), 0);
        load(kVersion1);
        m_table.setTableName(address::kTableName);
        m_table.setIndexName(address::kIndexNameFirstname);
    }

    // Puts the older file in place as the data file.
    void load(const OlderFile &file)
    {
        m_older = readFile(fixtureFolder(file) + "Kalvo2.db");
        ASSERT_FALSE(m_older.empty()) << fixtureFolder(file);
        writeFile(address::kDataFile, m_older);
    }

    // The rows of the table in the order of an index, by record number.
    std::vector<std::string> numbersInOrder(const char *index)
    {
        m_table.setIndexName(index);
        std::vector<std::string> numbers;
        for (int row = 0; row < m_table.rowCount(); ++row)
            numbers.push_back(m_table.recordAt(row)[0]);
        return numbers;
    }

    std::string m_older; // the file as the older program left it
    Table m_table;
};

class OlderFileTest : public VersionTest, public ::testing::WithParamInterface<OlderFile>
{
protected:
    void SetUp() override
    {
        VersionTest::SetUp();
        load(GetParam());
    }
};

TEST_P(OlderFileTest, OpensMigratesAndKeepsEveryRecordOrderAndCount)
{
    const OlderFile &older = GetParam();
    const std::string folder = fixtureFolder(older);
    ASSERT_EQ(metaValue("version"), older.version);
    m_table.open();
    EXPECT_EQ(metaValue("version"), kCurrentVersion);
    EXPECT_EQ(m_table.recordCount(), older.records);
    EXPECT_EQ(m_table.rowCount(), older.records);

    // The export lists all fields in name order, by place; the list gives the record numbers in
    // that same order.
    const std::vector<std::string> byName = listedNumbers(older, "by-name.txt");
    auto exported = readRows(folder + "records.csv", ';');
    ASSERT_FALSE(exported.empty()) << folder << "records.csv is missing";
    exported.erase(exported.begin()); // the header
    ASSERT_EQ(exported.size(), byName.size());
    EXPECT_EQ(numbersInOrder(address::kIndexNameFirstname), byName);
    for (size_t i = 0; i < byName.size(); ++i) {
        Record expected(exported[i].begin() + 1, exported[i].end());
        expected.insert(expected.begin(), byName[i]);
        EXPECT_EQ(m_table.recordAt(static_cast<int>(i)), expected) << "record " << byName[i];
    }
    EXPECT_EQ(numbersInOrder(address::kIndexFirstname), listedNumbers(older, "by-firstname.txt"));
    EXPECT_EQ(numbersInOrder(address::kIndexCity), listedNumbers(older, "by-city.txt"));

    // The counter follows, and the numbers of deleted records are not given again.
    m_table.append();
    m_table.fieldByName("Name").setAsString("Neu");
    m_table.fieldByName("Firstname").setAsString("Nina");
    m_table.fieldByName("Postalcode").setAsString("1");
    m_table.fieldByName("City").setAsString("Ulm");
    m_table.post();
    EXPECT_EQ(m_table.fieldByName("Number").asString(), older.nextNumber);
    EXPECT_EQ(m_table.recordCount(), older.records + 1);
    m_table.close();
    m_table.open(); // a migrated file opens as it is
    EXPECT_EQ(metaValue("version"), kCurrentVersion);
    EXPECT_EQ(m_table.rowCount(), older.records + 1);
}

// Every call to the disk while an older file is opened fails once, in turn. A migration step
// that fails leaves the file as the step before left it: byte for byte as it was when that was
// the first step; whatever fails, the next opening finds every record.
TEST_P(OlderFileTest, AFailureAtAnyCallOfTheMigrationLeavesTheFileAsTheStepBeforeLeftIt)
{
    const OlderFile &older = GetParam();
    faults::FailingVfs &vfs = faults::FailingVfs::install();
    for (const int code : { SQLITE_IOERR_WRITE, SQLITE_FULL, SQLITE_IOERR_FSYNC, SQLITE_BUSY }) {
        int migrationsFailed = 0;
        for (long nth = 1;; ++nth) {
            ASSERT_LT(nth, 1000);
            const std::string context
                = "code " + std::to_string(code) + " at call " + std::to_string(nth);
            writeFile(address::kDataFile, m_older);
            Table table;
            table.setTableName(address::kTableName);
            vfs.failAt(nth, code);
            std::string message;
            try {
                table.open();
            } catch (const DatabaseError &e) {
                message = e.what();
            }
            const bool fired = vfs.fired();
            vfs.disarm();
            EXPECT_EQ(table.active(), message.empty()) << context;
            const int failedStep = stepOf(message);
            if (failedStep != 0) {
                ++migrationsFailed;
                if (failedStep == std::stoi(older.version) + 1)
                    EXPECT_TRUE(readFile(address::kDataFile) == m_older) << context;
                else
                    EXPECT_EQ(metaValue("version"), std::to_string(failedStep - 1))
                        << context << ": " << message;
            } else if (message.empty()) {
                EXPECT_EQ(metaValue("version"), kCurrentVersion) << context;
            }
            table.close();
            table.open();
            EXPECT_EQ(table.rowCount(), older.records) << context;
            EXPECT_EQ(metaValue("version"), kCurrentVersion) << context;
            if (!fired)
                break;
        }
        EXPECT_GT(migrationsFailed, 0) << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, OlderFileTest,
    ::testing::Values(kVersion1, kVersion2, kVersion3, kVersion4),
    [](const auto &info) { return std::string("version") + info.param.version; });

TEST_F(VersionTest, Version1FileLockedByAnotherProgramIsRefusedUntouched)
{
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    m_table.setBusyTimeout(50);
    const std::string message = openError(m_table);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(message,
        "Die Tabelle 'mvkdata/Kalvo2.db' kann nicht vom Format '1' auf das Format '2' "
        "umgestellt werden: die Datei ist von einem anderen Programm gesperrt (database is "
        "locked)");
    EXPECT_FALSE(m_table.active());
    EXPECT_TRUE(readFile(address::kDataFile) == m_older);
    m_table.open();
    EXPECT_EQ(m_table.rowCount(), 31);
}

// Root writes whatever a file's mode says: a read-only mount of the folder, in a mount
// namespace of the test's own, is what makes the file read-only here.
TEST_F(VersionTest, ReadOnlyVersion1FileIsRefusedUntouched)
{
    static const bool ownMounts = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownMounts)
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    const std::string folder = m_dir + "/mvkdata";
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const bool readOnly
        = ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const std::string message = readOnly ? openError(m_table) : std::string();
    const bool active = m_table.active();
    m_table.close();
    ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_TRUE(readOnly) << std::strerror(errno);
    EXPECT_NE(message.find("kann nicht vom Format '1' auf das Format '2' umgestellt werden: "
                           "die Datei ist schreibgeschützt"),
        std::string::npos)
        << message;
    EXPECT_FALSE(active);
    EXPECT_TRUE(readFile(address::kDataFile) == m_older);
}

} // namespace
