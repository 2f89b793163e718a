/*
 * Drives a Table from the AddressTableTest fixture through its states (closed, browse, edit,
 * insert and key search). It checks which calls each state refuses and with which message, and
 * where the current record ends up afterwards. messageOf turns a thrown DatabaseError into its
 * text so that refusals compare as strings. Other tests check cuts to field sizes, record numbers
 * that keep rising across reopening, and the order of the observer calls.
 */
#include "TableFixture.h"

#include "datafile/Errors.h"

#include <functional>

using namespace store;

namespace {

const char *const kClosed = "Operation bei geschlossener Datenmenge nicht ausführbar";
const char *const kEmpty = "Operation bei leerer Datenmenge nicht ausführbar";
const char *const kNotEditing = "Datenmenge weder im Editier- noch im Einfügemodus";

// Returns the DatabaseError's message, or "(no error)" when the call returns normally, so a
// missing refusal shows as a readable mismatch; other exception types are not caught.
std::string messageOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const DatabaseError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(AddressTableTest, OperationsOnAClosedTableRaiseTheClosedError)
{
    m_table.close();
    // Each call is paired with a name that is streamed on failure, so the loop reports which of
    // the ten operations did not give the closed error.
    const std::vector<std::pair<const char *, std::function<void()>>> operations = {
        { "append", [&] { m_table.append(); } },
        { "delete", [&] { m_table.deleteRecord(); } },
        { "first", [&] { m_table.first(); } },
        { "next", [&] { m_table.next(); } },
        { "prior", [&] { m_table.prior(); } },
        { "last", [&] { m_table.last(); } },
        { "record count", [&] { m_table.recordCount(); } },
        { "set key", [&] { m_table.setKey(); } },
        { "edit", [&] { m_table.edit(); } },
        { "post", [&] { m_table.post(); } },
    };
    for (const auto &[name, operation] : operations)
        EXPECT_EQ(messageOf(operation), kClosed) << name;
    // On a closed table, lookup gives the not-found error rather than kClosed, even for a name an
    // open table resolves; rowCount, bof and eof answer without throwing.
    EXPECT_EQ(
        messageOf([&] { m_table.fieldByName("E-mail"); }), "Table2: Feld 'E-mail' nicht gefunden");
    EXPECT_EQ(m_table.rowCount(), 0);
    EXPECT_TRUE(m_table.bof());
    EXPECT_TRUE(m_table.eof());
}

TEST_F(AddressTableTest, EmptyTableRefusesDeleteAndEdit)
{
    EXPECT_EQ(messageOf([&] { m_table.deleteRecord(); }), kEmpty);
    EXPECT_EQ(messageOf([&] { m_table.edit(); }), kEmpty);
    EXPECT_EQ(m_table.state(), TableState::Browse);
    // The failed edit must leave the state at Browse, and with no records the current row is -1.
    EXPECT_EQ(m_table.currentRow(), -1);
    EXPECT_EQ(m_table.recordCount(), 0);
    EXPECT_EQ(current("Name"), "");
}

TEST_F(AddressTableTest, WritingOrPostingInBrowseStateIsRefused)
{
    add("Adler", "Anna");
    EXPECT_EQ(messageOf([&] { m_table.post(); }), kNotEditing);
    EXPECT_EQ(messageOf([&] { m_table.fieldByName("Name").setAsString("x"); }), kNotEditing);
    EXPECT_EQ(current("Name"), "Adler");
}

TEST_F(AddressTableTest, FieldLookupIgnoresCase)
{
    add("Adler", "Anna");
    // Lookup ignores case, but fieldName returns the stored spelling.
    EXPECT_EQ(m_table.fieldByName("E-mail").fieldName(), "E-Mail");
    EXPECT_EQ(m_table.fieldByName("NAME").asString(), "Adler");
    EXPECT_EQ(
        messageOf([&] { m_table.fieldByName("Street"); }), "Table2: Feld 'Street' nicht gefunden");
}

TEST_F(AddressTableTest, WritingCutsToTheFieldSizeInCodePoints)
{
    m_table.append();
    m_table.fieldByName("Postalcode").setAsString("1234567");
    // The expected value shows a Name size of 30: 28 x plus äöü is 31 code points in 34 bytes and
    // is cut to 28 x plus äö (30 code points, 32 bytes); a cut at 30 bytes would have kept only
    // the ä.
    m_table.fieldByName("Name").setAsString(std::string(28, 'x') + "äöü");
    EXPECT_EQ(current("Postalcode"), "12345");
    EXPECT_EQ(current("Name"), std::string(28, 'x') + "äö");
}

TEST_F(AddressTableTest, NumbersStartAtOneAndAreNeverGivenTwice)
{
    add("Adler", "Anna");
    EXPECT_EQ(current("Number"), "1");
    add("Bauer", "Ben");
    EXPECT_EQ(current("Number"), "2");
    // Deleting number 2, the highest, must not free it, so Conrad gets 3; below, Conrad (3) is
    // deleted and the table is reopened, and Dorn still gets 4.
    m_table.deleteRecord(); // Bauer, the last one
    add("Conrad", "Carl");
    EXPECT_EQ(current("Number"), "3");
    m_table.close();
    m_table.open();
    m_table.last();
    m_table.deleteRecord();
    m_table.close();
    m_table.open();
    add("Dorn", "Dora");
    EXPECT_EQ(current("Number"), "4");
}

TEST_F(AddressTableTest, PostedRecordIsCurrentAndStored)
{
    add("Mayer", "Mia");
    add("Adler", "Anna", "Köln", "50667");
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(m_table.currentRow(), 0);
    EXPECT_EQ(current("City"), "Köln");
    EXPECT_EQ(current("Fax"), "");
    m_table.close();
    m_table.open();
    EXPECT_EQ(current("Name"), "Adler");
    EXPECT_EQ(current("Postalcode"), "50667");
    EXPECT_EQ(m_table.recordCount(), 2);
}

TEST_F(AddressTableTest, CancellingAnAppendLeavesTheLastRecordCurrent)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    add("Conrad", "Carl");
    m_table.first();
    // The pending row counts in rowCount (4) but not in recordCount; cancelling it makes Conrad,
    // the last record, current rather than Adler, who was current before.
    m_table.append();
    EXPECT_EQ(m_table.state(), TableState::Insert);
    EXPECT_EQ(m_table.rowCount(), 4);
    m_table.fieldByName("Name").setAsString("Zorn");
    m_table.cancel();
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(m_table.rowCount(), 3);
    EXPECT_EQ(current("Name"), "Conrad");
    EXPECT_EQ(m_table.recordCount(), 3);
}

TEST_F(AddressTableTest, CancellingAnEditRestoresTheStoredValues)
{
    add("Adler", "Anna");
    m_table.edit();
    m_table.fieldByName("Name").setAsString("Zorn");
    EXPECT_TRUE(m_table.modified());
    m_table.cancel();
    EXPECT_EQ(current("Name"), "Adler");
    m_table.cancel(); // browse: nothing
    EXPECT_EQ(m_table.state(), TableState::Browse);
}

TEST_F(AddressTableTest, EditedRecordMovesToItsNewPlaceAndStaysCurrent)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    add("Conrad", "Carl");
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Name").setAsString("Zander");
    // Renaming Adler to Zander moves the record from row 0 to row 2 in name order, and it keeps
    // record number 1.
    m_table.post();
    EXPECT_EQ(m_table.currentRow(), 2);
    EXPECT_EQ(current("Name"), "Zander");
    EXPECT_EQ(current("Number"), "1");
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Bauer", "Conrad", "Zander" }));
}

TEST_F(AddressTableTest, DeleteMakesTheFollowingRecordCurrentElseThePrevious)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    add("Conrad", "Carl");
    m_table.first();
    m_table.next();
    // Bauer is deleted from the middle and the following Conrad becomes current; Conrad, now last,
    // falls back to the previous Adler; deleting the only record leaves row -1.
    m_table.deleteRecord();
    EXPECT_EQ(current("Name"), "Conrad");
    m_table.deleteRecord();
    EXPECT_EQ(current("Name"), "Adler");
    m_table.deleteRecord();
    EXPECT_EQ(m_table.currentRow(), -1);
    EXPECT_EQ(current("Name"), "");
    EXPECT_EQ(m_table.recordCount(), 0);
}

TEST_F(AddressTableTest, DeleteInInsertOrKeySearchStateCancelsInstead)
{
    add("Adler", "Anna");
    m_table.append();
    // Here delete cancels the pending append, and after setKey it leaves key search; the count
    // stays 1 both times.
    m_table.deleteRecord();
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(m_table.recordCount(), 1);
    m_table.setKey();
    m_table.deleteRecord();
    EXPECT_EQ(m_table.state(), TableState::Browse);
    EXPECT_EQ(m_table.recordCount(), 1);
}

TEST_F(AddressTableTest, NavigationStaysWithinTheRecords)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    m_table.first();
    EXPECT_TRUE(m_table.bof());
    EXPECT_FALSE(m_table.eof());
    // prior on the first record, like next on the last below, stays put without raising an error.
    m_table.prior();
    EXPECT_EQ(current("Name"), "Adler");
    m_table.next();
    m_table.next(); // next on the last stays there
    EXPECT_EQ(current("Name"), "Bauer");
    EXPECT_TRUE(m_table.eof());
    m_table.first();
    m_table.last();
    EXPECT_EQ(current("Name"), "Bauer");
}

TEST_F(AddressTableTest, NavigatingPostsAPendingChange)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Fax").setAsString("030 1");
    m_table.next();
    m_table.first();
    EXPECT_EQ(current("Fax"), "030 1");
}

TEST_F(AddressTableTest, RefreshKeepsTheCurrentRecordAndSeesOtherWriters)
{
    add("Adler", "Anna");
    add("Conrad", "Carl");
    {
        // A second Table writes through the same table name; m_table keeps 2 rows until refresh,
        // which puts Bauer between the two others, so Conrad stays current but moves from row 1 to
        // row 2.
        Table other;
        other.setTableName(address::kTableName);
        other.open();
        other.append();
        other.fieldByName("Name").setAsString("Bauer");
        other.fieldByName("Firstname").setAsString("Ben");
        other.fieldByName("Postalcode").setAsString("1");
        other.fieldByName("City").setAsString("Bonn");
        other.post();
    }
    EXPECT_EQ(m_table.rowCount(), 2);
    m_table.refresh();
    EXPECT_EQ(m_table.rowCount(), 3);
    EXPECT_EQ(current("Name"), "Conrad");
    EXPECT_EQ(m_table.currentRow(), 2);
}

// Records what the table tells its observers, in order.
struct Recorder : TableObserver
{
    std::vector<std::string> events;
    void dataSetChanged() override { events.push_back("dataset"); }
    void recordMoved(bool centre) override { events.push_back(centre ? "moved-centre" : "moved"); }
    void fieldChanged(int no) override { events.push_back("field " + std::to_string(no)); }
    void stateChanged() override { events.push_back("state"); }
};

TEST_F(AddressTableTest, ObserversHearOfEveryChange)
{
    add("Adler", "Anna");
    add("Bauer", "Ben");
    Recorder recorder;
    m_table.addObserver(&recorder);
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Fax").setAsString("1");
    // A write of the value the field already holds must not notify; the expected list has one
    // "field 9" for the two writes.
    m_table.fieldByName("Fax").setAsString("1"); // unchanged: nothing to tell
    m_table.cancel();
    m_table.setKey();
    m_table.fieldByName("Name").setAsString("B");
    m_table.gotoNearest();
    // The move made by last() is missing from the list because the recorder is removed first; the
    // list ends with gotoNearest's move, reported with centre set.
    m_table.removeObserver(&recorder);
    m_table.last();
    EXPECT_EQ(recorder.events,
        (std::vector<std::string> {
            "moved", "state", "field 9", "field -1", "state", "state", "state", "moved-centre" }));
}

} // namespace
