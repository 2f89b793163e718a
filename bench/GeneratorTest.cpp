// The generated table must be what the program itself would have written, or the benchmarks
// measure another file than the user's.
#include "bench/Generator.h"

#include "base/Utf8.h"
#include "datafile/AddressTable.h"
#include "datafile/Collator.h"
#include "datafile/Sqlite.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace store::address;

// The generated file holds this many records; the tests below check counts against it and expect
// the next record number to be kRecords + 1.
constexpr int kRecords = 1000;

class GeneratedTable : public ::testing::Test
{
protected:
    // Generates the file once for the whole suite, so every test reads the same file. The
    // directory name carries the process id, and remove_all first clears anything left there by an
    // earlier run.
    static void SetUpTestSuite()
    {
        s_dir = (fs::temp_directory_path() / ("kalvo-generator-" + std::to_string(::getpid())))
                    .string();
        fs::remove_all(s_dir);
        s_file = bench::generateAddressFile(s_dir, kRecords);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    // Every record with its number, in the order the engine shows for the index.
    static std::vector<store::Record> engineOrder(const char *index)
    {
        // A new Table per call, opened on the given index; records are read by position, row 0 up
        // to rowCount() - 1.
        store::Table table;
        table.setTableName(bench::tableNameFor(s_file));
        table.setIndexName(index);
        table.open();
        std::vector<store::Record> records;
        for (int row = 0; row < table.rowCount(); ++row)
            records.push_back(table.recordAt(row));
        return records;
    }

    static std::string s_dir;
    static std::string s_file;
};

std::string GeneratedTable::s_dir;
std::string GeneratedTable::s_file;

TEST_F(GeneratedTable, OrdersMatchASortedCopy)
{
    store::Collator collator;
    struct Case
    {
        const char *index;
        // Record column 1 is Name, 2 is Firstname and 6 is City, one more than the AddressRecord
        // position because column 0 holds the Number.
        std::vector<int> fields; // record columns (0 is Number)
    };
    const Case cases[] = {
        { kIndexNameFirstname, { 1, 2 } },
        { kIndexName, { 1 } },
        { kIndexFirstname, { 2 } },
        { kIndexCity, { 6 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const std::vector<store::Record> shown = engineOrder(c.index);
        ASSERT_EQ(shown.size(), static_cast<size_t>(kRecords));
        std::vector<store::Record> sorted = shown;
        // The key is the collator's sort keys of the index fields, then the record number as an
        // integer. So ties fall back to ascending number, and 9 sorts before 10, not after it as
        // the strings "9" and "10" would.
        auto key = [&](const store::Record &r) {
            std::vector<std::string> k;
            for (int f : c.fields)
                k.push_back(collator.sortKey(r[static_cast<size_t>(f)]));
            return std::make_tuple(k, std::stoll(r[0]));
        };
        std::sort(sorted.begin(), sorted.end(),
            [&](const store::Record &a, const store::Record &b) { return key(a) < key(b); });
        // Record equality covers whole records, so a record shown in the wrong place fails the
        // test.
        EXPECT_EQ(shown, sorted);
    }
}

// The engine trusts stored keys; a wrong one would not be rebuilt and would misplace the record.
TEST_F(GeneratedTable, StoredKeysAreTheCollatorsKeys)
{
    store::Collator collator;
    store::Connection db;
    db.open(s_file, false);
    // The text columns come first and their key columns in the same order, so column f + 3 holds
    // the stored key of text column f.
    auto stmt = db.prepare("SELECT \"Name\", \"Firstname\", \"City\", \"Name#key\", "
                           "\"Firstname#key\", \"City#key\" FROM \"Kalvo2\"");
    int rows = 0;
    while (stmt.step()) {
        ++rows;
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(stmt.columnBytesUntilNextStep(f + 3), collator.sortKey(stmt.columnText(f)))
                << stmt.columnText(f);
    }
    EXPECT_EQ(rows, kRecords);
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.columnText(0), "ok");
}

TEST_F(GeneratedTable, TheEngineNumbersTheNextRecordOnAndKeepsSizes)
{
    store::Table table;
    table.setTableName(bench::tableNameFor(s_file));
    table.open();
    EXPECT_EQ(table.recordCount(), kRecords);
    for (int f = 1; f < table.fieldCount(); ++f) {
        const store::Field &field = table.field(f);
        // Field 0 is the Number, so field f takes its size from kDefaultSizes[f - 1].
        EXPECT_EQ(field.size(), kDefaultSizes[static_cast<size_t>(f - 1)]) << field.fieldName();
    }
    table.append();
    for (const char *field : { kName, kFirstname, kPostalcode, kCity })
        table.fieldByName(field).setAsString("x");
    table.post();
    EXPECT_EQ(table.fieldByName(kNumber).asString(), std::to_string(kRecords + 1));
    // The tests share one file, so the appended record is removed again, leaving kRecords records
    // for any test that runs after this one.
    table.deleteRecord();
}

TEST_F(GeneratedTable, DataLooksLikeARealAddressBook)
{
    const std::vector<store::Record> records = engineOrder(kIndexNameFirstname);
    auto share = [&](auto &&predicate) {
        return static_cast<double>(std::count_if(records.begin(), records.end(), predicate))
            / static_cast<double>(records.size());
    };
    auto has = [](const std::string &text, const char *part) {
        return text.find(part) != std::string::npos;
    };
    const char *const umlauts[] = { "ä", "ö", "ü", "Ä", "Ö", "Ü", "ß" };
    auto withUmlaut = [&](const std::string &text) {
        return std::any_of(
            std::begin(umlauts), std::end(umlauts), [&](const char *u) { return has(text, u); });
    };
    EXPECT_GT(share([&](const store::Record &r) { return withUmlaut(r[1]); }), 0.05);
    EXPECT_GT(share([&](const store::Record &r) { return withUmlaut(r[6]); }), 0.05);
    EXPECT_GT(share([&](const store::Record &r) { return has(r[1], "-"); }), 0.02);
    // A Name starting with a lower-case ASCII letter, as in a name particle.
    EXPECT_GT(share([](const store::Record &r) { return r[1][0] >= 'a' && r[1][0] <= 'z'; }), 0.02);
    // Catches house numbers such as "12a" that end in a letter.
    EXPECT_GT(
        share([](const store::Record &r) { return !r[4].empty() && !std::isdigit(r[4].back()); }),
        0.02);
    EXPECT_GT(share([](const store::Record &r) { return r[9].empty(); }), 0.5); // fax
    EXPECT_GT(share([](const store::Record &r) { return r[11].empty(); }), 0.5); // website
    EXPECT_LT(share([](const store::Record &r) { return r[10].empty(); }), 0.9); // e-mail
    for (const store::Record &r : records) {
        for (int f : { 1, 2, 5, 6 })
            ASSERT_FALSE(r[static_cast<size_t>(f)].empty()) << r[0];
        // The postal code must be exactly five bytes.
        ASSERT_EQ(r[5].size(), 5u) << r[5];
        for (size_t f = 1; f < r.size(); ++f)
            ASSERT_LE(base::utf8Length(r[f]), kDefaultSizes[f - 1]) << r[f];
    }
}

// The benchmarks compare runs; the same N must give the same records every time.
TEST(Generator, IsDeterministic)
{
    // a and b are built alike and must give equal records. other, seeded with 1, only needs to
    // differ from a in one of the 200 records.
    bench::AddressMaker a, b, other(1);
    bool differsFromOtherSeed = false;
    for (int i = 0; i < 200; ++i) {
        const bench::AddressRecord r = a.next();
        ASSERT_EQ(r, b.next());
        differsFromOtherSeed = differsFromOtherSeed || r != other.next();
    }
    EXPECT_TRUE(differsFromOtherSeed);
}

} // namespace
