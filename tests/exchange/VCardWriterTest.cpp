/*
 * Checks that VCardWriter turns one record's fields into a version 3.0 card with CR LF line ends.
 * It covers the order of properties, escapes, which empty fields drop a property, folding at 75
 * bytes on character boundaries, and a UID derived from the table name and record number. It also
 * tests the SHA-1 helper against known digests and reads the writer's output back through
 * VCardReader to the same fields. cardOf writes a single card with a fixed number and table;
 * linesOf splits the text and checks that every line ends in CR LF.
 */
#include "vcard/VCardWriter.h"
#include "ReadAll.h"
#include "vcard/Sha1.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

using exchangetest::fields;
using vcard::VCardWriter;

namespace {

std::string cardOf(
    const vcard::Fields &f, std::int64_t number = 7, const std::string &table = "t-1")
{
    std::string out;
    // append adds to out, so one string can collect several cards, as ReadsBackUnchanged does.
    VCardWriter(table).append(out, number, f);
    return out;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Text after the last CR LF, or a bare LF, leaves start short of the end.
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

} // namespace

TEST(VCardWriter, ACardWithEveryField)
{
    const VCardWriter writer("t-1");
    const std::string text = cardOf(fields({ "Müller", "Jürgen", "Hauptstraße", "12a", "10115",
        "Berlin", "030 1", "0171 2", "030 3", "jm@example.de", "https://m.example" }));
    EXPECT_EQ(text,
        "BEGIN:VCARD\r\n"
        "VERSION:3.0\r\n"
        "UID:"
            + writer.uid(7)
            + "\r\n"
              "N:Müller;Jürgen;;;\r\n"
              "FN:Jürgen Müller\r\n"
              "ADR;TYPE=home:;;Hauptstraße 12a;Berlin;;10115;\r\n"
              "TEL;TYPE=voice:030 1\r\n"
              "TEL;TYPE=cell:0171 2\r\n"
              "TEL;TYPE=fax:030 3\r\n"
              "EMAIL;TYPE=internet:jm@example.de\r\n"
              "URL:https://m.example\r\n"
              "END:VCARD\r\n");
}

TEST(VCardWriter, EmptyFieldsGiveNoProperty)
{
    // With only street and house empty, ADR still carries the city and postal code. Its index 5
    // follows BEGIN, VERSION, UID, N and FN.
    EXPECT_EQ(linesOf(cardOf(fields({ "Roth", "Eva", "", "", "1", "Ulm" }))),
        (std::vector<std::string> { "BEGIN:VCARD", "VERSION:3.0",
            "UID:" + VCardWriter("t-1").uid(7), "N:Roth;Eva;;;", "FN:Eva Roth",
            "ADR;TYPE=home:;;;Ulm;;1;", "END:VCARD" }));
    EXPECT_EQ(
        linesOf(cardOf(fields({ "Roth", "", "Weg", "", "", "" })))[5], "ADR;TYPE=home:;;Weg;;;;");
    EXPECT_EQ(linesOf(cardOf(fields({ "Roth", "", "", "9", "", "" })))[5], "ADR;TYPE=home:;;9;;;;");
    EXPECT_EQ(linesOf(cardOf(fields({ "Roth" })))[4], "FN:Roth");
    // A name alone gives six lines: no ADR and no contact properties.
    EXPECT_EQ(linesOf(cardOf(fields({ "Roth" }))).size(), 6u);
}

TEST(VCardWriter, Escapes)
{
    const auto lines = linesOf(
        cardOf(fields({ "a\\b;c,d", "x\ny\r\nz\rw", "", "", "1", "C", "", "", "", "e;f,g" })));
    // CR LF, lone CR and lone LF all become the \n escape. FN repeats the same escaped parts,
    // first name first.
    EXPECT_EQ(lines[3], "N:a\\\\b\\;c\\,d;x\\ny\\nz\\nw;;;");
    EXPECT_EQ(lines[4], "FN:x\\ny\\nz\\nw a\\\\b\\;c\\,d");
    EXPECT_EQ(lines[6], "EMAIL;TYPE=internet:e\\;f\\,g");
}

TEST(VCardWriter, FoldsAt75BytesWithoutSplittingACharacter)
{
    // Values of every length around the limit, of one-, two-, three- and four-byte characters.
    for (const std::string unit : { "a", "ä", "€", "\xF0\x9F\x98\x80" }) {
        // Counts 1 to 199 cover values that end just before, at and past each 75-byte boundary for
        // every character width.
        for (int count = 1; count < 200; ++count) {
            std::string value;
            for (int i = 0; i < count; ++i)
                value += unit;
            const std::string text
                = cardOf(fields({ "N", "F", "", "", "1", "C", "", "", "", "", value }));
            std::string unfolded;
            for (const std::string &line : linesOf(text)) {
                ASSERT_LE(line.size(), 75u) << unit << count;
                if (line[0] == ' ') {
                    // A continuation starts with a whole character.
                    ASSERT_GT(line.size(), 1u);
                    // Masking with 0xC0 gives 0x80 only for a UTF-8 continuation byte, so each
                    // folded piece must start on a lead byte.
                    ASSERT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << unit << count;
                    unfolded += line.substr(1);
                } else {
                    // Each physical line that is not a continuation starts a new unfolded line
                    // after a "\n" marker.
                    unfolded += "\n" + line;
                }
            }
            // The trailing "\n" requires the next property (END) to start right after the whole
            // URL value.
            EXPECT_NE(unfolded.find("\nURL:" + value + "\n"), std::string::npos) << unit << count;
        }
    }
}

// The same table name and record number give the same UID even on a new writer. 1000 numbers
// across two tables give 2000 UIDs that all differ and all match the name-based (version 5) UUID
// form with variant bits 10.
TEST(VCardWriter, UidIsStablePerRecordAndTable)
{
    const VCardWriter a("3f0c6a5e-0d51-4c8e-9a43-1f2b3c4d5e6f");
    const VCardWriter b("8d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");
    EXPECT_EQ(a.uid(1), VCardWriter("3f0c6a5e-0d51-4c8e-9a43-1f2b3c4d5e6f").uid(1));
    const std::regex form(
        "urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (std::int64_t n = 1; n <= 1000; ++n) {
        for (const VCardWriter *w : { &a, &b }) {
            const std::string uid = w->uid(n);
            EXPECT_TRUE(std::regex_match(uid, form)) << uid;
            EXPECT_TRUE(seen.insert(uid).second) << uid;
        }
    }
}

TEST(VCardWriter, Sha1KnownAnswers)
{
    // Each byte becomes two lower-case hex digits, high nibble first.
    auto hex = [](const std::array<unsigned char, 20> &d) {
        std::string s;
        for (unsigned char c : d) {
            s += "0123456789abcdef"[c >> 4];
            s += "0123456789abcdef"[c & 15];
        }
        return s;
    };
    EXPECT_EQ(hex(vcard::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(vcard::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // This input is 56 bytes, so padding and the 8-byte length no longer fit in one 64-byte block
    // and a second block is hashed.
    EXPECT_EQ(hex(vcard::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

// Each record is written and read back unchanged: separators, quotes and backslashes survive the
// escaping, street and house number split back apart after being joined, a long street folds
// inside its multi-byte characters, and a two-line street keeps its newline with no house number.
TEST(VCardWriter, ReadsBackUnchanged)
{
    const std::vector<vcard::Fields> records = {
        fields({ "Müller-Lüdenscheidt", "Hans Jürgen", "Große Straße", "12a", "01067", "Dresden",
            "+49 (351) 1", "0171/2", "3", "hj@example.de", "https://x.example/a,b;c" }),
        fields({ "Weiß; Sohn", "Grete, \"Gretl\"", "Weg \\ Pfad", "114-116", "1", "Ort, Stadt" }),
        fields({ "Straße", "ß", "Straße des 17. Juni", "5", "10623", "Berlin" }),
        fields({ "Roth", "Eva", "", "7", "1", "Ulm" }),
        fields({ "Lang", "Udo", std::string(60, 'x') + "ä€", "", "1", std::string(40, 'y') }),
        fields({ "N", "F", "Zeile\neins", "", "1", "C", "", "", "", "", "" }),
    };
    std::string text;
    const VCardWriter writer("table");
    // Record numbers start at 1 and only feed the UID, which the comparison ignores.
    for (size_t i = 0; i < records.size(); ++i)
        writer.append(text, static_cast<std::int64_t>(i + 1), records[i]);
    std::istringstream in(text);
    vcard::VCardReader reader(in);
    const auto read = exchangetest::readAll(reader);
    ASSERT_EQ(read.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(read[i].problem, "");
        EXPECT_EQ(read[i].fields, records[i]) << i;
    }
}
