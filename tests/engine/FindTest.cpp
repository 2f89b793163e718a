// Find: any part of any text field, without case and accents, from the kept find text, and as
// true when another program changed the file or the kept text cannot be brought up to date.
#include "TableFixture.h"

#include "datafile/Database.h"
#include "find/FindFold.h"
#include "find/FindIndex.h"
#include "find/Finder.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <utility>

using namespace store;

namespace {

class FindTest : public AddressTableTest
{
protected:
    // Hundreds of durable posts: in memory, where a sync costs nothing.
    FindTest() { m_base = "/dev/shm"; }

    // Appends a record with the given fields set besides the four required ones.
    void addWith(const std::string &name, const std::map<std::string, std::string> &fields)
    {
        m_table.append();
        m_table.fieldByName("Name").setAsString(name);
        m_table.fieldByName("Firstname").setAsString("Eva");
        m_table.fieldByName("Postalcode").setAsString("10115");
        m_table.fieldByName("City").setAsString("Berlin");
        for (const auto &[field, value] : fields)
            m_table.fieldByName(field).setAsString(value);
        m_table.post();
    }

    FindResult find(const std::string &text, int limit = 200)
    {
        Finder finder(m_table.dataFile(), address::kIndexNameFirstname);
        return finder.find(text, limit);
    }

    // The names of the records found, in their order.
    std::vector<std::string> names(const std::string &text, int limit = 200)
    {
        std::vector<std::string> found;
        const size_t no = static_cast<size_t>(m_table.fieldByName("Name").fieldNo());
        for (const auto &record : find(text, limit).records)
            found.push_back(record.at(no));
        return found;
    }

    // The names of a keystroke's first matches (Finder::first), and what it says of their count.
    std::pair<std::vector<std::string>, std::int64_t> firstOf(
        Finder &finder, const std::string &text, int limit)
    {
        std::vector<std::string> found;
        const size_t no = static_cast<size_t>(m_table.fieldByName("Name").fieldNo());
        const std::int64_t total = finder.first(
            text, limit, [&](const auto &values) { found.push_back(values.at(no)); });
        return { found, total };
    }
};

using Names = std::vector<std::string>;

TEST(FindFoldTest, FoldsCaseAndAccentsAndKeepsEverythingElse)
{
    const FindFold fold;
    const struct
    {
        const char *text;
        const char *folded;
    } cases[] = {
        { "Müller", "muller" },
        { "Mu\u0308ller", "muller" }, // decomposed
        { "MÜLLER", "muller" },
        { "Straße", "strasse" },
        { "STRASSE", "strasse" },
        { "\u1E9E", "ss" }, // capital sharp s
        { "Ødegård", "odegard" },
        { "Łódź", "lodz" },
        { "Æbeltoft", "aebeltoft" },
        { "Çağrı", "cagri" },
        { "+49 711 123456", "+49 711 123456" },
        { "a  b\tc", "a  b\tc" },
        { "info@Example.DE", "info@example.de" },
        { "Пётр", "петр" },
        { "bad \xff byte", "bad \xef\xbf\xbd byte" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(fold.fold(c.text), c.folded) << c.text;
}

TEST_F(FindTest, MatchesAnyPartOfAnyFieldWithoutCaseAndAccents)
{
    addWith("Müller", { { "Address", "Hauptstraße" } });
    addWith("Mu\u0308nch", { { "Address", "Bahnhofstrasse" } }); // stored decomposed
    addWith("Ødegård", { { "Telephone", "+49 711 123456" } });
    addWith("Abel", { { "E-Mail", "quote\"d@example.de" }, { "Fax", "030 1234" } });
    addWith("Ross", { { "Website", "www.Example.org" } });

    const struct
    {
        const char *text;
        Names found;
    } cases[] = {
        { "muller", { "Müller" } }, { "MÜLLER", { "Müller" } },
        { "Mu\u0308ller", { "Müller" } }, // typed decomposed
        { "münch", { "Mu\u0308nch" } }, { "odegard", { "Ødegård" } }, { "ØDEGÅRD", { "Ødegård" } },
        { "strasse", { "Müller", "Mu\u0308nch" } }, { "straße", { "Müller", "Mu\u0308nch" } },
        { "711 12", { "Ødegård" } }, { "71112", {} }, // spaces are part of the text
        { "711  12", {} }, { " 711", { "Ødegård" } }, { "example", { "Abel", "Ross" } },
        { "e\"d@", { "Abel" } }, { "\"", { "Abel" } }, { "bel", { "Abel" } },
        { "mü", { "Müller", "Mu\u0308nch" } }, // short: read, not looked up
        { "ø", { "Abel", "Mu\u0308nch", "Ødegård", "Ross" } }, // as "o"
        { "O", { "Abel", "Mu\u0308nch", "Ødegård", "Ross" } }, { "xyz", {} },
        { "abeleva", {} }, // never across two fields
        { "123 711", {} }, // all its trigrams are in "+49 711 123456", but apart
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(c.text), c.found) << c.text;
}

TEST_F(FindTest, EmptyTextFindsEveryRecord)
{
    addWith("Zorn", {});
    addWith("Adler", {});
    EXPECT_EQ(names(""), (Names { "Adler", "Zorn" }));
    EXPECT_EQ(find("").total, 2);
}

// Many matches are found by walking the order, few by reading them by number: both give the
// first ones in name order and count all of them.
TEST_F(FindTest, GivesTheFirstMatchesInNameOrderAndCountsAll)
{
    Names street;
    Names market;
    for (int i = 0; i < 300; ++i) {
        const std::string name
            = std::string(1, static_cast<char>('Z' - i % 26)) + "ame" + std::to_string(1000 - i);
        addWith(name, { { "Address", i % 100 == 7 ? "Lindenweg" : "Am Markt" } });
        (i % 100 == 7 ? street : market).push_back(name);
    }
    std::sort(street.begin(), street.end());
    std::sort(market.begin(), market.end());
    const struct
    {
        const char *text;
        int limit;
        std::int64_t total;
        size_t shown;
    } cases[] = {
        { "markt", 200, 297, 200 },
        { "am m", 10, 297, 10 },
        { "lindenweg", 200, 3, 3 },
        { "enw", 2, 3, 2 },
        { "a", 200, 300, 200 },
        { "ar", 5, 297, 5 },
    };
    Finder finder(m_table.dataFile(), address::kIndexNameFirstname);
    for (const auto &c : cases) {
        const FindResult result = find(c.text, c.limit);
        EXPECT_EQ(result.total, c.total) << c.text;
        // Without the count: known only when fewer than the limit match.
        size_t shown = 0;
        const std::int64_t first = finder.first(c.text, c.limit, [&](auto &) { ++shown; });
        EXPECT_EQ(first, c.total < c.limit ? c.total : Finder::kUncounted) << c.text;
        EXPECT_EQ(shown, c.shown) << c.text;
        EXPECT_EQ(finder.count(c.text), c.total) << c.text;
        ASSERT_EQ(result.records.size(), c.shown) << c.text;
        Names found = names(c.text, c.limit);
        Names sorted = found;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(found, sorted) << c.text;
    }
    EXPECT_EQ(names("lindenweg"), street);
    // The first in name order, not just any of them in order.
    EXPECT_EQ(names("markt", 1), Names { market.front() });
    EXPECT_EQ(names("markt", 200), Names(market.begin(), market.begin() + 200));
}

// The kept text stays in name order however records come and go: one by one at the same place
// (ties by number), each before or after the one before, at random places, renamed, deleted,
// changed by another program, and sort keys made anew by other rules. Each step is checked
// against the table's own order.
TEST_F(FindTest, KeepsTheNameOrderAsRecordsComeAndGo)
{
    const size_t numberNo = static_cast<size_t>(m_table.fieldByName("Number").fieldNo());
    auto tableOrder = [&] {
        std::vector<std::string> numbers;
        for (int row = 0; row < m_table.rowCount(); ++row) {
            m_table.moveTo(row);
            numbers.push_back(m_table.fieldByName("Number").asString());
        }
        return numbers;
    };
    auto foundOrder = [&](int limit) {
        std::vector<std::string> numbers;
        for (const auto &record : find("berlin", limit).records)
            numbers.push_back(record.at(numberNo));
        return numbers;
    };
    unsigned seed = 7;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto rename = [&](int every, const char *prefix) {
        for (int row = 0; row < m_table.rowCount(); row += every) {
            m_table.moveTo(row);
            m_table.edit();
            m_table.fieldByName("Name").setAsString(prefix + std::to_string(random() % 1000));
            m_table.post();
        }
    };
    const struct
    {
        const char *what;
        std::function<void()> step;
    } steps[] = {
        { "the same name 80 times",
            [&] {
                for (int i = 0; i < 80; ++i)
                    addWith("Meier", {});
            } },
        { "each after the one before",
            [&] {
                for (int i = 0; i < 80; ++i)
                    addWith("Meier" + std::to_string(100 + i), {});
            } },
        { "each before the one before",
            [&] {
                for (int i = 0; i < 80; ++i)
                    addWith("Meier" + std::to_string(999 - i), {});
            } },
        { "at random places",
            [&] {
                for (int i = 0; i < 150; ++i)
                    addWith(std::string(1, static_cast<char>('A' + random() % 26)) + "ame"
                            + std::to_string(random() % 100),
                        {});
            } },
        { "renamed by the table", [&] { rename(5, "Meier"); } },
        { "deleted",
            [&] {
                for (int i = 0; i < 40; ++i) {
                    m_table.moveTo(
                        static_cast<int>(random() % static_cast<unsigned>(m_table.rowCount())));
                    m_table.deleteRecord();
                }
            } },
        { "changed by another program",
            [&] {
                otherProgram("UPDATE Kalvo2 SET Name = 'Aal' || Number WHERE Number % 7 = 0;"
                             "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) VALUES "
                             "('Meier', 'Ada', '10115', 'Berlin'), ('Zander', 'Eva', '10115', "
                             "'Berlin');"
                             "DELETE FROM Kalvo2 WHERE Number % 11 = 0;");
                m_table.close();
                m_table.open();
            } },
        // More than a batch at once: as many as or more than half of those ranked (all ranked
        // anew by their places in the order), all of them when the sort keys change, and fewer
        // than half of those ranked (walked in the order between their ranked neighbours).
        { "twelve thousand added by another program",
            [&] {
                otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 12000) INSERT INTO Kalvo2 (Name, Firstname, Postalcode, "
                             "City) SELECT 'Bulk' || (i * 7919 % 12000), 'Eva', '10115', "
                             "'Berlin' FROM n");
                m_table.close();
                m_table.open();
            } },
        { "sort keys by other rules",
            [&] {
                m_table.close();
                otherProgram("UPDATE _kalvo_meta SET value = 'other rules' WHERE key = 'collator'");
                m_table.open();
            } },
        { "eleven thousand more between them",
            [&] {
                otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 11000) INSERT INTO Kalvo2 (Name, Firstname, Postalcode, "
                             "City) SELECT 'Bulk' || (i * 104729 % 11000) || 'x', 'Eva', '10115', "
                             "'Berlin' FROM n");
                m_table.close();
                m_table.open();
            } },
        { "ten thousand five hundred among twice as many",
            [&] {
                otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 10500) INSERT INTO Kalvo2 (Name, Firstname, Postalcode, "
                             "City) SELECT 'Bulk' || (i * 7919 % 10500) || 'y', 'Eva', '10115', "
                             "'Berlin' FROM n");
                m_table.close();
                m_table.open();
            } },
    };
    for (const auto &s : steps) {
        s.step();
        const std::vector<std::string> order = tableOrder();
        const std::vector<std::string> found = foundOrder(static_cast<int>(order.size()) + 1);
        const auto differ = std::mismatch(found.begin(), found.end(), order.begin(), order.end());
        EXPECT_EQ(found, order) << s.what << ": " << found.size() << " found, " << order.size()
                                << " in the table, first difference at "
                                << (differ.first - found.begin());
        EXPECT_EQ(foundOrder(3), std::vector<std::string>(order.begin(), order.begin() + 3))
            << s.what;
    }
}

TEST_F(FindTest, FindsWhatAnotherProgramWroteWithTheTableOpen)
{
    addWith("Adler", { { "Address", "Hauptstraße" } });
    addWith("Bauer", {});
    ASSERT_EQ(names("haupt"), Names { "Adler" });
    otherProgram("UPDATE Kalvo2 SET Address = 'Ringstraße' WHERE Name = 'Adler';"
                 "UPDATE Kalvo2 SET City = 'Oslo' WHERE Name = 'Bauer';"
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City, Mobile) VALUES "
                 "('Çelik', 'Ali', '50667', 'Köln', '0170 555');");
    const struct
    {
        const char *text;
        Names found;
    } cases[] = {
        { "haupt", {} },
        { "ringstrasse", { "Adler" } },
        { "oslo", { "Bauer" } },
        { "celik", { "Çelik" } },
        { "170 5", { "Çelik" } },
        { "koln", { "Çelik" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(c.text), c.found) << c.text;
    otherProgram("DELETE FROM Kalvo2 WHERE Name = 'Çelik'");
    EXPECT_EQ(names("celik"), Names {});
    EXPECT_EQ(find("").total, 2);
}

TEST_F(FindTest, FindsChangesOfTheTableItself)
{
    addWith("Adler", { { "Website", "adler.example" } });
    ASSERT_EQ(names("adler.ex"), Names { "Adler" });
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Website").setAsString("www.falke.de");
    m_table.post();
    EXPECT_EQ(names("adler.ex"), Names {});
    EXPECT_EQ(names("falke"), Names { "Adler" });
    m_table.deleteRecord();
    EXPECT_EQ(names("adler"), Names {});
}

// A kept text that cannot be written (another program holds the lock) does not hide changes:
// the records themselves are read instead.
TEST_F(FindTest, ReadsTheRecordsWhenTheKeptTextCannotBeBroughtUpToDate)
{
    addWith("Adler", {});
    addWith("Bauer", {});
    ASSERT_EQ(names("bauer"), Names { "Bauer" });
    otherProgram("UPDATE Kalvo2 SET Name = 'Bäcker' WHERE Name = 'Bauer'");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    DataFile file = m_table.dataFile();
    file.busyTimeoutMs = 50;
    Finder finder(file, address::kIndexNameFirstname);
    EXPECT_FALSE(finder.refresh());
    const FindResult result = finder.find("backer", 200);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(result.total, 1);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].at(1), "Bäcker");
    EXPECT_EQ(names("bauer"), Names {});
}

// A file whose find text is built afresh (all its records stale), stopped before the walk
// through the order got anywhere, as when the program ends meanwhile: a find that cannot write,
// and a keystroke's first matches, read the records the walk has not reached, a find that can
// write finishes the walk, and the records changed meanwhile are found by their new text.
TEST_F(FindTest, AFreshBuildThatStoppedIsReadMeanwhileAndFinishedLater)
{
    otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) SELECT 'Bulk' || i, "
                 "'Eva', '10115', 'Berlin' FROM n");
    m_table.close();
    m_table.open();
    DataFile file = m_table.dataFile();
    file.busyTimeoutMs = 50;
    {
        Finder starter(file, address::kIndexNameFirstname);
        const std::atomic<bool> stop { true };
        starter.refresh(&stop);
    }
    otherProgram("UPDATE Kalvo2 SET Name = 'Zwischendurch' WHERE Name = 'Bulk7'");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(address::kDataFile, &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Finder locked(file, address::kIndexNameFirstname);
    const FindResult meanwhile = locked.find("bulk1199", 200);
    const FindResult changed = locked.find("zwischen", 200);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(meanwhile.total, 11); // Bulk1199 and Bulk11990 to Bulk11999
    EXPECT_EQ(changed.total, 1);
    // A keystroke's first matches leave the rest of the build to the refresher's thread (at
    // millions of records it takes minutes), and read the records the walk has not reached.
    const auto walking = [&] {
        Connection db;
        Database::connect(db, file, Database::Access::Read);
        return findindex::walkPlace(db, file).has_value();
    };
    Finder keystroke(file, address::kIndexNameFirstname);
    const auto firstNames
        = [&](const std::string &text, int limit) { return firstOf(keystroke, text, limit); };
    // The walk has reached nothing: the first are read past its place, in the order, until the
    // limit; all of them when fewer match, and then they are counted.
    EXPECT_EQ(firstNames("bulk1199", 2),
        std::make_pair(Names { "Bulk1199", "Bulk11990" }, Finder::kUncounted));
    EXPECT_EQ(firstNames("bulk100", 3),
        std::make_pair(Names { "Bulk100", "Bulk1000", "Bulk10000" }, Finder::kUncounted));
    EXPECT_EQ(
        firstNames("zwischen", 200), std::make_pair(Names { "Zwischendurch" }, std::int64_t { 1 }));
    EXPECT_TRUE(walking());
    // Brought up to date now: the same, from the kept text.
    EXPECT_EQ(find("bulk1199").total, 11);
    EXPECT_EQ(names("zwischen"), Names { "Zwischendurch" });
    EXPECT_EQ(find("bulk").total, 11999);
    EXPECT_EQ(names("bulk1199", 2), (Names { "Bulk1199", "Bulk11990" }));
    EXPECT_EQ(find("berlin").total, 12000);
    EXPECT_FALSE(walking());
}

// A fresh build stopped after two of its three batches: a keystroke's first matches come from the
// kept text where it holds enough of them, and from the records past the walk's place where it
// does not, each in name order.
TEST_F(FindTest, AKeystrokeWhileTheBuildGoesOnTakesTheKeptTextBeforeItsPlace)
{
    otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) SELECT 'Bulk' || i, "
                 "'Eva', '10115', 'Berlin' FROM n");
    m_table.close();
    m_table.open();
    const DataFile file = m_table.dataFile();
    Connection watch;
    Database::connect(watch, file, Database::Access::Read);
    const auto place = [&] {
        auto stmt = watch.prepare("SELECT value FROM _kalvo_meta WHERE key = 'find-walk'");
        return stmt.step() ? stmt.columnText(0) : std::string();
    };
    {
        // Stopped once the first batch is in: the walk ends the batch it is in, the second.
        std::atomic<bool> stop { false };
        std::atomic<bool> ended { false };
        std::thread builder([&] {
            Finder starter(file, address::kIndexNameFirstname);
            // A batch whose commit meets the watch's read lock gives up at once (a refresh never
            // waits for a lock) and the walk goes on from its place at the next refresh.
            while (!stop && !starter.refresh(&stop)) { }
            ended = true;
        });
        // Bounded, so that a build that ends without a batch fails below instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ended && place().size() <= 1 // "-" before the first batch
            && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        builder.join();
    }
    ASSERT_GT(place().size(), 1u) << "the walk ended or never began";
    Finder keystroke(file, address::kIndexNameFirstname);
    const auto firstNames
        = [&](const std::string &text, int limit) { return firstOf(keystroke, text, limit); };
    // In name order "Bulk1", "Bulk10", "Bulk100", ...: the 20,000 reached end among the "Bulk5"s.
    EXPECT_EQ(firstNames("bulk2", 3),
        std::make_pair(Names { "Bulk2", "Bulk20", "Bulk200" }, Finder::kUncounted));
    EXPECT_EQ(
        firstNames("bulk9999", 200), std::make_pair(Names { "Bulk9999" }, std::int64_t { 1 }));
    EXPECT_EQ(firstNames("bulk2499", 200).first,
        (Names { "Bulk2499", "Bulk24990", "Bulk24991", "Bulk24992", "Bulk24993", "Bulk24994",
            "Bulk24995", "Bulk24996", "Bulk24997", "Bulk24998", "Bulk24999" }));
    const auto nines = firstNames("bulk9", 200);
    EXPECT_EQ(nines.first.size(), 200u);
    EXPECT_EQ(nines.first.front(), "Bulk9");
    EXPECT_TRUE(std::is_sorted(nines.first.begin(), nines.first.end()));
    EXPECT_GT(place().size(), 1u); // a keystroke leaves the build to the refresher
}

// What another program may do to the kept text itself: remove a trigger, drop the table, fill it
// by other rules. The next opening puts it back, and find folds every record anew.
TEST_F(FindTest, KeptTextThatAnotherProgramBrokeIsMended)
{
    addWith("Adler", { { "City", "Köln" } });
    ASSERT_EQ(names("koln"), Names { "Adler" });
    const char *breakages[] = {
        "DROP TRIGGER \"Kalvo2#find~\"",
        "DROP TABLE _kalvo_find",
        "DROP TABLE _kalvo_find_stale",
        "DELETE FROM _kalvo_find; UPDATE _kalvo_meta SET value = 'older rules' WHERE key = "
        "'find-fold'",
    };
    for (const char *breakage : breakages) {
        m_table.close();
        otherProgram(breakage);
        m_table.open();
        otherProgram("UPDATE Kalvo2 SET City = 'Zürich' WHERE Name = 'Adler'");
        EXPECT_EQ(names("zurich"), Names { "Adler" }) << breakage;
        EXPECT_EQ(names("koln"), Names {}) << breakage;
        otherProgram("UPDATE Kalvo2 SET City = 'Köln' WHERE Name = 'Adler'");
        EXPECT_EQ(names("koln"), Names { "Adler" }) << breakage;
    }
}

// A file of the version before the find text: migrated, every record is found.
TEST_F(TempDirTest, FindInAMigratedFileOfTheVersionBeforeFindsEveryRecord)
{
    ASSERT_EQ(mkdir("mvkdata", 0777), 0);
    writeFile(address::kDataFile, readFile(std::string(ENGINE_FIXTURES) + "/version-3/Kalvo2.db"));
    Table table;
    table.setTableName(address::kTableName);
    table.setIndexName(address::kIndexNameFirstname);
    table.open();
    Finder finder(table.dataFile(), address::kIndexNameFirstname);
    EXPECT_EQ(finder.find("", 200).total, 31);
    const FindResult late = finder.find("NACHZUGLER", 200);
    ASSERT_EQ(late.records.size(), 1u);
    EXPECT_EQ(late.records[0].at(0), "33");
    EXPECT_EQ(late.records[0].at(1), "Nachzügler");
}

} // namespace
