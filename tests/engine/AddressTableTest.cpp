/*
 * Tests creating the address table and the rules the created table keeps. createAddressTable
 * writes the data file but leaves the table closed. Opening it then gives twelve fields: an
 * auto-increment Number, then eleven strings sized by the chosen Sizes, with Name, Firstname,
 * Postalcode and City required. Creation reuses an existing directory and replaces an earlier
 * table's leftover files. It throws DatabaseError when the directory is blocked or the table is
 * already open. The fixture tests check the NameFirstname order and that a post with an empty
 * required field is refused.
 */
#include "TableFixture.h"

#include "datafile/Errors.h"
#include "table/NewAddressTable.h"

#include <sys/stat.h>

using namespace store;

namespace {

// One instantiation of CreationTest: its suffix in the test name, and the sizes to create with.
struct CreationCase
{
    const char *what;
    // Eleven sizes, in the order of address::kTextFields; sizes[i] belongs to field i + 1.
    address::Sizes sizes;
};

class CreationTest : public TempDirTest, public ::testing::WithParamInterface<CreationCase>
{
};

TEST_P(CreationTest, CreatesTheTwelveFieldsWithTheChosenSizes)
{
    Table table;
    table.setTableName(address::kTableName);
    address::createAddressTable(table, GetParam().sizes);
    // Creating must not open the table, yet the data file must already exist on disk.
    EXPECT_FALSE(table.active());
    struct stat st;
    ASSERT_EQ(stat(address::kDataFile, &st), 0);

    table.setIndexName(address::kIndexNameFirstname);
    table.open();
    ASSERT_EQ(table.fieldCount(), 12);
    EXPECT_EQ(table.field(0).fieldName(), "Number");
    EXPECT_EQ(table.field(0).dataType(), FieldType::AutoInc);
    EXPECT_FALSE(table.field(0).required());
    // Field 0 is Number, so text field i sits at position i + 1.
    for (int i = 0; i < 11; ++i) {
        const Field &f = table.field(i + 1);
        EXPECT_EQ(f.fieldName(), address::kTextFields[static_cast<size_t>(i)]);
        EXPECT_EQ(f.dataType(), FieldType::String);
        EXPECT_EQ(f.size(), GetParam().sizes[static_cast<size_t>(i)]);
        const std::string name = f.fieldName();
        EXPECT_EQ(f.required(),
            name == "Name" || name == "Firstname" || name == "Postalcode" || name == "City")
            << name;
    }
    // Each of these index names must be accepted by the open table without throwing.
    for (const char *index : { "Number", "NameFirstname", "Name", "Firstname", "City" })
        EXPECT_NO_THROW(table.setIndexName(index)) << index;
}

// The lambda gives each instance its case's name as a suffix, so the smallest sizes run as
// Sizes/CreationTest.CreatesTheTwelveFieldsWithTheChosenSizes/smallest.
INSTANTIATE_TEST_SUITE_P(Sizes, CreationTest,
    ::testing::Values(CreationCase { "defaults", address::kDefaultSizes },
        CreationCase { "smallest", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        CreationCase { "largest", { 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254 } }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(TempDirTest, FieldOfLengthOneHoldsOneCharacter)
{
    Table table;
    table.setTableName(address::kTableName);
    address::createAddressTable(table, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 });
    table.open();
    table.append();
    table.fieldByName("Name").setAsString("Äbc");
    // The size counts characters, not bytes: "Äbc" keeps only "Ä", although that takes two bytes
    // in UTF-8.
    EXPECT_EQ(table.fieldByName("Name").asString(), "Ä");
}

TEST_F(TempDirTest, ExistingDirectoryWithoutDataFileIsUsed)
{
    ASSERT_EQ(mkdir("mvkdata", 0777), 0);
    writeFile("mvkdata/other.txt", "kept");
    Table table;
    table.setTableName(address::kTableName);
    address::createAddressTable(table, address::kDefaultSizes);
    table.open();
    EXPECT_EQ(table.rowCount(), 0);
    // Other files in the directory are left untouched.
    EXPECT_EQ(readFile("mvkdata/other.txt"), "kept");
}

TEST_F(TempDirTest, LeftoversOfAnEarlierTableAreReplaced)
{
    ASSERT_EQ(mkdir("mvkdata", 0777), 0);
    writeFile("mvkdata/Kalvo2.db", "an earlier table's data file");
    // A stale journal beside the old file must not be applied to the new table.
    writeFile("mvkdata/Kalvo2.db-journal", "an earlier table's journal, never to be rolled back");
    Table table;
    table.setTableName(address::kTableName);
    address::createAddressTable(table, address::kDefaultSizes);
    table.open();
    EXPECT_EQ(table.rowCount(), 0);
    table.append();
    table.fieldByName("Name").setAsString("Adler");
    table.fieldByName("Firstname").setAsString("Anna");
    table.fieldByName("Postalcode").setAsString("1");
    table.fieldByName("City").setAsString("Berlin");
    table.post();
    table.close();
    // Reopening shows the posted record reached the new file.
    table.open();
    EXPECT_EQ(table.rowCount(), 1);
}

TEST_F(TempDirTest, CreatingFailsClearlyWhenTheDirectoryCannotBeMade)
{
    // A plain file takes the directory's name, so mkdir cannot succeed; the file must survive
    // unchanged.
    writeFile("mvkdata", "a file where the directory should be");
    Table table;
    table.setTableName(address::kTableName);
    try {
        address::createAddressTable(table, address::kDefaultSizes);
        FAIL() << "created a table below a file";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string(e.what()).find("mvkdata/Kalvo2.db"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile("mvkdata"), "a file where the directory should be");
}

TEST_F(TempDirTest, CreatingAnOpenTableIsRefused)
{
    Table table;
    table.setTableName(address::kTableName);
    address::createAddressTable(table, address::kDefaultSizes);
    table.open();
    EXPECT_THROW(address::createAddressTable(table, address::kDefaultSizes), DatabaseError);
    // The refused creation leaves the open table open.
    EXPECT_TRUE(table.active());
}

TEST_F(AddressTableTest, NameFirstnameOrdersByNameThenFirstname)
{
    // The records are added out of order; column reads them back in the NameFirstname order.
    add("Bauer", "Zoe");
    add("Adler", "Max");
    add("Bauer", "Anna");
    add("Adler", "Ida");
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Adler", "Bauer", "Bauer" }));
    EXPECT_EQ(column("Firstname"), (std::vector<std::string> { "Ida", "Max", "Anna", "Zoe" }));
}

TEST_F(AddressTableTest, StoredRecordsNeverHaveAnEmptyRequiredField)
{
    // Each pass leaves exactly one of the four required fields empty.
    for (const char *field : { "Name", "Firstname", "Postalcode", "City" }) {
        m_table.append();
        for (const char *other : { "Name", "Firstname", "Postalcode", "City" })
            if (std::string(other) != field)
                m_table.fieldByName(other).setAsString("x");
        try {
            m_table.post();
            FAIL() << "posted without " << field;
        } catch (const DatabaseError &e) {
            EXPECT_EQ(
                std::string(e.what()), std::string("Feld '") + field + "' muss einen Wert haben");
        }
        // A refused post keeps the record in insert state, so cancel is needed before the next
        // append.
        EXPECT_EQ(m_table.state(), TableState::Insert);
        m_table.cancel();
    }
    EXPECT_EQ(m_table.recordCount(), 0);
}

} // namespace
