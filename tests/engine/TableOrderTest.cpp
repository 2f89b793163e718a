#include "TableFixture.h"

#include "datafile/Collator.h"
#include "datafile/Errors.h"
#include "table/RecordOrder.h"

using namespace store;

namespace {

class OrderTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        add("Müller", "Hans", "München");
        add("Adler", "Anna", "Berlin");
        add("adler", "bert", "aachen");
        add("Bauer", "Zoe", "Bonn");
        add("Ärger", "Emil", "Essen");
        add("Mueller", "Jan", "Hamburg");
        add("Zorn", "Ida", "Ulm");
        add("Bauer", "Anna", "Köln");
    }

    // Runs one search in the given order and returns "Name Firstname" of the found record.
    std::string search(const char *index, const char *field, const std::string &text)
    {
        m_table.setIndexName(index);
        m_table.setKey();
        m_table.fieldByName(field).setAsString(text);
        m_table.gotoNearest();
        EXPECT_EQ(m_table.state(), TableState::Browse);
        return current("Name") + " " + current("Firstname");
    }
};

TEST_F(OrderTest, TextOrderIsCaseSensitiveWithUmlautsBesideTheirBaseLetters)
{
    EXPECT_EQ(column("Name"),
        (std::vector<std::string> {
            "adler", "Adler", "Ärger", "Bauer", "Bauer", "Mueller", "Müller", "Zorn" }));
    m_table.setIndexName("City");
    EXPECT_EQ(column("City"),
        (std::vector<std::string> {
            "aachen", "Berlin", "Bonn", "Essen", "Hamburg", "Köln", "München", "Ulm" }));
}

struct SearchCase
{
    const char *what;
    const char *index;
    const char *field;
    std::string text;
    const char *found;
};

class SearchTest : public OrderTest, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(SearchTest, FindsTheFirstRecordNotLessThanTheText)
{
    EXPECT_EQ(search(GetParam().index, GetParam().field, GetParam().text), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchTest,
    ::testing::Values(SearchCase { "empty_text_first_record", "Name", "Name", "", "adler bert" },
        SearchCase { "beyond_last_key_last_record", "Name", "Name", "zz", "Zorn Ida" },
        SearchCase { "prefix_first_match", "Name", "Name", "Ba", "Bauer Zoe" },
        SearchCase { "no_key_begins_with_it", "Name", "Name", "Bb", "Mueller Jan" },
        SearchCase { "capital_not_equal_to_small", "Name", "Name", "Adler", "Adler Anna" },
        SearchCase { "small_letters", "Name", "Name", "adler", "adler bert" },
        SearchCase { "umlaut_with_base_letter", "Name", "Name", "Mül", "Müller Hans" },
        SearchCase { "compound_index_by_name", "NameFirstname", "Name", "Bauer", "Bauer Anna" },
        SearchCase { "first_name_order", "Firstname", "Firstname", "B", "adler bert" },
        SearchCase { "city_order", "City", "City", "K", "Bauer Anna" },
        SearchCase { "city_umlaut", "City", "City", "Mun", "Müller Hans" }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(OrderTest, EqualKeysFindTheFirstOfThemByNumber)
{
    // Bauer Zoe was stored before Bauer Anna, so it comes first in the order by name alone.
    EXPECT_EQ(search("Name", "Name", "Bauer"), "Bauer Zoe");
    EXPECT_EQ(current("Number"), "4");
}

TEST_F(OrderTest, SearchTextIsCutToTheFieldSize)
{
    add(std::string(30, 'x'), "Long");
    add("y", "Short");
    EXPECT_EQ(search("Name", "Name", std::string(30, 'x') + "zzz"), std::string(30, 'x') + " Long");
}

TEST_F(OrderTest, SwitchingTheIndexKeepsTheCurrentRecord)
{
    search("Name", "Name", "Zorn");
    m_table.setIndexName("City");
    EXPECT_EQ(current("Name"), "Zorn");
    EXPECT_EQ(m_table.currentRow(), 7);
    m_table.setIndexName("NameFirstname");
    EXPECT_EQ(current("Name"), "Zorn");
    EXPECT_EQ(m_table.currentRow(), 7);
    m_table.setIndexName("Firstname");
    EXPECT_EQ(m_table.currentRow(), 5); // Anna, Anna, bert, Emil, Hans, Ida
    EXPECT_EQ(current("Name"), "Zorn");
}

TEST_F(OrderTest, ChangesAfterASwitchLandInEveryOrder)
{
    m_table.setIndexName("City");
    add("Aal", "Abe", "Zwickau");
    m_table.setIndexName("NameFirstname");
    EXPECT_EQ(column("Name").front(), "Aal");
    m_table.setIndexName("City");
    EXPECT_EQ(column("City").back(), "Zwickau");
    m_table.first();
    m_table.deleteRecord(); // aachen
    m_table.setIndexName("NameFirstname");
    EXPECT_EQ(m_table.rowCount(), 8);
    EXPECT_EQ(column("Name")[1], "Adler");
}

// Every order visited is kept for the next switch; each must follow deletes and posts, so that
// it always matches the order a table opened afresh reads from the file.
TEST_F(OrderTest, OrdersKeptFromEarlierSwitchesFollowChanges)
{
    const std::pair<const char *, const char *> orders[] = {
        { "Name", "Name" },
        { "Firstname", "Firstname" },
        { "City", "City" },
        { "NameFirstname", "Name" },
        { "Number", "Number" },
    };
    auto readAfresh = [](const char *index, int fieldNo) {
        Table other("Other");
        other.setTableName(address::kTableName);
        other.setIndexName(index);
        other.open();
        std::vector<std::string> values;
        for (int row = 0; row < other.rowCount(); ++row)
            values.push_back(other.recordAt(row)[static_cast<size_t>(fieldNo)]);
        return values;
    };
    auto expectEveryOrderAsStored = [&](const char *step) {
        SCOPED_TRACE(step);
        for (const auto &[index, field] : orders) {
            m_table.setIndexName(index);
            EXPECT_EQ(column(field), readAfresh(index, m_table.fieldByName(field).fieldNo()))
                << index;
            // The numbers too: records with equal keys must stand in the same order.
            EXPECT_EQ(column("Number"), readAfresh(index, 0)) << index;
        }
    };
    for (const auto &[index, field] : orders)
        m_table.setIndexName(index);
    search("Name", "Name", "Zorn");
    m_table.deleteRecord();
    expectEveryOrderAsStored("after a delete");
    add("Aal", "Abe", "Zwickau");
    expectEveryOrderAsStored("after a post");
    search("City", "City", "Essen");
    m_table.deleteRecord();
    m_table.edit();
    m_table.fieldByName("Name").setAsString("Aaron");
    m_table.post();
    expectEveryOrderAsStored("after a delete and a change");
}

// A table whose orders span many of the kept order's blocks, written by another program (the
// opening gives the records their keys): searches that find their block by the fences kept from
// earlier searches, posts and deletes at the blocks' edges, in every order kept.
class ManyBlocksTest : public AddressTableTest
{
protected:
    static constexpr int kRecords = static_cast<int>(3 * store::RecordOrder::kBlockRecords + 123);

    void SetUp() override
    {
        AddressTableTest::SetUp();
        m_table.close();
        // Names and first names in an order of their own, unrelated to the numbers; cities
        // repeat, so equal keys stand by number.
        otherProgram("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < "
            + std::to_string(kRecords - 1)
            + ") INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) SELECT "
              "printf('N%05d', (x * 7919) % 100003), printf('f%05d', (x * 104729) % 99991), "
              "'10115', printf('C%02d', x % 37) FROM n");
        m_table.open();
    }

    // The record the search found is the first whose key is not below the text's.
    void expectFirstNotBelow(const char *index, const char *field, const std::string &text)
    {
        m_table.setIndexName(index);
        m_table.setKey();
        m_table.fieldByName(field).setAsString(text);
        m_table.gotoNearest();
        const int no = m_table.fieldByName(field).fieldNo();
        const int row = m_table.currentRow();
        const std::string wanted = m_collator.sortKey(text);
        auto keyAt = [&](int r) {
            return m_collator.sortKey(m_table.recordAt(r)[static_cast<size_t>(no)]);
        };
        ASSERT_GE(row, 0) << index << " " << text;
        // Only the last record may sort below the text: then every record does.
        if (keyAt(row) < wanted) {
            EXPECT_EQ(row, m_table.rowCount() - 1) << index << " " << text;
        }
        if (row > 0) {
            EXPECT_LT(keyAt(row - 1), wanted) << index << " " << text << " at row " << row;
        }
    }

    void expectEveryOrderAsStored(const char *step)
    {
        SCOPED_TRACE(step);
        for (const char *index : { "Name", "Firstname", "City", "NameFirstname", "Number" }) {
            Table fresh("Fresh");
            fresh.setTableName(address::kTableName);
            fresh.setIndexName(index);
            fresh.open();
            m_table.setIndexName(index);
            ASSERT_EQ(m_table.rowCount(), fresh.rowCount()) << index;
            for (int row = 0; row < fresh.rowCount(); ++row)
                ASSERT_EQ(m_table.recordAt(row)[0], fresh.recordAt(row)[0])
                    << index << " row " << row;
        }
    }

    store::Collator m_collator;
};

TEST_F(ManyBlocksTest, SearchesFindTheFirstRecordNotBelowTheTextInEveryOrder)
{
    const std::pair<const char *, const char *> orders[]
        = { { "Name", "Name" }, { "Firstname", "Firstname" }, { "City", "City" } };
    const std::vector<std::string> texts = { "", "A", "N", "N0", "N00001", "N2", "N5", "N50001",
        "N9", "N99999", "O", "f", "f3", "f77777", "C", "C00", "C17", "C36", "C37", "Z" };
    // Twice: the first round reads the fences, the second finds the blocks by them.
    for (int round = 0; round < 2; ++round)
        for (const auto &[index, field] : orders)
            for (const std::string &text : texts)
                expectFirstNotBelow(index, field, text);
}

TEST_F(ManyBlocksTest, PostsAndDeletesKeepEveryKeptOrderAsStored)
{
    for (const char *index : { "Name", "Firstname", "City", "NameFirstname", "Number" })
        m_table.setIndexName(index);
    // Searches first, so that the orders hold fences when they change.
    for (const char *text : { "N2", "N5", "N8" })
        expectFirstNotBelow("Name", "Name", text);
    for (const char *text : { "f2", "f5", "f8" })
        expectFirstNotBelow("Firstname", "Firstname", text);
    // New records before every other, after every other, and between neighbours across the
    // orders; each new name and first name sorts right in front of a stored one.
    add("A", "a", "A");
    add("Zz", "zz", "Zz");
    for (int i = 0; i < 40; ++i) {
        const int x = (i * 97) % kRecords;
        char name[16], firstname[16];
        std::snprintf(name, sizeof name, "N%05d", (x * 7919) % 100003);
        std::snprintf(firstname, sizeof firstname, "f%05d", (x * 104729) % 99991);
        add(std::string(name).substr(0, 5), std::string(firstname).substr(0, 5), "C17");
    }
    expectEveryOrderAsStored("after the posts");
    // Deletes at the first row, the last row and in between, through several orders.
    const std::pair<const char *, int> deletes[] = { { "Name", 0 }, { "Firstname", -1 },
        { "City", 2048 }, { "Name", 4095 }, { "Number", 1 }, { "NameFirstname", 100 } };
    for (const auto &[index, row] : deletes) {
        m_table.setIndexName(index);
        m_table.moveTo(row < 0 ? m_table.rowCount() - 1 : row);
        m_table.deleteRecord();
    }
    // A record whose keys another program changed is not found by them: it leaves every order
    // all the same.
    m_table.setIndexName("City");
    m_table.moveTo(3000);
    otherProgram("UPDATE Kalvo2 SET \"Name#key\" = x'01', \"Firstname#key\" = NULL WHERE Number = "
        + current("Number"));
    m_table.deleteRecord();
    // A changed name moves its record in the orders by name.
    expectFirstNotBelow("Name", "Name", "N5");
    m_table.edit();
    m_table.fieldByName("Name").setAsString("B");
    m_table.post();
    expectEveryOrderAsStored("after the deletes and a change");
    EXPECT_EQ(m_table.recordCount(), kRecords + 42 - 7);
}

TEST_F(OrderTest, UnknownIndexIsRefusedAndTheOrderKept)
{
    EXPECT_THROW(m_table.setIndexName("Street"), DatabaseError);
    EXPECT_EQ(m_table.indexName(), "NameFirstname");
    EXPECT_EQ(column("Name").front(), "adler");
}

TEST_F(OrderTest, SearchOnAnEmptyTableMovesNothing)
{
    while (!m_table.isEmpty())
        m_table.deleteRecord();
    EXPECT_EQ(search("City", "City", "B"), " ");
    EXPECT_EQ(m_table.indexName(), "City");
    EXPECT_EQ(m_table.currentRow(), -1);
}

} // namespace

// The records whose field starts with a text, found by a seek in the index, are exactly those
// that a walk through every record finds by comparing the text, in the same order.
class PrefixTest : public AddressTableTest
{
protected:
    std::vector<std::string> walked(const std::string &prefix, size_t fieldNo)
    {
        std::vector<std::string> numbers;
        m_table.forEachRecord([&](const Record &r) {
            if (r[fieldNo].compare(0, prefix.size(), prefix) == 0)
                numbers.push_back(r[0]);
        });
        return numbers;
    }
    std::vector<std::string> sought(const std::string &prefix)
    {
        std::vector<std::string> numbers;
        m_table.forEachRecordStartingWith(
            prefix, [&](const Record &r) { numbers.push_back(r[0]); });
        return numbers;
    }
};

TEST_F(PrefixTest, SeekFindsWhatTheWholeWalkFinds)
{
    // Cases, umlauts and their spelled-out forms, a decomposed umlaut, ß, letters that join
    // the next one in the collation (Thai's leading vowels), marks, other scripts, blanks.
    const std::vector<std::string> texts { "Müller", "Muller", "müller", "MÜLLER", "Mueller",
        "Mu\u0308ller", "Mustermann", "Mü", "M", "Straße", "Strasse", "ß", "Øre", "Ørsted",
        "O'Neil", "de la Cruz", "De La Cruz", "เกษม", "เก", "ก", "Ǆura", "Ǳ", "Иванов", "王",
        "😀 Smile", "a\u0301b", "áb", "ab", " Leer", "12", "1a" };
    for (size_t i = 0; i < texts.size(); ++i)
        add(texts[i], texts[(i + 7) % texts.size()], texts[(i + 13) % texts.size()]);
    // A record that another program added without its sort keys: placed by its text.
    otherProgram("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                 "VALUES ('Mumm', 'Mu', '1', 'Münster');");
    const std::vector<std::pair<const char *, const char *>> orders {
        { store::address::kIndexNameFirstname, store::address::kName },
        { store::address::kIndexFirstname, store::address::kFirstname },
        { store::address::kIndexCity, store::address::kCity }
    };
    for (const auto &[index, field] : orders) {
        m_table.setIndexName(index);
        const size_t fieldNo = static_cast<size_t>(m_table.fieldByName(field).fieldNo());
        std::vector<std::string> prefixes { "Mu", "Mün", "x", "\xC3" };
        for (const std::string &text : texts)
            for (size_t length = 1; length <= text.size(); ++length)
                prefixes.push_back(text.substr(0, length)); // also cut inside a character
        for (const std::string &prefix : prefixes) {
            const std::vector<std::string> expected = walked(prefix, fieldNo);
            EXPECT_EQ(sought(prefix), expected) << index << " '" << prefix << "'";
        }
    }
    m_table.setIndexName(store::address::kIndexNameFirstname);
    EXPECT_EQ(sought("Mu").size(), 5u); // Muller, Mueller, Mu+U+0308ller, Mumm, Mustermann
    EXPECT_EQ(sought("").size(), texts.size() + 1);
}
