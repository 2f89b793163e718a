// The export pipeline alone, on a real table and without any window: the bytes it writes for
// the options it is given, where it leaves the table, and what a failing sink stops.

#include "exchange/DelimitedExport.h"
#include "TableFixture.h"
#include "datafile/AddressTable.h"
#include "datafile/Errors.h"
#include "exchange/LineBuckets.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using exchange::ExportOptions;
using exchange::kAddressColumns;

namespace {

class StringSink : public exchange::ByteSink
{
public:
    void write(const char *data, std::size_t size) override
    {
        if (failAfter >= 0 && writes++ == failAfter)
            throw std::runtime_error("the sink is full");
        bytes.append(data, size);
    }
    std::string bytes;
    int failAfter = -1; // the number of writes that succeed, -1: all of them
    int writes = 0;
};

ExportOptions allColumns(std::string separator = ";")
{
    ExportOptions options;
    options.columns.assign(kAddressColumns.begin(), kAddressColumns.end());
    options.separator = std::move(separator);
    return options;
}

class DelimitedExportTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        // Stored out of name order; two share a name, so the first name decides.
        add("Zander", "Zoe", "Hamburg", "20095");
        add("Müller", "Anna", "München", "80331");
        add("Adler", "Peter", "Berlin", "10115");
        add("Müller", "Achim", "Köln", "50667");
        // One record with every field, one of them holding the separator.
        m_table.first();
        m_table.edit();
        m_table.fieldByName("Address").setAsString("Am Markt; Hof");
        m_table.fieldByName("Housenumber").setAsString("1");
        m_table.fieldByName("Telephone").setAsString("030 1");
        m_table.fieldByName("Mobile").setAsString("0151 2");
        m_table.fieldByName("Fax").setAsString("030 3");
        m_table.fieldByName("E-Mail").setAsString("p@adler.de");
        m_table.fieldByName("Website").setAsString("www.adler.de");
        m_table.post();
        m_table.next(); // somewhere in the middle, as a user would have left it
    }

    std::string exportWith(const ExportOptions &options, int *written = nullptr)
    {
        StringSink sink;
        const int lines = exchange::exportRecords(m_table, options, sink);
        if (written)
            *written = lines;
        return sink.bytes;
    }
};

TEST_F(DelimitedExportTest, AllColumnsInIndexOrderWithARunningNumber)
{
    int written = -1;
    EXPECT_EQ(exportWith(allColumns(), &written),
        "Nummer;Name;First name;Address;House number;Postal code;City;Telephone;Mobile;Fax;"
        "Email;Website\r\n"
        "1;Adler;Peter;\"Am Markt; Hof\";1;10115;Berlin;030 1;0151 2;030 3;p@adler.de;"
        "www.adler.de\r\n"
        "2;Müller;Achim;;;50667;Köln;;;;;\r\n"
        "3;Müller;Anna;;;80331;München;;;;;\r\n"
        "4;Zander;Zoe;;;20095;Hamburg;;;;;\r\n");
    EXPECT_EQ(written, 4);
    // On the last record, in browse state, as after an export in the window.
    EXPECT_EQ(m_table.state(), store::TableState::Browse);
    EXPECT_EQ(m_table.currentRow(), 3);
    EXPECT_EQ(current("Name"), "Zander");
}

TEST_F(DelimitedExportTest, ChosenColumnsAndSeparators)
{
    struct Case
    {
        std::vector<int> columns;
        std::string separator;
        std::string file;
    };
    const Case cases[] = {
        { { 0, 5 }, ",",
            "Nummer,Name,City\r\n1,Adler,Berlin\r\n2,Müller,Köln\r\n3,Müller,München\r\n"
            "4,Zander,Hamburg\r\n" },
        { { 5 }, "", "NummerCity\r\n1Berlin\r\n2Köln\r\n3München\r\n4Hamburg\r\n" },
        { { 1, 8 }, "§",
            "Nummer§First name§Fax\r\n1§Peter§030 3\r\n2§Achim§\r\n3§Anna§\r\n4§Zoe§\r\n" },
        { {}, ";", "Nummer\r\n1;\r\n2;\r\n3;\r\n4;\r\n" },
    };
    for (const Case &c : cases) {
        ExportOptions options;
        options.separator = c.separator;
        for (int i : c.columns)
            options.columns.push_back(kAddressColumns[static_cast<size_t>(i)]);
        EXPECT_EQ(exportWith(options), c.file) << "separator '" << c.separator << "'";
    }
}

TEST_F(DelimitedExportTest, EmptyTableGivesTheHeaderAlone)
{
    while (!m_table.isEmpty())
        m_table.deleteRecord();
    int written = -1;
    ExportOptions options;
    options.columns = { kAddressColumns[0] };
    EXPECT_EQ(exportWith(options, &written), "Nummer;Name\r\n");
    EXPECT_EQ(written, 0);
}

// The window's export keeps its memory bounded: it copies pages into SQLite's cache instead of
// mapping the data file, whose every page read would stay resident until the export ends. The
// command line, which ends with the export, maps it.
TEST_F(DelimitedExportTest, OnlyTheCommandLineMapsTheDataFile)
{
    class MapWatcher : public exchange::ByteSink
    {
    public:
        explicit MapWatcher(std::string file) : m_file(std::move(file)) { }
        void write(const char *, std::size_t) override
        {
            std::ifstream maps("/proc/self/maps");
            for (std::string line; std::getline(maps, line);)
                if (line.size() >= m_file.size()
                    && line.compare(line.size() - m_file.size(), m_file.size(), m_file) == 0)
                    mapped = true;
        }
        bool mapped = false;

    private:
        std::string m_file;
    };
    const std::string file = std::filesystem::canonical(m_table.openedFilePath()).string();
    for (const bool mapFile : { false, true }) {
        ExportOptions options = allColumns();
        options.mapFile = mapFile;
        MapWatcher watcher(file);
        exchange::exportRecords(m_table, options, watcher);
        EXPECT_EQ(watcher.mapped, mapFile) << "mapFile " << mapFile;
    }
}

// Records enough for several readers, stored by another program out of name order, some with a
// value that needs quotes: the export read on threads of their own writes the bytes of the one
// that reads on its own, in the selected order.
TEST_F(DelimitedExportTest, ReadersOnThreadsOfTheirOwnWriteTheSameBytes)
{
    otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70000) "
                 "INSERT INTO Kalvo2(Name, Firstname, Postalcode, City, Address) "
                 "SELECT 'N' || ((i * 7919) % 70001), 'Vor' || (i % 13), '1', 'Köln', "
                 "CASE WHEN i % 997 = 0 THEN 'Hof; \"alt\"' ELSE 'Straße ' || i END FROM n");
    // Opened again, the table makes the sort keys that the other program left empty.
    m_table.close();
    m_table.open();
    const ExportOptions alone = allColumns();
    const std::string expected = exportWith(alone);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 1 + 4 + 70000);
    EXPECT_NE(expected.find("\"Hof; \"\"alt\"\"\""), std::string::npos);
    for (const int readers : { 2, 4 }) {
        // The lines through the scratch file, and kept in memory as the command line keeps them.
        for (const std::size_t inMemory :
            { std::size_t { 0 }, exchange::LineBuckets::kKeptInMemory }) {
            ExportOptions options = allColumns();
            options.readers = readers;
            options.linesInMemory = inMemory;
            int written = 0;
            EXPECT_EQ(exportWith(options, &written), expected)
                << readers << " readers, " << inMemory << " bytes in memory";
            EXPECT_EQ(written, 70004);
        }
    }
}

TEST_F(DelimitedExportTest, AFailingSinkStopsTheExport)
{
    StringSink sink;
    sink.failAfter = 1; // the header goes out, the lines do not
    EXPECT_THROW(exchange::exportRecords(m_table, allColumns(), sink), std::runtime_error);
    EXPECT_EQ(sink.bytes.find("\r\n") + 2, sink.bytes.size());
    EXPECT_EQ(m_table.state(), store::TableState::Browse);
}

TEST_F(DelimitedExportTest, AnUnknownFieldIsRefusedBeforeAnythingIsWritten)
{
    StringSink sink;
    ExportOptions options;
    options.columns = { { "Geburtstag", "Birthday" } };
    EXPECT_THROW(exchange::exportRecords(m_table, options, sink), store::DatabaseError);
    EXPECT_EQ(sink.bytes, "");
}

// The bytes of many records go out in few writes: each one the record that filled a piece, the
// last one the rest; none lost, none out of order.
TEST(PieceWriterTest, HandsOverFullPiecesThenTheRest)
{
    struct PieceSink : exchange::ByteSink
    {
        void write(const char *data, std::size_t size) override { pieces.emplace_back(data, size); }
        std::vector<std::string> pieces;
    };
    const std::size_t pieceSize = exchange::PieceWriter::kPieceSize;
    const std::size_t longestRecord = 1000;
    PieceSink sink;
    exchange::PieceWriter writer(sink);
    std::string expected;
    for (int i = 0; expected.size() < 3 * pieceSize + 12345; ++i) {
        const std::string record = std::to_string(i) + std::string(i % 990, 'x') + "\r\n";
        writer.piece().append(record);
        writer.recordDone();
        expected += record;
    }
    writer.finish();

    ASSERT_GE(sink.pieces.size(), 4u);
    std::string written;
    for (std::size_t i = 0; i < sink.pieces.size(); ++i) {
        const std::size_t size = sink.pieces[i].size();
        if (i + 1 < sink.pieces.size()) {
            EXPECT_GE(size, pieceSize) << "piece " << i;
        }
        EXPECT_LT(size, pieceSize + longestRecord) << "piece " << i;
        written += sink.pieces[i];
    }
    EXPECT_LT(sink.pieces.back().size(), pieceSize);
    EXPECT_TRUE(written == expected) << "the bytes differ from the records";
}

} // namespace
