/*
 * Runs VCardReader over fixture files and small built-in cards, and for each record checks the
 * mapped fields, the place (the line where the card begins and its ordinal) and the problem text
 * that marks a skipped card. Every input goes through readCards, which also demands that the
 * reader consume every byte. oneCard narrows that to a single card that must read without a
 * problem, and card wraps property lines in a version 3.0 frame. Cases cover the 2.1, 3.0 and 4.0
 * forms, folding, parameters, preference, encodings, character sets, escapes, name and street
 * splitting, and the line length limit.
 */
#include "vcard/VCardReader.h"
#include "ReadAll.h"

#include <gtest/gtest.h>

#include <sstream>

using exchangetest::fields;
using exchangetest::fixture;
using vcard::SourceRecord;
using vcard::VCardReader;

namespace {

// Reads all records through readAll, then expects bytesRead to equal the text's length, so junk
// after the last card and passed-over values must still be consumed to the end.
std::vector<SourceRecord> readCards(const std::string &text)
{
    std::istringstream in(text);
    VCardReader reader(in);
    auto records = exchangetest::readAll(reader);
    EXPECT_EQ(reader.bytesRead(), text.size());
    return records;
}

// The fields of the one card in text, which must be readable.
vcard::Fields oneCard(const std::string &text)
{
    const auto records = readCards(text);
    EXPECT_EQ(records.size(), 1u) << text;
    // The count failure is already recorded above; default fields are returned so the caller's own
    // comparisons still run.
    if (records.size() != 1)
        return {};
    // An empty problem means the card was read, not skipped.
    EXPECT_EQ(records[0].problem, "") << text;
    return records[0].fields;
}

std::string card(const std::string &body)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n";
}

} // namespace

TEST(VCardReader, PhoneExportInVersion21)
{
    const auto records = readCards(fixture("phone-2.1.vcf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].problem, "");
    EXPECT_EQ(records[0].fields,
        fields({ "Müller", "Jürgen", "Große Straße", "12a", "10115", "Berlin", "030 123456",
            "+49 171 1234567", "030 654321", "j.mueller@example.org", "" }));
    // place.line is the input line on which the card's BEGIN stands.
    EXPECT_EQ(records[0].place.line, 1u);
    EXPECT_EQ(records[1].problem, "");
    // The preferred telephone and address, the latter in ISO-8859-1.
    EXPECT_EQ(records[1].fields,
        fields({ "Schmidt", "Anna", "Ringstraße", "114-116", "50668", "Köln", "0221 987654", "", "",
            "", "" }));
    EXPECT_EQ(records[1].place.line, 17u);
    // place.record counts cards from 1 in file order.
    EXPECT_EQ(records[1].place.record, 2u);
}

TEST(VCardReader, MailProgramExportInVersion30)
{
    const auto records = readCards(fixture("mail-3.0.vcf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].problem, "");
    EXPECT_EQ(records[0].fields,
        fields({ "Öztürk", "Ayşe", "Hauptstraße", "5", "20095", "Hamburg", "040 5550199",
            "+49 160 5550100", "040 5550198", "ayse.oeztuerk@beispiel.example",
            "https://beispiel.example/team/ayse-oeztuerk-und-ihre-kolleginnen-aus-dem-"
            "einkauf" }));
    // Escaped separators are text; a street without a number at its end keeps all its words.
    EXPECT_EQ(records[1].fields,
        fields({ "Weiß, Sohn", "Hans;Peter", "Straße des 17. Juni", "", "10623", "Berlin", "", "",
            "", "", "" }));
}

TEST(VCardReader, ServerExportInVersion40)
{
    const auto records = readCards(fixture("server-4.0.vcf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].problem, "");
    EXPECT_EQ(records[0].fields,
        fields({ "Becker", "Lena", "Lindenweg", "3", "80331", "München", "+49-89-5550100",
            "+49-151-5550177", "+49-89-5550101", "lena@home.example", "https://becker.example/" }));
    // Without N the formatted name gives both: its last word is the family name.
    EXPECT_EQ(records[1].fields,
        fields({ "Braun", "Karl Otto", "", "", "", "", "", "", "", "karl@braun.example", "" }));
}

TEST(VCardReader, WindowsCodePageNamedOrNot)
{
    const auto records = readCards(fixture("windows-2.1.vcf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fields,
        fields(
            { "Krämer", "Björn", "Gartenstraße", "7", "90402", "Nürnberg", "", "", "", "", "" }));
    EXPECT_EQ(records[1].fields,
        fields({ "Görtz", "Jörg", "", "", "90762", "Fürth", "0911 5550€", "", "", "", "" }));
}

// A broken card still yields a record with its start line and reason, and the count goes on past
// it, so record i+1 is always the i-th card in the file whether it was read or skipped.
TEST(VCardReader, BrokenCardsAreSkippedWithPlaceAndReason)
{
    const auto records = readCards(fixture("broken.vcf"));
    struct Expected
    {
        std::uint64_t line;
        std::string name;
        std::string problem;
    };
    const std::vector<Expected> expected = {
        { 1, "Adler", "" },
        { 6, "", "the card has no END:VCARD" },
        { 9, "", "line 12 is not a property" },
        { 14, "", "vCard version 5.0 is not supported" },
        { 18, "", "the character set SHIFT_JIS of N is not supported (line 20)" },
        { 22, "Zeppelin", "" },
        { 27, "", "the card has no END:VCARD" },
    };
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].place.line, expected[i].line) << i;
        EXPECT_EQ(records[i].place.record, i + 1) << i;
        EXPECT_EQ(records[i].fields[vcard::kName], expected[i].name) << i;
        EXPECT_EQ(records[i].problem, expected[i].problem) << i;
    }
    // The readable first card also has its house number split off the street.
    EXPECT_EQ(records[0].fields[vcard::kHousenumber], "1");
}

// Unfolding removes the line break together with exactly one following space or tab, and it
// happens before the property line is parsed. A fold may therefore fall inside the property name,
// inside a parameter value, or between the bytes of one character.
TEST(VCardReader, FoldedLinesWithCrLfOrLfAndSpaceOrTab)
{
    const struct
    {
        const char *text;
        const char *name;
    } cases[] = {
        { "BEGIN:VCARD\r\nN:Lan\r\n ge;Udo\r\nEND:VCARD\r\n", "Lange" },
        { "BEGIN:VCARD\nN:Lan\n\tge;Udo\nEND:VCARD\n", "Lange" },
        // Folded inside the property's name and before the colon.
        { "BEGIN:VCARD\r\nN\r\n :Lange;Udo\r\nEND:VCARD\r\n", "Lange" },
        { "BEGIN:VCARD\r\nN;CHARSET=UTF-\r\n 8:Lange;Udo\r\nEND:VCARD\r\n", "Lange" },
        // Folded inside a UTF-8 sequence (some writers count characters as bytes).
        { "BEGIN:VCARD\r\nN:M\xC3\r\n \xBCller;Udo\r\nEND:VCARD\r\n", "Müller" },
        // Only one blank is the fold; a second one is text.
        { "BEGIN:VCARD\r\nN:Lange\r\n  Wolf;Udo\r\nEND:VCARD\r\n", "Lange Wolf" },
        // An old Macintosh file ends lines with CR alone.
        { "BEGIN:VCARD\rN:Lan\r ge;Udo\rEND:VCARD\r", "Lange" },
    };
    // Every case holds exactly one card, and oneCard fails the test on any other count.
    for (const auto &c : cases)
        EXPECT_EQ(oneCard(c.text)[vcard::kName], c.name) << c.text;
}

// Each line is put alone into a card and every other field must stay empty, so each case also
// proves that the value lands in no second field. TYPE values may be comma lists, repeated,
// quoted, bare 2.1 words or in any case. A group prefix such as item7. is ignored, and a pager
// number, which has no field of its own, goes to the plain telephone.
TEST(VCardReader, ParameterForms)
{
    const struct
    {
        const char *line;
        std::size_t field;
    } cases[] = {
        { "TEL;TYPE=cell,voice:1", vcard::kMobile },
        { "TEL;TYPE=cell;TYPE=voice:1", vcard::kMobile },
        { "TEL;TYPE=\"voice,cell\":1", vcard::kMobile },
        { "TEL;CELL:1", vcard::kMobile },
        { "tel;type=CELL:1", vcard::kMobile },
        { "item7.TEL;TYPE=CELL:1", vcard::kMobile },
        { "TEL;FAX;WORK:1", vcard::kFax },
        { "TEL;TYPE=fax:1", vcard::kFax },
        { "TEL;TYPE=pager:1", vcard::kTelephone },
        { "TEL:1", vcard::kTelephone },
        { "TEL;VALUE=uri;TYPE=cell:tel:1", vcard::kMobile },
        { "EMAIL;TYPE=internet,pref:1", vcard::kEmail },
        { "item1.URL:1", vcard::kWebsite },
    };
    for (const auto &c : cases) {
        // The line gets its own CR LF because card expects complete lines.
        const vcard::Fields f = oneCard(card(std::string(c.line) + "\r\n"));
        for (std::size_t i = 0; i < vcard::kFieldCount; ++i)
            EXPECT_EQ(f[i], i == c.field ? "1" : "") << c.line << " field " << i;
    }
}

// Of several TEL values one is kept. With no marks the first wins. A pref type or a bare PREF
// beats an unmarked value, and among equals the earlier one stays. PREF numbers rank low before
// high, so PREF=2 beats PREF=3.
TEST(VCardReader, PreferredValuesComeFirst)
{
    const struct
    {
        const char *lines;
        const char *telephone;
    } cases[] = {
        { "TEL:1\r\nTEL:2\r\n", "1" },
        { "TEL:1\r\nTEL;TYPE=pref:2\r\n", "2" },
        { "TEL:1\r\nTEL;PREF:2\r\nTEL;PREF:3\r\n", "2" },
        { "TEL;PREF=3:1\r\nTEL;PREF=2:2\r\nTEL:3\r\n", "2" },
        { "TEL;TYPE=home;PREF=1;VALUE=uri:tel:%2B49%2030\r\n", "+49 30" },
        // Only a value of the type uri is an address: text is as written.
        { "TEL:tel:%2B49\r\n", "tel:%2B49" },
        { "TEL;VALUE=uri:tel:%2B49%89\r\n", "%2B49%89" },
    };
    // With VALUE=uri the tel: scheme is dropped and percent escapes are decoded, giving "+49 30"
    // in the fifth case. The last case expects the escapes left as written, with only the scheme
    // removed.
    for (const auto &c : cases)
        EXPECT_EQ(oneCard(card(c.lines))[vcard::kTelephone], c.telephone) << c.lines;
}

// The second case splits an encoded value with a soft break, a trailing = before CR LF, whose
// continuation line starts without a blank. The halves are joined before the bytes are read in the
// named character set. With no CHARSET the bytes are read as UTF-8, as the first case expects.
TEST(VCardReader, QuotedPrintable)
{
    const struct
    {
        const char *line;
        const char *name;
    } cases[] = {
        { "N;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Udo", "Müller" },
        { "N;QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=\r\n=BCller;Udo", "Müller" },
        { "N;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:M=FCller;Udo", "Müller" },
        { "N;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:=80uro;Udo", "€uro" },
        // "=" that starts no escape is kept.
        { "N;ENCODING=QUOTED-PRINTABLE:A=ZB=4;Udo", "A=ZB=4" },
        { "N;ENCODING=QUOTED-PRINTABLE:Lange=3B;Udo", "Lange" },
    };
    // "Udo=" followed by END: joining END:VCARD to the value would leave the card without an end
    // and turn it into a problem.
    for (const auto &c : cases)
        EXPECT_EQ(oneCard(card(std::string(c.line) + "\r\n"))[vcard::kName], c.name) << c.line;
    // A soft break right before the end of the card does not swallow the end.
    EXPECT_EQ(
        oneCard(
            "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:Lange;Udo=\r\nEND:VCARD\r\n")[vcard::kName],
        "Lange");
}

// FN fills the names only when N is missing or every N component is empty. Its words, with surplus
// blanks dropped, give the last word as the family name and the rest as the first name. When N
// names only the family, the first name stays empty even though FN has one.
TEST(VCardReader, NameFromFormattedNameWhenNIsMissingOrEmpty)
{
    const struct
    {
        const char *lines;
        const char *name;
        const char *firstname;
    } cases[] = {
        { "FN:Anna Maria Roth\r\n", "Roth", "Anna Maria" },
        { "N:;;;;\r\nFN:Anna Roth\r\n", "Roth", "Anna" },
        { "FN:Roth\r\n", "Roth", "" },
        { "N:Roth;;;;\r\nFN:Anna Roth\r\n", "Roth", "" },
        { "FN:  Anna   Roth \r\n", "Roth", "Anna" },
    };
    for (const auto &c : cases) {
        const vcard::Fields f = oneCard(card(c.lines));
        EXPECT_EQ(f[vcard::kName], c.name) << c.lines;
        EXPECT_EQ(f[vcard::kFirstname], c.firstname) << c.lines;
    }
}

// A trailing word that starts with a digit, such as 12a or 114-116, becomes the house number.
// "Straße des 17. Juni 5" splits only at its final 5. A lone "12" leaves the street empty, and a
// street of two lines is kept whole.
TEST(VCardReader, StreetAndHouseNumber)
{
    const struct
    {
        const char *street;
        const char *address;
        const char *house;
    } cases[] = {
        { "Hauptstraße 12", "Hauptstraße", "12" },
        { "Hauptstraße 12a", "Hauptstraße", "12a" },
        { "Ringstraße 114-116", "Ringstraße", "114-116" },
        { "Straße des 17. Juni", "Straße des 17. Juni", "" },
        { "Straße des 17. Juni 5", "Straße des 17. Juni", "5" },
        { "12", "", "12" },
        { "Marktplatz", "Marktplatz", "" },
        { "Hof 3\\nHinterhaus", "Hof 3\nHinterhaus", "" },
        { "", "", "" },
    };
    for (const auto &c : cases) {
        const vcard::Fields f
            = oneCard(card(std::string("ADR:;;") + c.street + ";Ulm;;89073;\r\n"));
        EXPECT_EQ(f[vcard::kAddress], c.address) << c.street;
        EXPECT_EQ(f[vcard::kHousenumber], c.house) << c.street;
        EXPECT_EQ(f[vcard::kCity], "Ulm");
        EXPECT_EQ(f[vcard::kPostalcode], "89073");
    }
}

TEST(VCardReader, PassesOverWhatItDoesNotMap)
{
    // A photo of many folded lines, a 2.1 photo without indentation, an agent's own card.
    std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
    // 2000 folded pieces of 74 bytes unfold into one value of 148004 bytes with the last "AA==".
    for (int i = 0; i < 2000; ++i)
        photo += std::string(74, 'A') + "\r\n ";
    photo += "AA==\r\n";
    const std::string text = "junk before\r\n" + card(photo + "X-CUSTOM;X-P=1:x\r\nN:Lang;Udo\r\n")
        + "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kurz;Eva\r\nPHOTO;BASE64:\r\nAAAA\r\nBBBB\r\n\r\n"
          "AGENT:\r\nBEGIN:VCARD\r\nN:Agent;Otto\r\nEND:VCARD\r\nTEL:5\r\nEND:VCARD\r\n"
          "trailing junk\r\n";
    const auto records = readCards(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].problem, "");
    EXPECT_EQ(records[0].fields[vcard::kName], "Lang");
    EXPECT_EQ(records[0].place.line, 2u);
    EXPECT_EQ(records[1].problem, "");
    EXPECT_EQ(records[1].fields[vcard::kName], "Kurz");
    EXPECT_EQ(records[1].fields[vcard::kTelephone], "5");
}

TEST(VCardReader, AValueLongerThanALineCanBeIsABrokenCardAPhotoIsNot)
{
    const std::string huge(vcard::kMaxLine + 10, 'x');
    auto records = readCards(card("N:" + huge + ";Udo\r\n") + card("N:Gut;Udo\r\n"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].problem, "line 3 is longer than 1048576 bytes");
    EXPECT_EQ(records[1].problem, "");
    // The same length in PHOTO, which maps to no field, is passed over without a problem.
    records = readCards(card("PHOTO:" + huge + "\r\nN:Gut;Udo\r\n"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].problem, "");
    EXPECT_EQ(records[0].fields[vcard::kName], "Gut");
}

// A value that cannot be decoded spoils its whole card. The message names the property, what
// failed (UTF-8, BASE64 or the character set) and the input line.
TEST(VCardReader, UndecodableValues)
{
    const struct
    {
        const char *line;
        const char *problem;
    } cases[] = {
        { "N;CHARSET=UTF-8:M\xFCller;Udo", "the text of N is not valid UTF-8 (line 3)" },
        { "N;ENCODING=b:!!!", "the BASE64 value of N cannot be read (line 3)" },
        { "EMAIL;CHARSET=KOI8-R:x", "the character set KOI8-R of EMAIL is not supported (line 3)" },
    };
    for (const auto &c : cases) {
        const auto records = readCards(card(std::string(c.line) + "\r\n"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].problem, c.problem) << c.line;
    }
    // BASE64 text that can be read is read.
    EXPECT_EQ(oneCard(card("N;ENCODING=b:TcO8bGxlcjtVZG8=\r\n"))[vcard::kName], "Müller");
}

TEST(VCardReader, EscapesInTextValues)
{
    // Backslash, semicolon, comma and n escapes are decoded alike in N, EMAIL and ADR, while an
    // unknown escape such as \x keeps its backslash.
    const vcard::Fields f = oneCard(
        card("N:a\\\\b\\;c\\,d\\ne\\xf;g\r\nEMAIL:x\\,y\\;z\r\nADR:;;s\\;t 1;C\\,D;;1\\;2;\r\n"));
    EXPECT_EQ(f[vcard::kName], "a\\b;c,d\ne\\xf");
    EXPECT_EQ(f[vcard::kFirstname], "g");
    EXPECT_EQ(f[vcard::kEmail], "x,y;z");
    // The escaped semicolon is street text; the "1" after the blank is split off as a house
    // number, not kept in the address.
    EXPECT_EQ(f[vcard::kAddress], "s;t");
    EXPECT_EQ(f[vcard::kCity], "C,D");
    EXPECT_EQ(f[vcard::kPostalcode], "1;2");
}

TEST(VCardReader, EmptyInputAndEmptyCards)
{
    // Blank lines outside any card make no record.
    EXPECT_TRUE(readCards("").empty());
    EXPECT_TRUE(readCards("\r\n\r\n").empty());
    const auto records = readCards("BEGIN:VCARD\r\nEND:VCARD\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].problem, "");
    // A card without properties is still a valid record whose fields are all empty.
    EXPECT_EQ(records[0].fields, vcard::Fields {});
}

// A PREF that overflows, is not a number or is 0 is not rejected. Given the test's name, it is
// ranked as least preferred, so a plain TEL or PREF=100 does not displace an earlier value, while
// PREF=99 does.
TEST(VCardReader, PrefNumbersOutOfRangeCountAsLeastPreferred)
{
    const struct
    {
        const char *lines;
        const char *telephone;
    } cases[] = {
        { "TEL;PREF=99999999999999999999:1\r\nTEL;PREF=100:2\r\n", "1" },
        { "TEL;PREF=x:1\r\nTEL;PREF=99:2\r\n", "2" },
        { "TEL;PREF=0:1\r\nTEL:2\r\n", "1" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(oneCard(card(c.lines))[vcard::kTelephone], c.telephone) << c.lines;
}
