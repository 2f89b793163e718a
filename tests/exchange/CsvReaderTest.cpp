/*
 * Feeds CSV text to CsvReader and checks the records and notes it yields. Each record carries
 * values indexed by vcard::kName and the like, a problem text that is empty for a good line, and
 * its place as starting line and record number. readCsv also asserts that bytesRead equals the
 * text size, so every byte is counted, skipped lines included. The cases cover the header that
 * picks separator and columns, quoting, broken and overlong lines, encodings and the notes about
 * columns.
 */
#include "exchange/CsvReader.h"
#include "ReadAll.h"
#include "vcard/FormatError.h"

#include <gtest/gtest.h>

#include <sstream>

using exchange::CsvReader;
using exchangetest::fields;
using exchangetest::fixture;
using vcard::SourceRecord;

namespace {

struct Read
{
    std::vector<SourceRecord> records;
    std::vector<std::string> notes;
};

Read readCsv(const std::string &text)
{
    std::istringstream in(text);
    CsvReader reader(in);
    Read read { exchangetest::readAll(reader), reader.notes() };
    EXPECT_EQ(reader.bytesRead(), text.size());
    return read;
}

// Twelve columns with Nummer first; Nummer fills no field, as the expected values, which start at
// Name, show.
const char *const kExportHeader = "Nummer;Name;First name;Address;House number;Postal code;City;"
                                  "Telephone;Mobile;Fax;Email;Website\r\n";

} // namespace

TEST(CsvReader, TheExportDialogsFile)
{
    const Read read = readCsv(fixture("export-semicolon.csv"));
    EXPECT_TRUE(read.notes.empty());
    ASSERT_EQ(read.records.size(), 3u);
    for (const SourceRecord &r : read.records)
        EXPECT_EQ(r.problem, "");
    EXPECT_EQ(read.records[0].fields,
        fields({ "Adler", "Anton", "Hauptstraße", "12a", "10115", "Berlin", "030 1", "", "",
            "anton@example.de", "" }));
    EXPECT_EQ(read.records[1].fields,
        fields({ "Bauer; Söhne", "Bärbel", "Weg \"Am See\"", "3", "20095", "Hamburg", "", "0171 2",
            "", "", "www.bauer.example" }));
    EXPECT_EQ(read.records[2].fields,
        fields({ "Groß", "Zwei\r\nZeilen", "", "", "80331", "München", "", "", "", "", "" }));
    EXPECT_EQ(read.records[2].place.line, 4u);
    EXPECT_EQ(read.records[2].place.record, 3u);
}

TEST(CsvReader, TheExportWithEverySeparatorItOffers)
{
    // "Other:" takes any one character, also one of several bytes in UTF-8.
    for (const std::string sep : { ";", ",", "|", "\t", "#", "\xC2\xA7", "\xE2\x82\xAC", "x" }) {
        // The header order differs from the field list, so values must land by caption. The quoted
        // first name holds the separator and doubled quotes, and it reads as B, the separator,
        // then "q".
        std::string text
            = "Nummer" + sep + "Name" + sep + "First name" + sep + "City" + sep + "Postal code\r\n";
        text
            += "1" + sep + "Ad" + sep + "\"B" + sep + "\"\"q\"\"\"" + sep + "Ort" + sep + "123\r\n";
        // For x only the header is written out by hand, with Name quoted; the data line is the one
        // built above.
        if (sep == "x")
            text
                = "Nummerx\"Name\"xFirst namexCityxPostal code\r\n1xAdx\"Bx\"\"q\"\"\"xOrtx123\r\n";
        const Read read = readCsv(text);
        ASSERT_EQ(read.records.size(), 1u) << sep;
        EXPECT_EQ(read.records[0].problem, "") << sep;
        EXPECT_EQ(read.records[0].fields,
            fields({ "Ad", "B" + sep + "\"q\"", "", "", "123", "Ort", "", "", "", "", "" }))
            << sep;
    }
    // With '"' as the separator nothing is quoted.
    const Read read = readCsv("Nummer\"Name\"City\r\n1\"Ad\"Ort\r\n");
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].fields[vcard::kName], "Ad");
    EXPECT_EQ(read.records[0].fields[vcard::kCity], "Ort");
}

TEST(CsvReader, GermanSpreadsheetInWindows1252)
{
    const Read read = readCsv(fixture("spreadsheet-de.csv"));
    // An unknown caption gives a note and its column is dropped; the record itself has no problem.
    EXPECT_EQ(read.notes, (std::vector<std::string> { "Column not imported: \"Geburtstag\"" }));
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].fields,
        fields({ "Müller", "Jürgen", "Lindenstraße", "4", "50667", "Köln", "0221 555", "0171 555",
            "", "jm@example.de", "" }));
    // The empty row is no record.
    EXPECT_EQ(read.records[1].place.line, 4u);
    EXPECT_EQ(read.records[1].place.record, 2u);
    EXPECT_EQ(read.records[1].fields,
        fields(
            { "Weiß", "Grete", "Am \"Alten\" Tor", "2", "01067", "Dresden", "", "", "", "", "" }));
}

TEST(CsvReader, EnglishSpreadsheetWithBomAndCommas)
{
    const Read read = readCsv(fixture("spreadsheet-en.csv"));
    // The comma inside the quoted O'Brien, Jr. stays in the value.
    EXPECT_EQ(read.notes, (std::vector<std::string> { "Column not imported: \"Company\"" }));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].fields,
        fields({ "O'Brien, Jr.", "Zoë", "Baker Street", "221b", "12345", "London",
            "+44 20 7946 0000", "", "", "zoe@example.com", "" }));
}

TEST(CsvReader, TabSeparatedText)
{
    const Read read = readCsv(fixture("tabs.txt"));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].fields,
        fields({ "Nagel", "Nina", "", "", "04109", "Leipzig", "", "", "", "",
            "https://nagel.example" }));
}

TEST(CsvReader, EveryCaptionNamesItsField)
{
    const struct
    {
        const char *caption;
        std::size_t field;
    } cases[] = {
        { "Name", vcard::kName },
        { "nachname", vcard::kName },
        { "Last Name", vcard::kName },
        { "Vorname", vcard::kFirstname },
        { "FIRST NAME", vcard::kFirstname },
        { "Straße", vcard::kAddress },
        { "STRAẞE", vcard::kAddress },
        { "Strasse", vcard::kAddress },
        { "Street", vcard::kAddress },
        { "Address", vcard::kAddress },
        { "Hausnummer", vcard::kHousenumber },
        { "House number", vcard::kHousenumber },
        { "PLZ", vcard::kPostalcode },
        { "Postleitzahl", vcard::kPostalcode },
        { "Postal code", vcard::kPostalcode },
        { "zip", vcard::kPostalcode },
        { "Ort", vcard::kCity },
        { "Stadt", vcard::kCity },
        { "City", vcard::kCity },
        { "Telefon", vcard::kTelephone },
        { "Phone", vcard::kTelephone },
        { "Telephone", vcard::kTelephone },
        { "Mobil", vcard::kMobile },
        { "Handy", vcard::kMobile },
        { "Mobile", vcard::kMobile },
        { "FAX", vcard::kFax },
        { "E-Mail", vcard::kEmail },
        { "email", vcard::kEmail },
        { "Website", vcard::kWebsite },
        { "Homepage", vcard::kWebsite },
        { "Web", vcard::kWebsite },
        { " City ", vcard::kCity },
    };
    for (const auto &c : cases) {
        // Each caption is followed by an unknown column, so v must land in exactly the named field
        // and every other field stays empty. The cases show that case, ß written as ss or as
        // capital ẞ, and surrounding spaces are ignored.
        const Read read = readCsv(std::string(c.caption) + ";Unbekannt\r\nv;w\r\n");
        ASSERT_EQ(read.records.size(), 1u) << c.caption;
        for (std::size_t i = 0; i < vcard::kFieldCount; ++i)
            EXPECT_EQ(read.records[0].fields[i], i == c.field ? "v" : "") << c.caption;
    }
}

TEST(CsvReader, SeparatorFromTheHeaderLine)
{
    const struct
    {
        const char *text;
        const char *city;
    } cases[] = {
        { "Name;Ort\r\na,b;c,d\r\n", "c,d" },
        { "Name,Ort\r\na;b,c;d\r\n", "c;d" },
        { "Name\tOrt\r\na;b\tc,d\r\n", "c,d" },
        { "\"Name, Familie\";Ort;PLZ\r\na;c;1\r\n", "c" },
        { "Name;Ort;Bemerkung, lang\r\na;c;x\r\n", "c" },
    };
    // The header's separator holds even where data lines carry others, which then stay in the
    // values. A comma inside a quoted caption or an unknown caption does not make the file
    // comma-separated.
    for (const auto &c : cases) {
        const Read read = readCsv(c.text);
        ASSERT_EQ(read.records.size(), 1u) << c.text;
        EXPECT_EQ(read.records[0].fields[vcard::kCity], c.city) << c.text;
    }
}

TEST(CsvReader, BrokenLinesAreSkippedWithPlaceAndReason)
{
    const Read read = readCsv(std::string(kExportHeader)
        + "1;Gut;Anna;;;1;X;;;;;\r\n"
          "2;\"Zu\"viel;Anna;;;1;X;;;;;\r\n"
          "3;A;B;;;1;X;;;;;;mehr\r\n"
          "4;Kurz;Anna\r\n"
          "5;A;B;;;1;X;;;;;;\r\n"
          "6;\"offen;Anna;;;1;X;;;;;\r\n"
          "7;A;B;;;1;X;;;;;\r\n");
    struct Expected
    {
        std::uint64_t line;
        std::string name;
        std::string problem;
    };
    const std::vector<Expected> expected = {
        { 2, "Gut", "" },
        { 3, "", "text follows the closing quote in column 2" },
        { 4, "", "the line has 13 columns, the header 12" },
        // Missing columns at the end are empty; an empty one more than the header is nothing.
        { 5, "Kurz", "" },
        { 6, "A", "" },
        // The quote is never closed: the rest of the file is its value.
        { 7, "", "a quote in column 2 is never closed" },
    };
    ASSERT_EQ(read.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read.records[i].place.line, expected[i].line) << i;
        EXPECT_EQ(read.records[i].fields[vcard::kName], expected[i].name) << i;
        EXPECT_EQ(read.records[i].problem, expected[i].problem) << i;
    }
}

// The reader keeps its texts from one record to the next: nothing of a record may stay in the
// one after it, whether that is shorter, quoted or broken.
TEST(CsvReader, EachRecordHoldsOnlyItsOwnValues)
{
    const Read read = readCsv(std::string(kExportHeader)
        + "1;Lang;Anna;Weg;1;12345;Ulm;0731;0171;0732;a@b.de;www.a.de\r\n"
          "2;Kurz;Bo\r\n"
          "3;\"Q;u\"\"o\";\"\";\"\";;1;\"X\"\r\n"
          "4;\"Zu\"viel;Anna;Weg;1;12345;Ulm;0731;0171;0732;a@b.de;www.a.de\r\n"
          "5;;Cem\r\n");
    // Records 2, 4 and 5 must show empty fields where the longer record 1 had values. Record 3
    // reads "" as empty and Q;u""o as Q;u"o.
    ASSERT_EQ(read.records.size(), 5u);
    EXPECT_EQ(read.records[0].fields,
        fields({ "Lang", "Anna", "Weg", "1", "12345", "Ulm", "0731", "0171", "0732", "a@b.de",
            "www.a.de" }));
    EXPECT_EQ(read.records[1].fields, fields({ "Kurz", "Bo" }));
    EXPECT_EQ(read.records[2].fields, fields({ "Q;u\"o", "", "", "", "1", "X" }));
    EXPECT_EQ(read.records[3].problem, "text follows the closing quote in column 2");
    EXPECT_EQ(read.records[3].fields, fields({}));
    EXPECT_EQ(read.records[4].problem, "");
    EXPECT_EQ(read.records[4].fields, fields({ "", "Cem" }));
}

TEST(CsvReader, ALineLongerThanALineCanBeIsSkipped)
{
    const std::string huge(vcard::kMaxLine + 1, 'x');
    const Read read = readCsv("Name;Ort\r\n" + huge + ";a\r\nGut;b\r\n\"" + huge + "\r\nx;y\r\n");
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[0].problem, "the line is longer than 1048576 bytes");
    EXPECT_EQ(read.records[1].fields[vcard::kName], "Gut");
    // A quote open that long is taken as broken, and reading goes on at the next line.
    EXPECT_EQ(read.records[2].problem, "the line is longer than 1048576 bytes");
    EXPECT_EQ(read.records[3].place.line, 5u);
    EXPECT_EQ(read.records[3].fields[vcard::kName], "x");
}

TEST(CsvReader, Encodings)
{
    // Without a mark, bytes that are not UTF-8 are Windows-1252, and from then on the whole file.
    Read read = readCsv("Name;Ort\r\nM\xC3\xBCller;a\r\nG\xF6rtz;b\r\n\xC3\xBC;c\r\n");
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].fields[vcard::kName], "Müller");
    EXPECT_EQ(read.records[1].fields[vcard::kName], "Görtz");
    EXPECT_EQ(read.records[2].fields[vcard::kName], "Ã¼");
    // With a byte order mark the file is UTF-8, and a line that is not is broken.
    read = readCsv("\xEF\xBB\xBFName;Ort\r\nG\xF6rtz;b\r\nM\xC3\xBCller;a\r\n");
    // With the mark, the invalid line becomes a record with a problem instead of switching the
    // encoding, and the valid line after it still reads.
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].problem, "column 1 is not valid UTF-8");
    EXPECT_EQ(read.records[1].fields[vcard::kName], "Müller");
    // A header in Windows-1252.
    read = readCsv("Stra\xDF"
                   "e;Ort\r\nWeg;b\r\n");
    // The caption is split into two literals because \xDF followed by e would be read as one
    // longer hex escape; in Windows-1252 it reads as Straße and so names Address.
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].fields[vcard::kAddress], "Weg");
}

TEST(CsvReader, NotesNameUnknownAndRepeatedColumnsAndMissingRequiredOnes)
{
    const Read read = readCsv("Nummer;Name;Firma;Telefon;Phone;Notiz\r\n");
    // Phone is not imported because Telefon already took that field. Unknown and repeated columns
    // share one note in header order, each missing required field gets its own note, and Nummer is
    // in neither.
    EXPECT_EQ(read.notes,
        (std::vector<std::string> { "Columns not imported: \"Firma\", \"Phone\", \"Notiz\"",
            "No column for First name", "No column for Postal code", "No column for City" }));
    EXPECT_TRUE(read.records.empty());
}

TEST(CsvReader, AFileWithoutAHeaderThatNamesAFieldIsRefused)
{
    // No text here has a caption that names a field (blank, data without a header, only Nummer or
    // unknown captions, an unclosed quote). The constructor itself throws, so the header is read
    // at construction.
    for (const char *text :
        { "", "\r\n", "1;Adler;Anton\r\n", "Nummer;Firma\r\n", "\"Name;Ort\r\n", "Nummer\r\n" }) {
        std::istringstream in(text);
        EXPECT_THROW(CsvReader reader(in), vcard::FormatError) << text;
    }
}
