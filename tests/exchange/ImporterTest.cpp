#include "exchange/Importer.h"
#include "TableFixture.h"
#include "datafile/Collator.h"
#include "find/Finder.h"
#include "table/NewAddressTable.h"
#include "table/RecordBatch.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <sstream>

namespace {

// Records handed over as they are, for the importer alone.
class ListSource : public vcard::RecordSource
{
public:
    explicit ListSource(std::vector<vcard::SourceRecord> records)
        : m_records(std::move(records)) { }
    bool next(vcard::SourceRecord &record) override
    {
        if (m_next == m_records.size())
            return false;
        record = m_records[m_next++];
        return true;
    }
    std::uint64_t bytesRead() const override { return m_next; }

private:
    std::vector<vcard::SourceRecord> m_records;
    size_t m_next = 0;
};

vcard::SourceRecord rec(const std::string &name, const std::string &firstname,
    const std::string &city = "Ulm", const std::string &postalcode = "89073",
    std::uint64_t line = 1)
{
    vcard::SourceRecord r;
    r.fields[vcard::kName] = name;
    r.fields[vcard::kFirstname] = firstname;
    r.fields[vcard::kCity] = city;
    r.fields[vcard::kPostalcode] = postalcode;
    r.place.line = line;
    return r;
}

// "N1", "N2" ... (built by appending: GCC 12 misreports the literal-plus-string pattern).
std::string numbered(int i)
{
    std::string name = "N";
    name += std::to_string(i);
    return name;
}

class ImporterTest : public AddressTableTest
{
};

// The rows of a query on the data file, on a connection of its own, columns joined by '|'.
std::vector<std::string> query(const std::string &sql)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(store::address::kDataFile, &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char *text = sqlite3_column_text(stmt, i);
            if (i > 0)
                row += '|';
            if (text)
                row += reinterpret_cast<const char *>(text);
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Everything the file defines: tables, indexes and triggers with their statements.
std::vector<std::string> schema()
{
    return query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// The kept record count beside the records counted.
std::pair<std::string, std::string> counted()
{
    const std::vector<std::string> kept = query("SELECT records FROM _kalvo_count");
    return { kept.size() == 1 ? kept[0] : "rows: " + std::to_string(kept.size()),
        query("SELECT count(*) FROM Kalvo2").at(0) };
}

} // namespace

TEST_F(ImporterTest, AddsWhatFitsAndSkipsTheRestWithReasons)
{
    add("Adler", "Anton", "Ulm", "89073");
    vcard::SourceRecord broken;
    broken.place.line = 9;
    broken.problem = "the card has no END:VCARD";
    ListSource source({ rec("Adler", "Anton", "Ulm", "89073", 1),
        rec("Bauer", "Berta", "Ulm", "89073", 2), rec("Bauer", "Berta", "Ulm", "89073", 3),
        rec("Kern", "", "Ulm", "89073", 4), rec("Lang", "Lea", "Ulm", "123456", 5), broken,
        rec("adler", "Anton", "Ulm", "89073", 10) });
    const exchange::ImportSummary summary = exchange::importRecords(source, m_table);
    EXPECT_EQ(summary.added, 2);
    EXPECT_FALSE(summary.cancelled);
    std::vector<std::pair<std::uint64_t, std::string>> skipped;
    for (const auto &s : summary.skipped)
        skipped.emplace_back(s.place.line, s.reason);
    EXPECT_EQ(skipped,
        (std::vector<std::pair<std::uint64_t, std::string>> { { 1, "already there" },
            { 3, "already there" }, { 4, "no First name" },
            { 5, "Postal code has 6 characters, more than its 5" },
            { 9, "the card has no END:VCARD" } }));
    // The table shows them at once, in its order.
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "adler", "Adler", "Bauer" }));
    EXPECT_EQ(summary.firstAdded, 2);
}

TEST_F(ImporterTest, ARecordDifferingInOneFieldIsNoDuplicate)
{
    add("Adler", "Anton", "Ulm", "8907");
    for (size_t field = 0; field < vcard::kFieldCount; ++field) {
        vcard::SourceRecord r = rec("Adler", "Anton", "Ulm", "8907");
        r.fields[field] += "x";
        ListSource source({ r });
        EXPECT_EQ(exchange::importRecords(source, m_table).added, 1) << field;
    }
    EXPECT_EQ(m_table.rowCount(), 12);
}

// Into an empty table the records go in before the indexes are built; afterwards the file must
// be as if they had been added one by one.
TEST_F(ImporterTest, ABulkImportIntoAnEmptyTableLeavesItsIndexesOrdersAndCountAsDefined)
{
    const std::vector<std::string> before = schema();
    const char *const words[]
        = { "Müller", "Mueller", "muller", "Zahn", "Ärger", "Adler", "Öl", "Straße" };
    std::vector<vcard::SourceRecord> records;
    for (int i = 0; i < 600; ++i) {
        const std::string n = std::to_string(i);
        vcard::SourceRecord r = rec(words[i % 8] + n, words[(i * 3 + 1) % 8] + n,
            words[(i * 5 + 2) % 8] + n, "8907", static_cast<std::uint64_t>(i + 2));
        r.fields[vcard::kEmail] = "m" + n + "@example.org";
        records.push_back(r);
    }
    vcard::SourceRecord again = records[17];
    again.place.line = 700;
    records.push_back(again);
    ListSource source(records);
    const exchange::ImportSummary summary = exchange::importRecords(source, m_table);
    EXPECT_EQ(summary.added, 600);
    ASSERT_EQ(summary.skipped.size(), 1u);
    EXPECT_EQ(summary.skipped[0].place.line, 700u);
    EXPECT_EQ(summary.skipped[0].reason, "already there");
    EXPECT_EQ(summary.firstAdded, 1);

    EXPECT_EQ(schema(), before);
    EXPECT_EQ(counted(), std::make_pair(std::string("600"), std::string("600")));
    // The counter's triggers count again what other programs add and remove.
    otherProgram(
        "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES ('X', 'Y', '1', 'Z');"
        "DELETE FROM Kalvo2 WHERE rowid IN (1, 2)");
    EXPECT_EQ(counted(), std::make_pair(std::string("599"), std::string("599")));
    otherProgram("DELETE FROM Kalvo2 WHERE Name = 'X'");
    records.erase(records.begin(), records.begin() + 2);
    records.pop_back();

    // Each order is that of a sorted copy.
    const store::Collator collator;
    const struct
    {
        const char *index;
        std::vector<std::size_t> fields;
    } orders[]
        = { { "NameFirstname", { vcard::kName, vcard::kFirstname } }, { "Name", { vcard::kName } },
              { "Firstname", { vcard::kFirstname } }, { "City", { vcard::kCity } } };
    for (const auto &order : orders) {
        std::vector<vcard::SourceRecord> sorted = records;
        const auto keys = [&](const vcard::SourceRecord &r) {
            std::vector<std::string> k;
            for (std::size_t f : order.fields)
                k.push_back(collator.sortKey(r.fields[f]));
            return k;
        };
        std::stable_sort(sorted.begin(), sorted.end(),
            [&](const auto &a, const auto &b) { return keys(a) < keys(b); });
        std::vector<std::string> expected;
        for (const auto &r : sorted)
            expected.push_back(r.fields[vcard::kEmail]);
        m_table.setIndexName(order.index);
        m_table.refresh();
        EXPECT_EQ(column("E-Mail"), expected) << order.index;
    }
}

// The bulk import takes the table's insert triggers off and does their work once at the end:
// afterwards the find text and the sync state are as if each record had fired them.
TEST_F(ImporterTest, ABulkImportIntoAnEmptyTableDoesWhatItsInsertTriggersDo)
{
    // The sync state of numbers that records had before (SQL can give a number again): the card
    // of a number given again is forgotten with its conflicts, a conflict without a card and
    // the card of a number not given stay.
    otherProgram("INSERT INTO _kalvo_sync_cards (number, href) VALUES (2, '/two.vcf'), "
                 "(900, '/nine.vcf');"
                 "INSERT INTO _kalvo_sync_conflicts VALUES (2, 'Name', 'a', 'b'), "
                 "(3, 'City', 'c', 'd'), (900, 'Name', 'e', 'f')");
    const std::vector<std::string> before = schema();
    ListSource source({ rec("Zahn", "Anna"), rec("Zahnmann", "Bert"), rec("Adler", "Carl"),
        rec("Müller", "Dora"), rec("Vorzahn", "Emil") });
    const exchange::ImportSummary summary = exchange::importRecords(source, m_table);
    ASSERT_EQ(summary.added, 5);
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(query("SELECT number FROM _kalvo_sync_cards ORDER BY number"),
        (std::vector<std::string> { "900" }));
    EXPECT_EQ(query("SELECT number, field FROM _kalvo_sync_conflicts ORDER BY number"),
        (std::vector<std::string> { "3|City", "900|Name" }));
    EXPECT_EQ(query("SELECT group_concat(record) FROM _kalvo_find_stale"),
        (std::vector<std::string> { "1,2,3,4,5" }));
    store::Finder finder(m_table.dataFile(), store::address::kIndexNameFirstname);
    EXPECT_EQ(finder.find("zahn", 10).total, 3);
    EXPECT_EQ(finder.find("muller", 10).total, 1);
    // The triggers work again for what other programs add.
    otherProgram("INSERT INTO _kalvo_sync_cards (number, href) VALUES (6, '/six.vcf');"
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                 "('Zahnarzt', 'F', '1', 'Z')");
    EXPECT_EQ(query("SELECT number FROM _kalvo_sync_cards ORDER BY number"),
        (std::vector<std::string> { "900" }));
    EXPECT_EQ(finder.find("zahn", 10).total, 4);
}

// Into a table that holds records, the stored ones are looked at and the indexes stay in place.
TEST_F(ImporterTest, AnImportIntoATableWithRecordsSkipsTheStoredOnes)
{
    add("Adler", "Anton", "Ulm", "89073");
    add("Bauer", "Berta", "Ulm", "89073");
    const std::vector<std::string> before = schema();
    ListSource source(
        { rec("Bauer", "Berta", "Ulm", "89073", 2), rec("Adler", "Anton", "Ulm", "89073", 3),
            rec("Kern", "Karl", "Ulm", "89073", 4), rec("Kern", "Karl", "Ulm", "89073", 5) });
    const exchange::ImportSummary summary = exchange::importRecords(source, m_table);
    EXPECT_EQ(summary.added, 1);
    std::vector<std::pair<std::uint64_t, std::string>> skipped;
    for (const auto &s : summary.skipped)
        skipped.emplace_back(s.place.line, s.reason);
    EXPECT_EQ(skipped,
        (std::vector<std::pair<std::uint64_t, std::string>> {
            { 2, "already there" }, { 3, "already there" }, { 5, "already there" } }));
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(counted(), std::make_pair(std::string("3"), std::string("3")));
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Bauer", "Kern" }));
}

TEST_F(ImporterTest, ACancelledImportStoresNothing)
{
    const std::vector<std::string> before = schema();
    std::vector<vcard::SourceRecord> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back(rec(numbered(i), "F"));
    ListSource source(many);
    int calls = 0;
    const exchange::ImportSummary summary
        = exchange::importRecords(source, m_table, [&](std::uint64_t) { return ++calls < 2; });
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(calls, 2);
    m_table.refresh();
    EXPECT_EQ(m_table.rowCount(), 0);
    // The indexes and the counter's triggers that the empty table's import took off are back.
    EXPECT_EQ(schema(), before);
    // And the file's lock is gone with it: a record can be posted.
    add("Adler", "Anton");
    EXPECT_EQ(m_table.rowCount(), 1);
    EXPECT_EQ(counted(), std::make_pair(std::string("1"), std::string("1")));
}

TEST_F(ImporterTest, AnErrorWhileReadingStoresNothing)
{
    class Failing : public vcard::RecordSource
    {
    public:
        bool next(vcard::SourceRecord &record) override
        {
            if (m_n++ == 3)
                throw std::runtime_error("read error");
            record = rec(numbered(m_n), "F");
            return true;
        }
        std::uint64_t bytesRead() const override { return 0; }

    private:
        int m_n = 0;
    } source;
    const std::vector<std::string> before = schema();
    EXPECT_THROW(exchange::importRecords(source, m_table), std::runtime_error);
    m_table.refresh();
    EXPECT_EQ(m_table.rowCount(), 0);
    EXPECT_EQ(schema(), before);
    add("Adler", "Anton");
    EXPECT_EQ(counted(), std::make_pair(std::string("1"), std::string("1")));
}

TEST_F(ImporterTest, TableIdentityIsKeptAndDiffersBetweenTables)
{
    const std::string id = store::tableIdentity(m_table);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(store::tableIdentity(m_table), id);
    m_table.close();
    m_table.open();
    EXPECT_EQ(store::tableIdentity(m_table), id);
    m_table.close();
    store::address::createAddressTable(m_table, store::address::kDefaultSizes);
    m_table.open();
    EXPECT_NE(store::tableIdentity(m_table), id);
}

// The file holds its identity from its creation, so that exporting never writes to it; a file
// made before that gets one on the first ask and keeps it.
TEST_F(ImporterTest, TableIdentityIsWrittenWhenTheTableIsCreated)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(store::address::kDataFile, &db), SQLITE_OK);
    const auto stored = [db] {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(
            db, "SELECT value FROM _kalvo_meta WHERE key = 'identity'", -1, &stmt, nullptr);
        std::string value;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return value;
    };
    const std::string created = stored();
    EXPECT_EQ(created.size(), 32u);
    EXPECT_EQ(created.find_first_not_of("0123456789abcdef"), std::string::npos) << created;
    EXPECT_EQ(store::tableIdentity(m_table), created);

    ASSERT_EQ(sqlite3_exec(
                  db, "DELETE FROM _kalvo_meta WHERE key = 'identity'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const std::string late = store::tableIdentity(m_table);
    EXPECT_EQ(late.size(), 32u);
    EXPECT_NE(late, created);
    EXPECT_EQ(stored(), late);
    EXPECT_EQ(store::tableIdentity(m_table), late);
    sqlite3_close(db);
}
