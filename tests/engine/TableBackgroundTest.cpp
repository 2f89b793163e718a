// The record counter in the file, opening with the first rows only, and the orders read in the
// background while the table is being changed.
#include "TableFixture.h"

#include "datafile/Collator.h"
#include "datafile/Errors.h"
#include "table/OrderReader.h"
#include "tests/support/ReaderGate.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace store;

namespace {

// Every row a query returns, its columns as text joined by the unit separator.
std::vector<std::string> query(const std::string &sql)
{
    std::vector<std::string> values;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(address::kDataFile, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string value;
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            const unsigned char *text = sqlite3_column_text(stmt, column);
            if (column > 0)
                value.push_back('\x1f');
            if (text)
                value.append(reinterpret_cast<const char *>(text));
        }
        values.push_back(value);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

// The record numbers of an index's order as the file's texts give it, sorted here by the
// collator (a record that another program stored without its keys included), ties by number.
std::vector<std::string> fileOrder(const std::string &index)
{
    const std::string texts = index == address::kIndexNameFirstname ? "Name, Firstname"
        : index == address::kIndexName                              ? "Name, ''"
        : index == address::kIndexFirstname                         ? "Firstname, ''"
        : index == address::kIndexCity                              ? "City, ''"
                                                                    : "'', ''";
    const Collator collator;
    std::vector<std::tuple<std::string, std::string, long long>> records;
    for (const std::string &row : query("SELECT " + texts + ", rowid FROM Kalvo2")) {
        const size_t first = row.find('\x1f');
        const size_t second = row.find('\x1f', first + 1);
        records.emplace_back(collator.sortKey(row.substr(0, first)),
            collator.sortKey(row.substr(first + 1, second - first - 1)),
            std::stoll(row.substr(second + 1)));
    }
    std::sort(records.begin(), records.end());
    std::vector<std::string> numbers;
    for (const auto &record : records)
        numbers.push_back(std::to_string(std::get<2>(record)));
    return numbers;
}

const char *const kIndexes[] = { address::kIndexNameFirstname, address::kIndexName,
    address::kIndexFirstname, address::kIndexCity, address::kIndexNumber };

class BackgroundTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        const char *rows[][3] = {
            { "Müller", "Hans", "München" },
            { "Adler", "Anna", "Berlin" },
            { "adler", "bert", "aachen" },
            { "Bauer", "Zoe", "Bonn" },
            { "Ärger", "Emil", "Essen" },
            { "Mueller", "Jan", "Hamburg" },
            { "Zorn", "Ida", "Ulm" },
            { "Bauer", "Anna", "Köln" },
            { "Özdemir", "Can", "Ötigheim" },
            { "Weiß", "Jörg", "Zwickau" },
        };
        for (const auto &row : rows)
            add(row[0], row[1], row[2]);
        m_table.close();
        m_table.setRowsReadAtOpen(3);
    }
    void TearDown() override
    {
        m_table.close();
        AddressTableTest::TearDown();
    }

    // The record numbers of an index's order as the table shows it.
    std::vector<std::string> tableOrder(const std::string &index)
    {
        m_table.setIndexName(index);
        std::vector<std::string> numbers;
        for (int row = 0; row < m_table.rowCount(); ++row)
            numbers.push_back(m_table.recordAt(row)[0]);
        return numbers;
    }

    void expectEveryOrderAsTheFile()
    {
        const std::string count = query("SELECT count(*) FROM Kalvo2").at(0);
        for (const char *index : kIndexes) {
            EXPECT_EQ(tableOrder(index), fileOrder(index)) << index;
            EXPECT_EQ(std::to_string(m_table.rowCount()), count) << index;
        }
    }

    // The field's value in the record a search in that index finds.
    std::string search(const char *index, const char *field, const std::string &text)
    {
        m_table.setIndexName(index);
        m_table.setKey();
        m_table.fieldByName(field).setAsString(text);
        m_table.gotoNearest();
        return current(field);
    }

    // Waits, ten seconds at most, until every order asked for has been read in the background.
    bool awaitOrdersRead()
    {
        for (int i = 0; i < 10000 && m_table.readingAhead(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !m_table.readingAhead();
    }

    // Opens with the first three rows read and every search order asked for in the background.
    void openReadingAhead(OrderReadHooks *hooks)
    {
        m_table.setOrderReadHooks(hooks);
        m_table.setIndexName(address::kIndexNameFirstname);
        m_table.open();
        m_table.readOrdersAhead(
            { address::kIndexName, address::kIndexFirstname, address::kIndexCity });
    }
};

// ---------------------------------------------------------------------------------------------
// The record counter

TEST_F(BackgroundTest, RecordCounterFollowsEveryProgramThatAddsOrRemovesRecords)
{
    EXPECT_EQ(query("SELECT records FROM _kalvo_count"), std::vector<std::string> { "10" });
    otherProgram("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                 "('Aaron', 'Abel', '12345', 'Aue'), ('Zyx', 'Max', '12345', 'Aue');"
                 "DELETE FROM Kalvo2 WHERE Name = 'Zorn';");
    m_table.open();
    EXPECT_EQ(m_table.rowCount(), 11);
    EXPECT_EQ(m_table.recordCount(), 11);
    m_table.deleteRecord();
    EXPECT_EQ(query("SELECT records FROM _kalvo_count"), std::vector<std::string> { "10" });
    add("Neu", "Nina");
    EXPECT_EQ(m_table.recordCount(), 11);
    EXPECT_EQ(query("SELECT records FROM _kalvo_count"), query("SELECT count(*) FROM Kalvo2"));
}

struct CounterDamage
{
    const char *what;
    const char *statements;
};

class RecordCounterTest : public BackgroundTest, public ::testing::WithParamInterface<CounterDamage>
{
};

TEST_P(RecordCounterTest, MissingOrAlteredCounterIsRebuiltOnOpening)
{
    otherProgram(GetParam().statements);
    otherProgram("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                 "('Aaron', 'Abel', '12345', 'Aue')");
    m_table.open();
    EXPECT_EQ(m_table.rowCount(), 11);
    EXPECT_EQ(query("SELECT records FROM _kalvo_count"), std::vector<std::string> { "11" });
    m_table.close();
    otherProgram("DELETE FROM Kalvo2 WHERE Name = 'Aaron'");
    EXPECT_EQ(query("SELECT records FROM _kalvo_count"), std::vector<std::string> { "10" });
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Kalvo2#count%'"),
        std::vector<std::string> { "2" });
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordCounterTest,
    ::testing::Values(CounterDamage { "file_from_before_the_counter",
                          "DROP TRIGGER \"Kalvo2#count+\"; DROP TRIGGER \"Kalvo2#count-\"; "
                          "DROP TABLE _kalvo_count;" },
        CounterDamage { "trigger_dropped", "DROP TRIGGER \"Kalvo2#count-\";" },
        CounterDamage { "trigger_changed",
            "DROP TRIGGER \"Kalvo2#count+\"; CREATE TRIGGER \"Kalvo2#count+\" "
            "AFTER INSERT ON Kalvo2 BEGIN SELECT 1; END;" },
        CounterDamage { "second_row", "INSERT INTO _kalvo_count VALUES (3);" },
        CounterDamage { "row_missing", "DELETE FROM _kalvo_count;" }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(BackgroundTest, DamagedFileWithoutCounterIsRefusedUntouched)
{
    otherProgram("DROP TRIGGER \"Kalvo2#count+\"; DROP TRIGGER \"Kalvo2#count-\"; "
                 "DROP TABLE _kalvo_count; VACUUM;");
    std::string bytes = readFile(address::kDataFile);
    const size_t pageSize
        = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    for (size_t i = bytes.size() - pageSize; i < bytes.size(); ++i)
        bytes[i] = '\x5A';
    writeFile(address::kDataFile, bytes);
    EXPECT_THROW(m_table.open(), DatabaseError);
    EXPECT_EQ(readFile(address::kDataFile), bytes);
}

// ---------------------------------------------------------------------------------------------
// Opening with the first rows

TEST_F(BackgroundTest, FirstRowsAreTheOrdersFirstAndTheRestFollowsWhenNeeded)
{
    m_table.setIndexName(address::kIndexNameFirstname);
    m_table.open();
    EXPECT_EQ(m_table.rowCount(), 10);
    EXPECT_EQ(m_table.currentRow(), 0);
    const std::vector<std::string> expected = fileOrder(address::kIndexNameFirstname);
    std::vector<std::string> shown;
    for (int row = 0; row < m_table.rowCount(); ++row)
        shown.push_back(m_table.recordAt(row)[0]);
    EXPECT_EQ(shown, expected);
    m_table.last();
    EXPECT_EQ(m_table.fieldByName("Number").asString(), expected.back());
}

// Another program adds a record that sorts first after the first rows were read: the rest of
// the order is read from the file as it is then, and the record shown stays the current one.
TEST_F(BackgroundTest, CurrentRecordStaysCurrentWhenTheFileChangedBeforeTheRestWasRead)
{
    m_table.setIndexName(address::kIndexNameFirstname);
    m_table.open();
    m_table.next();
    const std::string shown = current("Number");
    otherProgram("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                 "('Aaaron', 'Abel', '12345', 'Aue')");
    m_table.recordAt(7); // past the first rows, as the grid paints: the order is read whole
    EXPECT_EQ(m_table.currentRow(), 2);
    EXPECT_EQ(current("Number"), shown);
    EXPECT_EQ(m_table.rowCount(), 11);
    expectEveryOrderAsTheFile();
}

// ---------------------------------------------------------------------------------------------
// Changes while an order is being read in the background

struct ChangeWhileReading
{
    const char *what;
    ReaderGate::Point point;
    std::function<void(BackgroundTest &, Table &)> change;
};

class BackgroundChangeTest : public BackgroundTest,
                             public ::testing::WithParamInterface<ChangeWhileReading>
{
};

void editCity(BackgroundTest &, Table &table)
{
    table.moveTo(4);
    table.edit();
    table.fieldByName("City").setAsString("Aalen");
    table.fieldByName("Firstname").setAsString("Aaron");
    table.post();
}

void addRecord(BackgroundTest &, Table &table)
{
    table.append();
    table.fieldByName("Name").setAsString("Aal");
    table.fieldByName("Firstname").setAsString("Zeno");
    table.fieldByName("Postalcode").setAsString("12345");
    table.fieldByName("City").setAsString("Zell");
    table.post();
}

void deleteTwo(BackgroundTest &, Table &table)
{
    table.moveTo(6);
    table.deleteRecord();
    table.first();
    table.deleteRecord();
}

// The order of "City" is held before its read (its snapshot will hold the change) or after it
// (its snapshot lacks the change); either way it must come out as the file holds it, as must
// the orders read before it and the one in use.
TEST_P(BackgroundChangeTest, EveryOrderEqualsTheFileAfterwards)
{
    ReaderGate gate(address::kIndexCity, GetParam().point);
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    GetParam().change(*this, m_table);
    gate.release();
    expectEveryOrderAsTheFile();
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundChangeTest,
    ::testing::Values(ChangeWhileReading { "edit_before_the_read", ReaderGate::Before, editCity },
        ChangeWhileReading { "edit_after_the_read", ReaderGate::After, editCity },
        ChangeWhileReading { "new_record_before_the_read", ReaderGate::Before, addRecord },
        ChangeWhileReading { "new_record_after_the_read", ReaderGate::After, addRecord },
        ChangeWhileReading { "delete_before_the_read", ReaderGate::Before, deleteTwo },
        ChangeWhileReading { "delete_after_the_read", ReaderGate::After, deleteTwo }),
    [](const auto &info) { return std::string(info.param.what); });

// Another program adds a record without its sort keys, as any SQLite tool does, before the
// background reads begin: every read finds it among the records without keys, and the table
// places it by its text.
TEST_F(BackgroundTest, RecordWithoutKeysFromAnotherProgramIsPlacedByItsText)
{
    ReaderGate gate(address::kIndexNameFirstname, ReaderGate::Before);
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    otherProgram("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                 "('aal', 'Zora', '12345', 'Aue')");
    gate.release();
    m_table.last();
    EXPECT_EQ(m_table.rowCount(), 11);
    m_table.first();
    EXPECT_EQ(current("Name"), "aal");
    expectEveryOrderAsTheFile();
}

// Another program gives records numbers beyond 32 bits, as SQLite allows (and numbers the next
// record on from the highest). The orders keep every number whole, whether read at opening, in
// the background or by the table itself, and after the table's own changes; each record is
// still reached by its number.
TEST_F(BackgroundTest, RecordNumbersBeyond32BitsStayWholeInEveryOrder)
{
    // 2^32 + 2 cut to 32 bits would be record 2, "Adler"; 2^40 sorts last by name.
    otherProgram("INSERT INTO Kalvo2 (rowid, Name, Firstname, Postalcode, City) VALUES "
                 "(4294967298, 'Aal', 'Udo', '12345', 'Aue'), "
                 "(1099511627776, 'Zyx', 'Max', '12345', 'Zeitz')");
    // Every search order comes from the background reader before the table looks at it.
    ReaderGate gate(address::kIndexCity, ReaderGate::After);
    openReadingAhead(&gate);
    EXPECT_EQ(current("Number"), "4294967298"); // from the first rows, read at opening
    EXPECT_EQ(current("Name"), "Aal");
    ASSERT_TRUE(gate.awaitHeld());
    gate.release();
    expectEveryOrderAsTheFile();

    auto search = [&](const char *index, const char *field, const char *text) {
        m_table.setIndexName(index);
        m_table.setKey();
        m_table.fieldByName(field).setAsString(text);
        m_table.gotoNearest();
        return current("Number");
    };
    EXPECT_EQ(search(address::kIndexName, "Name", "Zy"), "1099511627776");
    EXPECT_EQ(search(address::kIndexCity, "City", "Aue"), "4294967298");
    EXPECT_EQ(search(address::kIndexNumber, "Number", "1099511627776"), "1099511627776");

    // The table's own new record comes after the highest number; a changed and a deleted one.
    m_table.setIndexName(address::kIndexName);
    m_table.append();
    m_table.fieldByName("Name").setAsString("Mitte");
    m_table.fieldByName("Firstname").setAsString("Mia");
    m_table.fieldByName("Postalcode").setAsString("12345");
    m_table.fieldByName("City").setAsString("Mainz");
    m_table.post();
    EXPECT_EQ(current("Number"), "1099511627777");
    expectEveryOrderAsTheFile();
    EXPECT_EQ(search(address::kIndexName, "Name", "Aal"), "4294967298");
    m_table.edit();
    m_table.fieldByName("Name").setAsString("Zander");
    m_table.post();
    EXPECT_EQ(current("Number"), "4294967298");
    expectEveryOrderAsTheFile();
    m_table.deleteRecord();
    expectEveryOrderAsTheFile();
    EXPECT_EQ(query("SELECT count(*) FROM Kalvo2 WHERE rowid = 4294967298").at(0), "0");
    EXPECT_EQ(query("SELECT count(*) FROM Kalvo2 WHERE rowid = 2").at(0), "1");

    // The file walk places every record by its number as well.
    m_table.setIndexName(address::kIndexName);
    const std::vector<std::string> expected = tableOrder(address::kIndexName);
    std::vector<std::string> walked;
    const int number = m_table.fieldByName("Number").fieldNo();
    m_table.scanFile(
        { number }, [&](int count) { walked.assign(static_cast<size_t>(count), ""); },
        [&](int row, const std::string_view *values) {
            walked.at(static_cast<size_t>(row)) = std::string(values[0]);
        });
    EXPECT_EQ(walked, expected);
}

// Another program removes a record after the background read of "City" took its snapshot (or
// while it is half read): the refresh must let neither that stale order in nor a half-read one.
TEST_F(BackgroundTest, RefreshDropsOrdersReadBeforeIt)
{
    for (ReaderGate::Point point : { ReaderGate::After, ReaderGate::Midway }) {
        ReaderGate gate(address::kIndexCity, point);
        openReadingAhead(&gate);
        ASSERT_TRUE(gate.awaitHeld());
        if (point == ReaderGate::After)
            otherProgram("DELETE FROM Kalvo2 WHERE Name = 'Zorn'");
        m_table.refresh();
        gate.release();
        expectEveryOrderAsTheFile();
        m_table.close();
    }
}

// A search in an edit whose order is still being read is answered by a seek in its index,
// without waiting for the read; what needs the whole order (the last record) waits for it, then
// finds in the whole order.
TEST_F(BackgroundTest, SearchInAnOrderBeingReadSeeksWhatNeedsTheWholeOrderWaits)
{
    ReaderGate gate(address::kIndexCity, ReaderGate::Midway);
    gate.openWhenWaitedFor = true;
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    EXPECT_EQ(search(address::kIndexCity, "City", "Es"), "Essen");
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> {});
    m_table.last();
    EXPECT_EQ(current("City"), "Zwickau");
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> { address::kIndexCity });
    expectEveryOrderAsTheFile();
}

struct SearchWhileReading
{
    const char *index;
    const char *field;
    const char *text;
    const char *found; // the field's value in the record found
    bool estimated; // the rows found lie at an estimated place
};

const SearchWhileReading kSearchesWhileReading[] = {
    { address::kIndexName, "Name", "Bau", "Bauer", true },
    { address::kIndexCity, "City", "Es", "Essen", true },
    { address::kIndexFirstname, "Firstname", "Jö", "Jörg", true },
    { address::kIndexName, "Name", "Öz", "Özdemir", true },
    { address::kIndexName, "Name", "Zz", "Zorn", true }, // past the last record: the last
    { address::kIndexCity, "City", "a", "aachen", false }, // among the first rows: their place
    { address::kIndexFirstname, "Firstname", "Ida", "Ida", true },
};

// Searches typed while every order still waits to be read: each is answered by a seek in its
// index, without waiting, and finds the record that the same search finds in the whole order
// afterwards, between the same neighbours; switching to another edit's order keeps the record
// found current, and the first record is a seek away too.
TEST_F(BackgroundTest, SearchesWhileTheOrdersAreReadFindWhatTheWholeOrderFinds)
{
    m_table.setRowsReadAtOpen(4); // a seek reads two rows before the record and two from it on
    ReaderGate gate(address::kIndexNameFirstname, ReaderGate::Before);
    gate.openWhenWaitedFor = true; // a wait would hold the test for ever otherwise
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    // The record numbers of the current row and its neighbours (those the seek read).
    auto neighbours = [&] {
        std::vector<std::string> numbers;
        for (int row = m_table.currentRow() - 1; row <= m_table.currentRow() + 1; ++row)
            if (row >= 0 && row < m_table.rowCount())
                numbers.push_back(m_table.recordAt(row)[0]);
        return numbers;
    };
    std::vector<std::vector<std::string>> seen;
    for (const SearchWhileReading &c : kSearchesWhileReading) {
        SCOPED_TRACE(c.text);
        const std::string before = current("Number");
        m_table.setIndexName(c.index);
        EXPECT_EQ(current("Number"), before);
        EXPECT_EQ(search(c.index, c.field, c.text), c.found);
        EXPECT_EQ(m_table.rowsEstimated(), c.estimated);
        seen.push_back(neighbours());
    }
    m_table.first();
    EXPECT_EQ(m_table.currentRow(), 0);
    EXPECT_EQ(current("Number"), fileOrder(address::kIndexFirstname).front());
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> {});

    gate.release();
    ASSERT_TRUE(awaitOrdersRead());
    for (size_t i = 0; i < std::size(kSearchesWhileReading); ++i) {
        const SearchWhileReading &c = kSearchesWhileReading[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search(c.index, c.field, c.text), c.found);
        EXPECT_FALSE(m_table.rowsEstimated());
        EXPECT_EQ(neighbours(), seen[i]);
        const std::vector<std::string> order = fileOrder(c.index);
        EXPECT_EQ(order.at(static_cast<size_t>(m_table.currentRow())), current("Number"));
    }
    expectEveryOrderAsTheFile();
}

// A key search named with its index leaves the selected index and the current record as they
// are until gotoNearest, which switches to that index and finds there what the search finds
// after a switch: the record between the neighbours it has in the whole order, without waiting
// for an order being read, and at its true row once the orders are read. Cancelled, it changes
// nothing.
TEST_F(BackgroundTest, KeySearchInAnotherIndexSwitchesOnlyWhenItFinds)
{
    m_table.setRowsReadAtOpen(4); // a seek reads two rows before the record and two from it on
    ReaderGate gate(address::kIndexNameFirstname, ReaderGate::Before);
    gate.openWhenWaitedFor = true; // a wait would hold the test for ever otherwise
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    for (const bool whileReading : { true, false }) {
        if (!whileReading) {
            gate.release();
            ASSERT_TRUE(awaitOrdersRead());
        }
        for (const SearchWhileReading &c : kSearchesWhileReading) {
            SCOPED_TRACE(std::string(whileReading ? "while reading: " : "read: ") + c.text);
            const std::string index = m_table.indexName();
            const std::string number = current("Number");
            m_table.setKey(c.index);
            EXPECT_EQ(m_table.indexName(), index);
            EXPECT_EQ(m_table.keyIndexName(), c.index);
            m_table.fieldByName(c.field).setAsString(c.text);
            m_table.cancel();
            EXPECT_EQ(m_table.state(), TableState::Browse);
            EXPECT_EQ(m_table.indexName(), index);
            EXPECT_EQ(current("Number"), number);

            m_table.setKey(c.index);
            m_table.fieldByName(c.field).setAsString(c.text);
            m_table.gotoNearest();
            EXPECT_EQ(m_table.state(), TableState::Browse);
            EXPECT_EQ(m_table.indexName(), c.index);
            EXPECT_EQ(m_table.keyIndexName(), c.index);
            EXPECT_EQ(current(c.field), c.found);
            const std::vector<std::string> order = fileOrder(c.index);
            const int row = static_cast<int>(
                std::find(order.begin(), order.end(), current("Number")) - order.begin());
            if (!whileReading) {
                EXPECT_EQ(m_table.currentRow(), row);
            }
            std::vector<std::string> shown, expected;
            for (int at = std::max(row - 1, 0); at <= std::min(row + 1, 9); ++at) {
                shown.push_back(m_table.recordAt(m_table.currentRow() - row + at)[0]);
                expected.push_back(order[static_cast<size_t>(at)]);
            }
            EXPECT_EQ(shown, expected);
        }
    }
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> {});
    // A key that is no number ends the search with the engine's error; the index has changed,
    // and the record that was current stays current.
    const std::string number = current("Number");
    m_table.setKey(address::kIndexNumber);
    m_table.fieldByName("Number").setAsString("x");
    EXPECT_THROW(m_table.gotoNearest(), DatabaseError);
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(m_table.indexName(), address::kIndexNumber);
    EXPECT_EQ(current("Number"), number);
    EXPECT_EQ(m_table.recordAt(m_table.currentRow())[0], number);
    expectEveryOrderAsTheFile();
}

// A switch to an order still being read keeps the current record among the rows that seeks in
// its index read around it: for every record and every search order, the record stays current
// at its row of the whole order, between the neighbours it has there, also within runs of
// records that share their keys (all of them in "NameFirstname", the first one, or the city),
// where the record's number decides.
TEST_F(BackgroundTest, SwitchWhileTheOrdersAreReadKeepsEachRecordBetweenItsNeighbours)
{
    m_table.open();
    for (const char *firstname : { "Anna", "Anna", "Zoe", "Ida", "Anna" })
        add("Bauer", firstname, "Bonn");
    m_table.close();
    // Two rows before the record and two from it on; up to eight records are counted on either
    // side, which places every row of fifteen records exactly.
    m_table.setRowsReadAtOpen(4);
    ReaderGate gate(address::kIndexNameFirstname, ReaderGate::Before);
    gate.openWhenWaitedFor = true; // a wait would hold the test for ever otherwise
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    const std::vector<std::string> numbers = fileOrder(address::kIndexNumber);
    ASSERT_EQ(numbers.size(), 15u);
    for (const char *index : { address::kIndexNameFirstname, address::kIndexName,
             address::kIndexFirstname, address::kIndexCity }) {
        const std::vector<std::string> order = fileOrder(index);
        for (const std::string &number : numbers) {
            SCOPED_TRACE(std::string(index) + " " + number);
            ASSERT_EQ(search(address::kIndexNumber, "Number", number), number);
            m_table.setIndexName(index);
            EXPECT_EQ(current("Number"), number);
            const int row
                = static_cast<int>(std::find(order.begin(), order.end(), number) - order.begin());
            EXPECT_EQ(m_table.currentRow(), row);
            std::vector<std::string> shown, expected;
            for (int at = std::max(row - 2, 0); at <= std::min(row + 1, 14); ++at) {
                shown.push_back(m_table.recordAt(m_table.currentRow() - row + at)[0]);
                expected.push_back(order[static_cast<size_t>(at)]);
            }
            EXPECT_EQ(shown, expected);
        }
    }
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> {});
    gate.release();
    ASSERT_TRUE(awaitOrdersRead());
    expectEveryOrderAsTheFile();
}

// Hears what a table tells its observers about its rows.
struct RowEvents : TableObserver
{
    std::vector<std::string> heard;
    void rowsShifted(int by) override { heard.push_back("shifted " + std::to_string(by)); }
    void dataSetChanged() override { heard.push_back("changed"); }
};

// The place of the rows a seek found is estimated from a sample of the file; when the order is
// in, the current record stays current at its true row, and the observers hear by how much the
// rows moved before they hear that the order changed.
TEST_F(BackgroundTest, EstimatedRowsMoveToTheirTruePlaceWhenTheOrderIsTakenOver)
{
    // Numbers far apart, as another program may give them: an even sample of the numbers misses
    // nearly every record, and the estimate is far off.
    otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                 "SELECT printf('Name%03d', i), 'Vor', '12345', 'Ort' FROM n;"
                 "INSERT INTO Kalvo2 (rowid, Name, Firstname, Postalcode, City) "
                 "VALUES (1000000000, 'Zyx', 'Max', '12345', 'Zeitz');");
    ReaderGate gate(address::kIndexNameFirstname, ReaderGate::Before);
    gate.openWhenWaitedFor = true;
    openReadingAhead(&gate);
    ASSERT_TRUE(gate.awaitHeld());
    ASSERT_EQ(search(address::kIndexName, "Name", "Name300"), "Name300");
    const std::string number = current("Number");
    const std::vector<std::string> order = fileOrder(address::kIndexName);
    const int trueRow
        = static_cast<int>(std::find(order.begin(), order.end(), number) - order.begin());
    const int estimated = m_table.currentRow();
    ASSERT_TRUE(m_table.rowsEstimated());
    ASSERT_NE(estimated, trueRow); // what this fixture is for

    RowEvents events;
    m_table.addObserver(&events);
    m_table.takeReadOrder(); // not read yet: nothing changes
    EXPECT_EQ(events.heard, std::vector<std::string> {});
    EXPECT_EQ(m_table.currentRow(), estimated);
    gate.release();
    ASSERT_TRUE(awaitOrdersRead());
    m_table.takeReadOrder();
    m_table.removeObserver(&events);
    EXPECT_EQ(events.heard,
        (std::vector<std::string> { "shifted " + std::to_string(trueRow - estimated), "changed" }));
    EXPECT_FALSE(m_table.rowsEstimated());
    EXPECT_EQ(m_table.currentRow(), trueRow);
    EXPECT_EQ(current("Number"), number);
    EXPECT_EQ(gate.waitedFor(), std::vector<std::string> {});
    expectEveryOrderAsTheFile();
}

} // namespace
