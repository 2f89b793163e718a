// The sync state kept in the data file: what it reads of the records however they were changed,
// what it writes with them, and that its transaction is all or nothing beside the window's table.
#include "TableFixture.h"

#include "cards/SyncState.h"
#include "datafile/Collator.h"
#include "datafile/Errors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace store;
using namespace std::string_literals;

namespace {

// Data files kept from older file versions; the version 2 folder also holds records.csv with what
// that program exported.
const std::string kVersion2 = std::string(ENGINE_FIXTURES) + "/version-2/";
const std::string kVersion4 = std::string(ENGINE_FIXTURES) + "/version-4/";

// Name, first name, postal code and city given; every other field empty.
FieldValues person(const std::string &name, const std::string &firstname,
    const std::string &city = "Berlin", const std::string &postalcode = "10115")
{
    // Fields by number as the other cases here use them: 0 name, 1 first name, 4 postal code, 5
    // city.
    FieldValues values;
    values[0] = name;
    values[1] = firstname;
    values[4] = postalcode;
    values[5] = city;
    return values;
}

// Every part of the card comes from its number: number 2 gives "/book/2.vcf", ETag "\"e2\"" and
// "uid-2", as OutsideChangeTest checks.
SyncedCard cardOf(std::int64_t number, const FieldValues &base)
{
    return { number, "/book/" + std::to_string(number) + ".vcf",
        "\"e" + std::to_string(number) + "\"", "uid-" + std::to_string(number), base };
}

// What another program reads of one column of the data table, in number order ("(null)": NULL).
std::vector<std::string> columnBytes(const std::string &column)
{
    // A connection of its own, apart from the table's, reading the stored bytes raw, sort-key
    // columns such as "Name#key" included.
    sqlite3 *db = nullptr;
    sqlite3_open(address::kDataFile, &db);
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = "SELECT \"" + column + "\" FROM Kalvo2 ORDER BY Number";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::vector<std::string> values;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // sqlite3_column_blob returns a null pointer for NULL and for a zero-length value, so both
        // read as "(null)".
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
        values.push_back(bytes
                ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))
                : "(null)");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

// The first column of the first row of a query, as another program reads it.
std::string firstText(const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(address::kDataFile, &db);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // Stays "(no row)" when the query yields no row or its first column is NULL.
    std::string text = "(no row)";
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
}

std::vector<SyncedRecord> allSynced(SyncState &state)
{
    std::vector<SyncedRecord> records;
    state.forEachSynced([&](const SyncedRecord &record) { records.push_back(record); });
    return records;
}

std::map<std::int64_t, FieldValues> allUnsynced(SyncState &state)
{
    // Keyed by record number, so the size counts the distinct unsynced records.
    std::map<std::int64_t, FieldValues> records;
    state.forEachUnsynced(
        [&](std::int64_t number, const FieldValues &values) { records[number] = values; });
    return records;
}

class SyncStateTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        // Added in this order, the records get numbers 1 Bauer, 2 Adler, 3 Zorn, which the tests
        // below rely on.
        add("Bauer", "Ben", "Hamburg", "20095");
        add("Adler", "Anna", "Köln", "50667");
        add("Zorn", "Zoe", "Aachen", "52062");
        // Works on the same data file as m_table, beside it.
        m_state = std::make_unique<SyncState>(m_table.dataFile());
    }

    // Links records 1 to 3 to cards, their values now as the base.
    void syncAll()
    {
        // One transaction for all three cards; afterwards forEachUnsynced reports none of them.
        m_state->begin();
        for (const auto &[number, values] : allUnsynced(*m_state))
            m_state->saveCard(cardOf(number, values), "BEGIN:VCARD\r\nEND:VCARD\r\n");
        m_state->commit();
    }

    std::unique_ptr<SyncState> m_state;
};

TEST_F(SyncStateTest, AFileOfVersion2KeepsEveryRecordAndGetsAnEmptySyncState)
{
    // The state is dropped and the table closed before the file is overwritten, so nothing holds
    // the old file.
    m_state.reset();
    m_table.close();
    writeFile(address::kDataFile, readFile(kVersion2 + "Kalvo2.db"));
    m_table.open();
    SyncState state(m_table.dataFile());
    EXPECT_FALSE(state.account());
    EXPECT_FALSE(state.hasSyncedCards());
    EXPECT_TRUE(allSynced(state).empty());
    EXPECT_TRUE(state.conflicts().empty());
    EXPECT_TRUE(state.unstoredCards().empty());

    // Every record the version 2 program exported, each waiting for its first sync.
    std::ifstream exported(kVersion2 + "records.csv");
    std::multiset<std::string> expected, found;
    std::string line;
    std::getline(exported, line); // the header
    while (std::getline(exported, line)) {
        // Strips a trailing carriage return, then the substring after the first ';' drops the
        // line's first column.
        line.erase(line.find_last_not_of('\r') + 1);
        expected.insert(line.substr(line.find(';') + 1));
    }
    // The version 2 fixture holds 31 records.
    ASSERT_EQ(expected.size(), 31u);
    for (const auto &[number, values] : allUnsynced(state)) {
        std::string joined;
        for (const std::string &value : values)
            joined += (joined.empty() ? "" : ";") + value;
        found.insert(joined);
    }
    EXPECT_EQ(found, expected);
}

// Version 4 implied a card's state: an empty ETag was a card minted here whose PUT was not
// confirmed. Its file (see fixtures/version-4) keeps every card, each in the state it implied.
TEST_F(SyncStateTest, AFileOfVersion4KeepsItsSyncStateWithTheStateEachCardImplied)
{
    m_state.reset();
    m_table.close();
    writeFile(address::kDataFile, readFile(kVersion4 + "Kalvo2.db"));
    m_table.open();
    SyncState state(m_table.dataFile());
    ASSERT_TRUE(state.account());
    EXPECT_FALSE(state.account()->syncToken.empty());
    const std::vector<SyncedRecord> records = allSynced(state);
    ASSERT_EQ(records.size(), 32u);
    for (const SyncedRecord &record : records) {
        SCOPED_TRACE(record.card.number);
        // Only card 34 was minted: it has no ETag and no kept card bytes; every other card is
        // synced.
        const bool minted = record.card.number == 34;
        EXPECT_EQ(record.card.state, minted ? CardState::Minted : CardState::Synced);
        EXPECT_EQ(record.card.etag.empty(), minted);
        // Only record 3 is gone from the table while its card stays.
        EXPECT_EQ(record.exists, record.card.number != 3);
        EXPECT_EQ(state.keptCard(record.card.number).empty(), minted);
    }
    ASSERT_EQ(state.conflicts().size(), 1u);
    const SyncConflict conflict = state.conflicts().front();
    EXPECT_EQ(conflict.number, 2);
    EXPECT_EQ(conflict.field, 5);
    EXPECT_EQ(conflict.local, "Regensburg");
    EXPECT_EQ(conflict.server, "Augsburg");
    // The state is kept as the file names it, for other programs to read.
    EXPECT_EQ(firstText("SELECT state FROM _kalvo_sync_cards WHERE number = 33"), "synced");
    EXPECT_EQ(firstText("SELECT state FROM _kalvo_sync_cards WHERE number = 34"), "minted");
}

TEST_F(SyncStateTest, ForgettingTheAccountEmptiesTheSyncStateAndKeepsTheRecords)
{
    // Fields in order: server URL, user, address book, password command, sync token; the token
    // starts empty and saveToken sets it.
    const SyncAccount account { "https://dav.example/", "anna", "https://dav.example/anna/book/",
        "pass show dav", "" };
    m_state->begin();
    m_state->saveAccount(account);
    m_state->saveToken("token-1");
    m_state->commit();
    syncAll();
    m_state->begin();
    m_state->addConflict({ 1, 5, "Hamburg", "Harburg" });
    m_state->saveUnstored({ "/book/x.vcf", "\"x\"", "Xaver", "no Postal code" });
    m_state->commit();

    SyncAccount expected = account;
    expected.syncToken = "token-1";
    const std::optional<SyncAccount> saved = m_state->account();
    ASSERT_TRUE(saved);
    // Compared member by member through std::tie.
    EXPECT_EQ(std::tie(saved->url, saved->user, saved->addressBook, saved->passwordCommand,
                  saved->syncToken),
        std::tie(expected.url, expected.user, expected.addressBook, expected.passwordCommand,
            expected.syncToken));
    EXPECT_TRUE(m_state->hasSyncedCards());

    m_state->begin();
    // Forgetting runs in a transaction like any other write.
    m_state->forget();
    m_state->commit();
    EXPECT_FALSE(m_state->account());
    EXPECT_FALSE(m_state->hasSyncedCards());
    EXPECT_TRUE(m_state->conflicts().empty());
    EXPECT_TRUE(m_state->unstoredCards().empty());
    EXPECT_FALSE(m_state->findByHref("/book/1.vcf"));
    // The records stay; all three are back to waiting for their first sync.
    EXPECT_EQ(allUnsynced(*m_state).size(), 3u);
    EXPECT_EQ(m_table.recordCount(), 3);
}

// What another program (or the window) does to a synced record, and what the sync state then
// tells of record 2's card.
struct OutsideChange
{
    const char *what;
    std::string sql;
    // False only when the card was dropped because its number now names another record.
    bool found; // the card is still linked to a record number
    std::int64_t number;
    bool exists;
    std::string city; // the record's city now
};

// Lets gtest name each case by its what text.
void PrintTo(const OutsideChange &change, std::ostream *out)
{
    *out << change.what;
}

class OutsideChangeTest : public SyncStateTest, public ::testing::WithParamInterface<OutsideChange>
{
};

TEST_P(OutsideChangeTest, TheSyncStateTellsTheRecordAsItIsNow)
{
    syncAll();
    const OutsideChange &change = GetParam();
    // The change is made by SQL outside the SyncState, after the cards were saved.
    otherProgram(change.sql);
    const std::optional<SyncedRecord> record = m_state->findByHref("/book/2.vcf");
    ASSERT_EQ(record.has_value(), change.found);
    if (!change.found) {
        // The card is forgotten, so that it comes back instead of carrying another's values.
        EXPECT_EQ(m_state->keptCard(2), "");
        EXPECT_TRUE(allUnsynced(*m_state).count(2));
        return;
    }
    EXPECT_EQ(record->card.number, change.number);
    EXPECT_EQ(record->exists, change.exists);
    // Its number finds the same card and record.
    const std::optional<SyncedRecord> byNumber = m_state->findByNumber(change.number);
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->card.href, "/book/2.vcf");
    EXPECT_EQ(byNumber->exists, record->exists);
    EXPECT_EQ(byNumber->current, record->current);
    EXPECT_EQ(record->current[5], change.city);
    // The base stays the values of the last sync, whatever changed since.
    EXPECT_EQ(record->card.base, person("Adler", "Anna", "Köln", "50667"));
    EXPECT_EQ(record->card.etag, "\"e2\"");
    EXPECT_EQ(record->card.uid, "uid-2");
    // The same through the walk over every synced card.
    const std::vector<SyncedRecord> all = allSynced(*m_state);
    ASSERT_EQ(all.size(), 3u);
    const auto walked = std::find_if(
        all.begin(), all.end(), [](const SyncedRecord &r) { return r.card.href == "/book/2.vcf"; });
    ASSERT_NE(walked, all.end());
    EXPECT_EQ(walked->exists, change.exists);
    EXPECT_EQ(walked->current, record->current);
}

// Deleted, record 2's card stays linked with exists false, even when a new record takes another
// number; when number 2 is given to a new record the card is dropped; renumbered to 40, the card
// follows to 40.
INSTANTIATE_TEST_SUITE_P(Cases, OutsideChangeTest,
    ::testing::Values(OutsideChange { "unchanged", "SELECT 1", true, 2, true, "Köln" },
        OutsideChange { "city_changed", "UPDATE Kalvo2 SET City = 'Bonn' WHERE Number = 2", true, 2,
            true, "Bonn" },
        OutsideChange { "deleted", "DELETE FROM Kalvo2 WHERE Number = 2", true, 2, false, "" },
        OutsideChange { "deleted_then_another_added",
            "DELETE FROM Kalvo2 WHERE Number = 2; INSERT INTO Kalvo2 (Name, Firstname, "
            "Postalcode, City) VALUES ('Neu', 'Nina', '1', 'Ulm')",
            true, 2, false, "" },
        OutsideChange { "deleted_then_its_number_given_to_another",
            "DELETE FROM Kalvo2 WHERE Number = 2; INSERT INTO Kalvo2 (Number, Name, Firstname, "
            "Postalcode, City) VALUES (2, 'Neu', 'Nina', '1', 'Ulm')",
            false, 0, false, "" },
        OutsideChange { "renumbered", "UPDATE Kalvo2 SET Number = 40 WHERE Number = 2", true, 40,
            true, "Köln" }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(SyncStateTest, ARecordDeletedByTheWindowShowsAsDeletedHere)
{
    syncAll();
    // The window sorts by name, so its first record is Adler, number 2.
    m_table.first(); // Adler, number 2
    ASSERT_EQ(current("Number"), "2");
    m_table.deleteRecord();
    const std::optional<SyncedRecord> record = m_state->findByHref("/book/2.vcf");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->exists);
    // A deleted record reads with empty current values.
    EXPECT_EQ(record->current, FieldValues {});
    // The deleted record is not unsynced, and the other two were synced.
    EXPECT_EQ(allUnsynced(*m_state).size(), 0u);
}

TEST_F(SyncStateTest, RecordsWrittenBySyncAreInTheTablesOrdersWithTheirKeysAndCount)
{
    m_state->begin();
    const std::int64_t aerger = m_state->insertRecord(person("Ärger", "Emil", "Essen"));
    const std::int64_t adler = m_state->insertRecord(person("adler", "bert", "aachen"));
    const std::int64_t mueller = m_state->insertRecord(person("Mueller", "Jan", "München"));
    m_state->updateRecord(1, person("Müller", "Ben", "Hamburg", "20095")); // was Bauer
    m_state->deleteRecord(3); // Zorn
    m_state->commit();
    // New records take the numbers after 1 to 3, in the order inserted.
    EXPECT_EQ(aerger, 4);
    EXPECT_EQ(adler, 5);
    EXPECT_EQ(mueller, 6);

    m_table.refresh();
    // With Zorn deleted and Bauer renamed Müller, the collation puts "adler" before "Adler",
    // "Ärger" after them, and "Mueller" before "Müller".
    EXPECT_EQ(column("Name"),
        (std::vector<std::string> { "adler", "Adler", "Ärger", "Mueller", "Müller" }));
    m_table.setIndexName("City");
    EXPECT_EQ(column("City"),
        (std::vector<std::string> { "aachen", "Essen", "Hamburg", "Köln", "München" }));
    EXPECT_EQ(m_table.recordCount(), 5);

    // Each key as the table's own post makes it, so that nothing is left for a repair.
    const Collator collator;
    // Each row's Name#key bytes must equal Collator::sortKey of its Name bytes.
    const std::vector<std::string> names = columnBytes("Name");
    const std::vector<std::string> keys = columnBytes("Name#key");
    ASSERT_EQ(names.size(), keys.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(keys[i], collator.sortKey(names[i])) << names[i];

    // A table opened afresh shows the same.
    Table other;
    // A table opened afresh reads only the file, so it shows what sync wrote without any refresh.
    other.setTableName(address::kTableName);
    other.setIndexName(address::kIndexNameFirstname);
    other.open();
    std::vector<std::string> otherNames;
    for (int row = 0; row < other.rowCount(); ++row)
        otherNames.push_back(other.recordAt(row)[1]);
    EXPECT_EQ(
        otherNames, (std::vector<std::string> { "adler", "Adler", "Ärger", "Mueller", "Müller" }));
}

// Values that the table cannot hold: the last guard refuses them whole, and stores nothing.
struct RefusedValues
{
    const char *what;
    int field;
    std::string value;
    // The expected DatabaseError message, compared word for word.
    std::string message; // empty: stored
};

void PrintTo(const RefusedValues &values, std::ostream *out)
{
    *out << values.what;
}

class RefusedValuesTest : public SyncStateTest, public ::testing::WithParamInterface<RefusedValues>
{
};

TEST_P(RefusedValuesTest, InsertAndUpdateRefuseWhatTheTableCannotHold)
{
    const RefusedValues &c = GetParam();
    FieldValues values = person("Kurz", "Karl");
    // Only this one field is replaced; the rest stay as person() fills them.
    values[static_cast<size_t>(c.field)] = c.value;
    // Each case is tried as an insert of a new record and then as an update of record 2.
    for (const bool inserting : { true, false }) {
        const std::string context = std::string(c.what) + (inserting ? ", insert" : ", update");
        m_state->begin();
        std::string message;
        try {
            if (inserting)
                m_state->insertRecord(values);
            else
                m_state->updateRecord(2, values);
        } catch (const DatabaseError &e) {
            // A refused write throws DatabaseError; the message stays empty when nothing was
            // thrown.
            message = e.what();
        }
        // Committed even after a refusal, so the checks below show that the refused write left
        // nothing behind.
        m_state->commit();
        EXPECT_EQ(message, c.message) << context;
        m_table.refresh();
        // There are four records only after an accepted insert.
        EXPECT_EQ(m_table.recordCount(), c.message.empty() && inserting ? 4 : 3) << context;
        const std::vector<std::string> stored
            = columnBytes(address::kFields[static_cast<size_t>(c.field)].name);
        // The raw bytes are compared, so "ÄÖÜäö" is sought as its UTF-8 bytes.
        const bool found = std::find(stored.begin(), stored.end(), c.value) != stored.end();
        EXPECT_EQ(found, c.message.empty()) << context;
        // The accepted insert is deleted again as record 4, so the update pass also starts from
        // three records.
        if (c.message.empty() && inserting) {
            m_state->begin();
            m_state->deleteRecord(4);
            m_state->commit();
        }
    }
}

// Limits: postal code 5, house number 7; "ÄÖÜäö" is ten UTF-8 bytes but five characters, so it
// fits.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedValuesTest,
    ::testing::Values(RefusedValues { "name_empty", 0, "", "Feld 'Name' muss einen Wert haben" },
        RefusedValues { "city_empty", 5, "", "Feld 'City' muss einen Wert haben" },
        RefusedValues { "postal_code_too_long", 4, "123456",
            "Der Wert für Feld 'Postalcode' ist länger als 5 Zeichen" },
        // Sizes count characters, not bytes.
        RefusedValues { "five_umlauts_fit", 4, "ÄÖÜäö", "" },
        RefusedValues { "house_number_of_seven_fits", 3, "12a-14b", "" },
        RefusedValues { "house_number_of_eight", 3, "12a-14bc",
            "Der Wert für Feld 'Housenumber' ist länger als 7 Zeichen" }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(SyncStateTest, ARollbackLeavesNothingOfTheTransaction)
{
    // Both ways of ending without a commit: rollback, and destroying the state with its
    // transaction still open.
    for (const bool endedByDestructor : { false, true }) {
        // A new SyncState each round, so that its destructor can end the transaction.
        auto state = std::make_unique<SyncState>(m_table.dataFile());
        state->begin();
        state->saveAccount({ "https://dav.example/", "", "https://dav.example/book/", "", "t" });
        const std::int64_t number = state->insertRecord(person("Neu", "Nina"));
        state->saveCard(cardOf(number, person("Neu", "Nina")), "BEGIN:VCARD\r\n");
        state->updateRecord(1, person("Anders", "Ben"));
        state->deleteRecord(3);
        state->addConflict({ number, 0, "Neu", "Alt" });
        state->saveUnstored({ "/book/u.vcf", "\"u\"", "U", "no City" });
        if (endedByDestructor)
            state.reset();
        else
            state->rollback();
        // A fresh SyncState reads only what is in the file.
        SyncState after(m_table.dataFile());
        EXPECT_FALSE(after.account()) << endedByDestructor;
        EXPECT_FALSE(after.hasSyncedCards()) << endedByDestructor;
        EXPECT_TRUE(after.conflicts().empty()) << endedByDestructor;
        EXPECT_TRUE(after.unstoredCards().empty()) << endedByDestructor;
        m_table.refresh();
        EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Bauer", "Zorn" }))
            << endedByDestructor;
        EXPECT_EQ(m_table.recordCount(), 3) << endedByDestructor;
    }
}

TEST_F(SyncStateTest, TheWindowsTableWorksBesideItAndWaitsForItsTransaction)
{
    syncAll();
    // A busy timeout of zero, set before the reopen, so the window's post fails at once instead of
    // waiting.
    m_table.setBusyTimeout(0);
    m_table.close();
    m_table.open();
    m_state->begin();
    const std::int64_t number = m_state->insertRecord(person("Neu", "Nina"));
    // The window reads while sync writes; it does not yet see what sync has not committed.
    m_table.refresh();
    // Three rows: the record sync inserted is not committed yet.
    EXPECT_EQ(m_table.rowCount(), 3);
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Telephone").setAsString("0221 1");
    // The window cannot post while sync's transaction is open; the edit stays pending and posts
    // once sync commits.
    EXPECT_THROW(m_table.post(), DatabaseError);
    m_state->commit();
    m_table.post();
    m_table.refresh();
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Bauer", "Neu", "Zorn" }));

    // What the window changed is what sync finds.
    const std::optional<SyncedRecord> adler = m_state->findByHref("/book/2.vcf");
    ASSERT_TRUE(adler);
    // Field 6 is the telephone: the window's change shows in current while the base keeps the
    // synced empty value.
    EXPECT_EQ(adler->current[6], "0221 1");
    EXPECT_EQ(adler->card.base[6], "");
    const auto unsynced = allUnsynced(*m_state);
    ASSERT_EQ(unsynced.size(), 1u);
    // Only sync's new record is unsynced; it got no card.
    EXPECT_EQ(unsynced.begin()->first, number);
}

TEST_F(SyncStateTest, CardsConflictsAndUnstoredCardsAreKeptAsGivenAndReplacedByTheirKey)
{
    const std::string bytes
        = "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:a\0b\r\n"s + "PHOTO;ENCODING=b:/9j/\r\nEND:VCARD\r\n";
    m_state->begin();
    m_state->saveCard(cardOf(1, person("Bauer", "Ben")), bytes);
    SyncedCard renewed = cardOf(1, person("Bauer", "Ben", "Hamburg", "20095"));
    renewed.etag = "\"e1-2\"";
    // Saving the same card again replaces its ETag, base and bytes.
    m_state->saveCard(renewed, bytes + "X");
    // Empty card bytes are kept as empty.
    m_state->saveCard(cardOf(2, person("Adler", "Anna")), "");
    // Another record cannot take a card that one has: that would leave the first unsynced.
    SyncedCard taken = cardOf(3, person("Zorn", "Zoe"));
    taken.href = "/book/1.vcf";
    // The href already links record 1, so saving it for record 3 throws.
    EXPECT_THROW(m_state->saveCard(taken, bytes), DatabaseError);

    m_state->addConflict({ 2, 6, "0221 1", "0221 2" });
    m_state->addConflict({ 1, 5, "Hamburg", "Harburg" });
    m_state->addConflict({ 1, 0, "Bauer", "Baur" });
    // Conflicts are keyed by record and field: this replaces the conflict 1/5 added before it.
    m_state->addConflict({ 1, 5, "Hamburg", "Altona" }); // replaces the one before
    m_state->addConflict({ 2, 10, "a", "b" });
    m_state->dropConflict(2, 10);
    m_state->addConflict({ 3, 1, "Zoe", "Zoë" });
    m_state->addConflict({ 3, 4, "20095", "20097" });
    // Drops the conflicts of record 3 only.
    m_state->dropConflicts(3); // both of record 3, none of the others
    m_state->saveUnstored({ "/book/b.vcf", "\"1\"", "Berta", "no City" });
    m_state->saveUnstored({ "/book/a.vcf", "\"1\"", "Anton", "no Postal code" });
    // Unstored cards are keyed by href: this replaces the first /book/b.vcf.
    m_state->saveUnstored({ "/book/b.vcf", "\"2\"", "Berta B.", "no Postal code" });
    m_state->saveUnstored({ "/book/c.vcf", "\"1\"", "C", "no City" });
    m_state->dropUnstored("/book/c.vcf");
    m_state->commit();

    EXPECT_EQ(m_state->keptCard(1), bytes + "X");
    EXPECT_EQ(m_state->keptCard(2), "");
    EXPECT_EQ(m_state->keptCard(3), "");
    const std::optional<SyncedRecord> first = m_state->findByHref("/book/1.vcf");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->card.number, 1);
    EXPECT_EQ(first->card.etag, "\"e1-2\"");
    EXPECT_EQ(first->card.base, person("Bauer", "Ben", "Hamburg", "20095"));
    EXPECT_FALSE(m_state->findByHref("/book/3.vcf"));

    std::vector<std::string> conflicts;
    for (const SyncConflict &c : m_state->conflicts())
        conflicts.push_back(std::to_string(c.number) + "/" + std::to_string(c.field) + ": "
            + c.local + " | " + c.server);
    // Listed by record number and then field, not in the order they were added.
    EXPECT_EQ(conflicts,
        (std::vector<std::string> {
            "1/0: Bauer | Baur", "1/5: Hamburg | Altona", "2/6: 0221 1 | 0221 2" }));

    std::vector<std::string> unstored;
    for (const UnstoredCard &c : m_state->unstoredCards())
        unstored.push_back(c.href + " " + c.etag + " " + c.name + ": " + c.reason);
    // Listed by href, /book/a.vcf before /book/b.vcf, though b was saved first.
    EXPECT_EQ(unstored,
        (std::vector<std::string> { "/book/a.vcf \"1\" Anton: no Postal code",
            "/book/b.vcf \"2\" Berta B.: no Postal code" }));
    const std::optional<UnstoredCard> berta = m_state->findUnstored("/book/b.vcf");
    ASSERT_TRUE(berta);
    EXPECT_EQ(berta->name, "Berta B.");
    EXPECT_FALSE(m_state->findUnstored("/book/c.vcf"));

    m_state->begin();
    // Dropping the card unlinks record 1, which then waits for its first sync again.
    m_state->dropCard(1);
    m_state->commit();
    EXPECT_FALSE(m_state->findByHref("/book/1.vcf"));
    EXPECT_EQ(m_state->keptCard(1), "");
    EXPECT_EQ(allUnsynced(*m_state).count(1), 1u);
}

// Runs the syncing child until it has committed a round, kills it at a random moment after, and
// returns the last round it reported as committed.
int killedSync(std::mt19937 &random)
{
    // A pipe carries the child's standard output back to this process.
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The child's stdout is the pipe's write end; if exec fails it exits with 127.
        dup2(out[1], 1);
        close(out[0]);
        execl(SYNC_CRASH_CHILD, SYNC_CRASH_CHILD, nullptr);
        _exit(127);
    }
    // The parent closes its write end, so reads end at EOF once the child is gone.
    close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Reads until at least one "+" arrived, that is, until the child committed a round.
    while (output.find('+') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    // Then waits 0 to 79 milliseconds, so the kill lands at a varying point of a later round.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // After the kill, reads the rest to EOF, so every round the child reported is counted.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // The child loops forever, so only SIGKILL may end it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself, output:\n"
        << output;
    const size_t last = output.rfind('+');
    // The digits after the last "+"; 0 when nothing was reported.
    return last == std::string::npos ? 0 : std::atoi(output.c_str() + last + 1);
}

// A sync killed at any moment leaves whole transactions: each record with its card, each change
// with its card's, and the token of the last round committed.
TEST_F(SyncStateTest, AKilledSyncLeavesWholeRoundsAndTheTokenOfTheLast)
{
    // The account starts with an empty token, so the first child starts at round 1.
    m_state->begin();
    m_state->saveAccount({ "https://dav.example/", "", "https://dav.example/book/", "", "" });
    m_state->commit();
    // The state is dropped and the table closed, so while the child runs it alone writes the file.
    m_state.reset();
    m_table.close();
    std::mt19937 random(7);
    int reported = 0;
    for (int kill = 0; kill < 8; ++kill) {
        const int lastReported = killedSync(random);
        // Each run resumes from the token and must report a round beyond the last.
        ASSERT_GT(lastReported, reported) << "kill " << kill;
        reported = lastReported;

        m_table.open();
        SyncState state(m_table.dataFile());
        // The token is the number of the last committed round.
        const int round = std::stoi(state.account().value().syncToken);
        // Reported once its commit returned: the round after it may have committed unreported.
        ASSERT_GE(round, reported) << "kill " << kill;
        ASSERT_LE(round, reported + 1) << "kill " << kill;
        std::set<int> rounds;
        for (const SyncedRecord &record : allSynced(state)) {
            // "/book/N.vcf" gives round N, since stoi stops at the dot.
            const int r = std::stoi(record.card.href.substr(std::strlen("/book/")));
            rounds.insert(r);
            const std::string context = "kill " + std::to_string(kill) + ", card of round "
                + std::to_string(r) + " of " + std::to_string(round);
            EXPECT_TRUE(record.exists) << context;
            EXPECT_EQ(record.current, record.card.base) << context;
            // Each round changes the card of the round before, so with round 3 committed, cards 1
            // and 2 have ETag "\"2\"" and cities C2 and C3, and card 3 has "\"1\"" and C.
            EXPECT_EQ(record.card.etag, r < round ? "\"2\"" : "\"1\"") << context;
            EXPECT_EQ(record.current[5], r < round ? "C" + std::to_string(r + 1) : "C") << context;
        }
        // Exactly one card for each round from 1 to the committed round.
        EXPECT_EQ(rounds.size(), static_cast<size_t>(round)) << "kill " << kill;
        EXPECT_EQ(rounds.empty() ? 0 : *rounds.rbegin(), round) << "kill " << kill;
        // The fixture's three records are never synced by the child.
        EXPECT_EQ(allUnsynced(state).size(), 3u) << "kill " << kill; // the fixture's own
        // Each committed round added one record.
        EXPECT_EQ(m_table.recordCount(), 3 + round) << "kill " << kill;
        m_table.close();
        // The next child resumes from this round, so the next report must lie beyond it.
        reported = round;
    }
}

} // namespace
