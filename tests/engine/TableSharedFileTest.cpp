// Another program changes, adds and deletes records in the open file between the table's steps,
// as the sqlite3 tool or a script would.
#include "TableFixture.h"

#include "datafile/Collator.h"
#include "datafile/Errors.h"

#include <sqlite3.h>

#include <algorithm>
#include <tuple>

using namespace store;

namespace {

// One value as another program reads it ("(null)" for NULL).
std::string stored(const std::string &column, const std::string &where)
{
    sqlite3 *db = nullptr;
    sqlite3_open(address::kDataFile, &db);
    sqlite3_stmt *stmt = nullptr;
    const std::string expression
        = column.find('(') == std::string::npos ? "\"" + column + "\"" : column;
    const std::string sql = "SELECT " + expression + " FROM Kalvo2 WHERE " + where;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string value = "(no record)";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
        value = bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))
                      : "(null)";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

class SharedFileTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        add("Bauer", "Ben", "Hamburg");
        add("Adler", "Anna", "Köln");
        add("Zorn", "Zoe", "Aachen");
        m_table.first();
        ASSERT_EQ(current("Name"), "Adler");
    }
};

struct FieldWatcher : TableObserver
{
    std::vector<int> changed;
    void fieldChanged(int fieldNo) override { changed.push_back(fieldNo); }
};

TEST_F(SharedFileTest, AnEditStartsFromTheStoredRecordAndPostsOnlyWhatItChanged)
{
    otherProgram("UPDATE Kalvo2 SET Telephone = '0221 111' WHERE Name = 'Adler'");
    FieldWatcher watcher;
    m_table.addObserver(&watcher);
    m_table.edit();
    m_table.removeObserver(&watcher);
    EXPECT_EQ(current("Telephone"), "0221 111");
    EXPECT_NE(std::find(watcher.changed.begin(), watcher.changed.end(), -1), watcher.changed.end())
        << "the bound controls must show what the edit starts from";

    m_table.fieldByName("Fax").setAsString("0221 333");
    // While the dialog is open, the other program goes on.
    otherProgram(
        "UPDATE Kalvo2 SET Mobile = '0171 222', Telephone = '0221 444' WHERE Name = 'Adler'");
    m_table.post();
    EXPECT_EQ(stored("Fax", "Name = 'Adler'"), "0221 333");
    EXPECT_EQ(stored("Mobile", "Name = 'Adler'"), "0171 222");
    EXPECT_EQ(stored("Telephone", "Name = 'Adler'"), "0221 444");
    EXPECT_EQ(current("Telephone"), "0221 444") << "after the post the stored record is current";
    EXPECT_EQ(current("Fax"), "0221 333");
}

TEST_F(SharedFileTest, AChangedIndexedFieldRewritesOnlyItsOwnSortKey)
{
    // A marker in a key the edit must not touch; the file's own order does not check keys.
    otherProgram("UPDATE Kalvo2 SET \"Firstname#key\" = x'01' WHERE Name = 'Adler'");
    const std::string cityKey = stored("City#key", "Name = 'Adler'");
    m_table.edit();
    m_table.fieldByName("Name").setAsString("Abel");
    m_table.post();
    EXPECT_EQ(stored("Firstname#key", "Name = 'Abel'"), std::string(1, '\x01'));
    EXPECT_EQ(stored("City#key", "Name = 'Abel'"), cityKey);
    EXPECT_EQ(stored("Name#key", "Name = 'Abel'"), Collator().sortKey("Abel"));
}

TEST_F(SharedFileTest, APostOfARecordDeletedMeanwhileFailsAndStoresNothing)
{
    m_table.edit();
    m_table.fieldByName("Fax").setAsString("0221 333");
    otherProgram("DELETE FROM Kalvo2 WHERE Name = 'Adler'");
    try {
        m_table.post();
        ADD_FAILURE() << "the post stored a deleted record";
    } catch (const DatabaseError &e) {
        EXPECT_STREQ(
            e.what(), "Der Datensatz wurde inzwischen von einem anderen Programm gelöscht");
    }
    EXPECT_EQ(m_table.state(), TableState::Edit) << "the dialog keeps what the user typed";
    EXPECT_EQ(stored("count(*)", "1 = 1"), "2");
    EXPECT_EQ(stored("Name", "Fax = '0221 333'"), "(no record)");
    m_table.cancel();

    // An edit that begins after the deletion is refused at once.
    m_table.refresh();
    m_table.first();
    ASSERT_EQ(current("Name"), "Bauer");
    otherProgram("DELETE FROM Kalvo2 WHERE Name = 'Bauer'");
    EXPECT_THROW(m_table.edit(), DatabaseError);
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(stored("count(*)", "1 = 1"), "1");
}

TEST_F(SharedFileTest, StoredTextLongerThanItsFieldIsKeptWholeUnlessEdited)
{
    // Size 5 for the postal code; another program stores eight characters.
    otherProgram("UPDATE Kalvo2 SET Postalcode = 'D-501234' WHERE Name = 'Adler'");
    m_table.refresh();
    m_table.first();
    EXPECT_EQ(current("Postalcode"), "D-501234");
    m_table.edit();
    EXPECT_EQ(current("Postalcode"), "D-501234");
    // A bound edit hands back what it shows, unchanged.
    m_table.fieldByName("Postalcode").setAsString("D-501234");
    m_table.fieldByName("Fax").setAsString("1");
    m_table.post();
    EXPECT_EQ(stored("Postalcode", "Name = 'Adler'"), "D-501234");

    // Edited, it is cut to the size in code points: ten emoji fill a field of ten.
    m_table.edit();
    m_table.fieldByName("Postalcode").setAsString("D-5012345");
    std::string emoji;
    for (int i = 0; i < 11; ++i)
        emoji += "\xF0\x9F\x98\x80";
    m_table.fieldByName("Housenumber").setAsString(emoji); // size 7
    m_table.post();
    EXPECT_EQ(stored("Postalcode", "Name = 'Adler'"), "D-501");
    EXPECT_EQ(stored("Housenumber", "Name = 'Adler'"), emoji.substr(0, 7 * 4));
}

// Reads every record through the file walk; returns (row, name, firstname) in row order.
std::vector<std::pair<std::string, std::string>> walk(Table &table, int &count)
{
    const int name = table.fieldByName("Name").fieldNo();
    const int firstname = table.fieldByName("Firstname").fieldNo();
    std::vector<std::pair<std::string, std::string>> rows;
    int begun = -1;
    count = table.scanFile(
        { name, firstname },
        [&](int records) {
            begun = records;
            rows.assign(static_cast<size_t>(records), {});
        },
        [&](int row, const std::string_view *values) {
            rows.at(static_cast<size_t>(row)) = { std::string(values[0]), std::string(values[1]) };
        });
    EXPECT_EQ(begun, count);
    return rows;
}

TEST_F(SharedFileTest, TheFileWalkReadsEveryRecordTheFileHoldsInIndexOrder)
{
    // Records the table has not seen, two of them without sort keys, one changed, one gone.
    otherProgram(
        "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES ('Ärger', 'Ulf', '1', 'X');"
        "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES ('adler', 'Eva', '1', 'X');"
        "UPDATE Kalvo2 SET Name = 'Yilmaz' WHERE Name = 'Bauer';"
        "DELETE FROM Kalvo2 WHERE Name = 'Zorn';");
    int count = 0;
    const auto rows = walk(m_table, count);
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "adler", "Eva" }, { "Adler", "Anna" }, { "Ärger", "Ulf" }, { "Yilmaz", "Ben" } };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(count, 4);

    // In another order too, and on an empty file.
    m_table.setIndexName("Number");
    EXPECT_EQ(walk(m_table, count).front(), (std::pair<std::string, std::string>("Yilmaz", "Ben")));
    otherProgram("DELETE FROM Kalvo2");
    EXPECT_TRUE(walk(m_table, count).empty());
    EXPECT_EQ(count, 0);
}

} // namespace
