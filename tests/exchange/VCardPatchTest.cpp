#include "vcard/VCardPatch.h"
#include "ReadAll.h"
#include "vcard/FormatError.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

using exchangetest::fixture;
using vcard::Fields;
using vcard::VCard;

namespace {

std::vector<VCard> cardsOf(const std::string &text)
{
    std::istringstream in(text);
    vcard::VCardReader reader(in);
    return exchangetest::readAll(reader, &vcard::VCardReader::nextCard);
}

VCard onlyCard(const std::string &text)
{
    std::vector<VCard> cards = cardsOf(text);
    EXPECT_EQ(cards.size(), 1u) << text;
    return cards.empty() ? VCard() : cards[0];
}

Fields fieldsOf(const std::string &text)
{
    const vcard::VCardMapping mapping = vcard::mapCard(onlyCard(text));
    EXPECT_EQ(mapping.problem, "") << text;
    return mapping.fields;
}

// text with its one occurrence of before replaced by after.
std::string replaced(std::string text, const std::string &before, const std::string &after)
{
    const size_t at = text.find(before);
    EXPECT_NE(at, std::string::npos) << before;
    EXPECT_EQ(text.find(before, at + 1), std::string::npos) << before;
    if (at != std::string::npos)
        text.replace(at, before.size(), after);
    return text;
}

struct Change
{
    const char *fixture;
    std::size_t field;
    std::string value;
    std::string before; // the lines the change replaces, exactly as in the card
    std::string after;
    // What the changed card maps to when that is not the fields as changed.
    std::optional<std::string> readBack = std::nullopt;
};

void expectChange(const Change &c)
{
    const std::string text = fixture(c.fixture);
    const VCard card = onlyCard(text);
    ASSERT_EQ(card.bytes(), text) << c.fixture;
    Fields fields = vcard::mapCard(card).fields;
    fields[c.field] = c.value;
    const std::string patched = vcard::patchCard(card, fields);
    EXPECT_EQ(patched, replaced(text, c.before, c.after)) << c.fixture << " field " << c.field;
    if (c.readBack)
        fields[c.field] = *c.readBack;
    EXPECT_EQ(fieldsOf(patched), fields) << c.fixture << " field " << c.field;
}

} // namespace

TEST(VCardPatch, ACardWithNoChangeComesBackByteForByte)
{
    for (const char *name : { "kept-phone-3.0.vcf", "kept-server-4.0.vcf", "kept-phone-2.1.vcf",
             "phone-2.1.vcf", "mail-3.0.vcf", "server-4.0.vcf", "windows-2.1.vcf" }) {
        const std::string text = fixture(name);
        std::string again;
        for (const VCard &card : cardsOf(text)) {
            EXPECT_TRUE(card.whole) << name;
            again += vcard::patchCard(card, vcard::mapCard(card).fields);
        }
        // A byte order mark belongs to the file, not to its first card.
        EXPECT_EQ(again, text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text) << name;
    }
}

// Each card changed in one field: exactly the property that field was read from differs.
TEST(VCardPatch, RealWorldCardsChangedInOneField)
{
    const char *phone = "kept-phone-3.0.vcf";
    const char *server = "kept-server-4.0.vcf";
    const char *oldPhone = "kept-phone-2.1.vcf";
    const Change changes[] = {
        // A phone's export in 3.0: groups, labels, a photo.
        { phone, vcard::kMobile, "+49 172 5550999",
            "TEL;type=CELL;type=VOICE;type=pref:+49 172 5550123\r\n",
            "TEL;type=CELL;type=VOICE;type=pref:+49 172 5550999\r\n" },
        // The other parts of N stay: the middle name here.
        { phone, vcard::kFirstname, "Käthe", "N:Schneider;Katrin;Maria;;\r\n",
            "N:Schneider;Käthe;Maria;;\r\n" },
        // The group stays; the changed line is folded at 75 bytes, the card's other long lines
        // stay as they were.
        { phone, vcard::kCity, "Halle (Saale)",
            "item2.ADR;type=HOME;type=pref:;;Karl-Liebknecht-Straße "
            "34;Leipzig;;04107;Deutschland\r\n",
            "item2.ADR;type=HOME;type=pref:;;Karl-Liebknecht-Straße 34;Halle (Saale);;0\r\n"
            " 4107;Deutschland\r\n" },
        { phone, vcard::kHousenumber, "34a",
            ";;Karl-Liebknecht-Straße 34;Leipzig;;04107;Deutschland\r\n",
            ";;Karl-Liebknecht-Straße 34a;Leipzig;;04107;\r\n Deutschland\r\n" },
        { phone, vcard::kAddress, "Markt; Ecke Grimmaische",
            ";;Karl-Liebknecht-Straße 34;Leipzig;;04107;Deutschland\r\n",
            ";;Markt\\; Ecke Grimmaische 34;Leipzig;;04107;\r\n Deutschland\r\n" },
        { phone, vcard::kWebsite, "https://katrin.example/?a=1,2",
            "item3.URL;type=pref:https://katrin.example/\r\n",
            "item3.URL;type=pref:https://katrin.example/?a=1\\,2\r\n" },
        // Emptied: the one property goes, its label stays; the next number of the kind moves up.
        { phone, vcard::kTelephone, "", "TEL;type=HOME;type=VOICE:0341 5550456\r\n", "",
            "0341 5550789" },
        { phone, vcard::kFax, "0341 5550111", "END:VCARD\r\n",
            "TEL;TYPE=fax:0341 5550111\r\nEND:VCARD\r\n" },
        // A server's card in 4.0: tel: addresses, PREF.
        // The preferred home number; a tel: address stays one, with its blanks escaped.
        { server, vcard::kTelephone, "+49 30 5550199",
            "TEL;VALUE=uri;TYPE=home;PREF=2:tel:+49-30-5550100\r\n",
            "TEL;VALUE=uri;TYPE=home;PREF=2:tel:+49%2030%205550199\r\n" },
        { server, vcard::kName, "Weber-Schulz", "N:Weber;Jonas;;Dr.;\r\n",
            "N:Weber-Schulz;Jonas;;Dr.;\r\n" },
        // A folded line is written again as a whole, with its parameters as they were.
        { server, vcard::kPostalcode, "10115",
            "ADR;TYPE=work;LABEL=\"Friedrichstraße 120\\n10117 Berlin\":;;Friedrichstraße 12\r\n"
            " 0;Berlin;;10117;Germany\r\n",
            "ADR;TYPE=work;LABEL=\"Friedrichstraße 120\\n10117 Berlin\":;;Friedrichstraße\r\n"
            "  120;Berlin;;10115;Germany\r\n" },
        { server, vcard::kEmail, "", "EMAIL;TYPE=work;PREF=1:jonas.weber@firma.example\r\n", "" },
        { server, vcard::kWebsite, "https://weber.example/", "END:VCARD\r\n",
            "URL:https://weber.example/\r\nEND:VCARD\r\n" },
        { server, vcard::kFax, "+49 30 5550178", "END:VCARD\r\n",
            "TEL;VALUE=uri;TYPE=fax:tel:+49%2030%205550178\r\nEND:VCARD\r\n" },
        // A phone's export in 2.1: quoted-printable, a BASE64 photo with a blank line after it.
        { oldPhone, vcard::kFirstname, "Jörg",
            "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n",
            "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\n" },
        // Plain ASCII needs no encoding.
        { oldPhone, vcard::kTelephone, "030 654321", "TEL;HOME:030 123456\r\n",
            "TEL;HOME:030 654321\r\n" },
        // Lines broken softly, as 2.1 does, the country as it was.
        { oldPhone, vcard::kAddress, "Kleine Straße",
            "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Gro=C3=9Fe Stra=C3=9Fe 12a;Berlin;;"
            "10115;Deutschl=\r\nand\r\n",
            "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Kleine=20Stra=C3=9Fe=20=\r\n"
            "12a;Berlin;;10115;Deutschland\r\n" },
        { oldPhone, vcard::kEmail, "jürgen@müller.example", "EMAIL;HOME:j.mueller@example.org\r\n",
            "EMAIL;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:j=C3=BCrgen@m=C3=BCller=\r\n"
            ".example\r\n" },
        { oldPhone, vcard::kMobile, "", "TEL;CELL:+49 171 1234567\r\n", "" },
        { oldPhone, vcard::kWebsite, "https://mueller.example/", "END:VCARD\r\n",
            "URL:https://mueller.example/\r\nEND:VCARD\r\n" },
        // The photo's blank line stays after it.
        { oldPhone, vcard::kFax, "030 1", "END:VCARD\r\n", "TEL;FAX:030 1\r\nEND:VCARD\r\n" },
    };
    for (const Change &c : changes)
        expectChange(c);
}

TEST(VCardPatch, ChangedLinesEndAsTheCardsLinesEnd)
{
    for (const std::string end : { "\r\n", "\n", "\r" }) {
        const std::string text = "BEGIN:VCARD" + end + "VERSION:3.0" + end + "N:Roth;Eva;;;" + end
            + "TEL:1" + end + "NOTE:" + std::string(80, 'n') + end + "END:VCARD" + end;
        Fields fields = fieldsOf(text);
        fields[vcard::kTelephone] = "2";
        fields[vcard::kWebsite] = "https://" + std::string(70, 'w') + ".example";
        const std::string patched = vcard::patchCard(onlyCard(text), fields);
        EXPECT_EQ(patched,
            "BEGIN:VCARD" + end + "VERSION:3.0" + end + "N:Roth;Eva;;;" + end + "TEL:2" + end
                + "NOTE:" + std::string(80, 'n') + end + "URL:https://" + std::string(63, 'w') + end
                + " " + std::string(7, 'w') + ".example" + end + "END:VCARD" + end);
        EXPECT_EQ(fieldsOf(patched), fields);
    }
}

TEST(VCardPatch, FillingAndEmptying)
{
    const struct
    {
        std::string lines; // of a 3.0 card, after VERSION
        Fields fields;
        std::string patchedLines;
    } cases[] = {
        // A name that FN gave: N takes it, FN stays as it is.
        { "FN:Eva Roth\r\n", exchangetest::fields({ "Roth-Lang", "Eva" }),
            "FN:Eva Roth\r\nN:Roth-Lang;Eva;;;\r\n" },
        { "N:;;;Frau;\r\nFN:Eva Roth\r\n", exchangetest::fields({ "Roth", "Eva Maria" }),
            "N:Roth;Eva Maria;;Frau;\r\nFN:Eva Roth\r\n" },
        { "N:Roth;Eva;;;\r\n",
            exchangetest::fields({ "Roth", "Eva", "Weg, Ecke", "5", "89073", "Ulm", "", "", "",
                "eva@roth.example" }),
            "N:Roth;Eva;;;\r\nADR;TYPE=home:;;Weg\\, Ecke 5;Ulm;;89073;\r\n"
            "EMAIL;TYPE=internet:eva@roth.example\r\n" },
        // An address emptied: an ADR with nothing else goes, one with a country keeps it.
        { "N:Roth;Eva;;;\r\nADR:;;Weg 5;Ulm;;89073;\r\n", exchangetest::fields({ "Roth", "Eva" }),
            "N:Roth;Eva;;;\r\n" },
        { "N:Roth;Eva;;;\r\nADR:;;Weg 5;Ulm;;89073;DE\r\n", exchangetest::fields({ "Roth", "Eva" }),
            "N:Roth;Eva;;;\r\nADR:;;;;;;DE\r\n" },
        // A short ADR grows to the parts it needs.
        { "N:Roth;Eva;;;\r\nADR:;;Weg 5\r\n",
            exchangetest::fields({ "Roth", "Eva", "Weg", "5", "1" }),
            "N:Roth;Eva;;;\r\nADR:;;Weg 5;;;1\r\n" },
        // The house number alone is the street.
        { "N:Roth;Eva;;;\r\nADR:;;Weg;Ulm;;1;\r\n",
            exchangetest::fields({ "Roth", "Eva", "", "7", "1", "Ulm" }),
            "N:Roth;Eva;;;\r\nADR:;;7;Ulm;;1;\r\n" },
        // A blank line after a property stays where it is when the property changes or goes.
        { "N:Roth;Eva;;;\r\nTEL:1\r\n\r\nEMAIL:e\r\n\r\nNOTE:x\r\n",
            exchangetest::fields({ "Roth", "Eva", "", "", "", "", "2" }),
            "N:Roth;Eva;;;\r\nTEL:2\r\n\r\n\r\nNOTE:x\r\n" },
        // A BASE64 value is written as text; its unindented lines go with it.
        { "N;ENCODING=b:Um90aDtFdmE=\r\nAAAA\r\nNOTE:x\r\n",
            exchangetest::fields({ "Roth", "Anna" }), "N:Roth;Anna\r\nNOTE:x\r\n" },
        // Line breaks and separators in a value are escaped.
        { "N:Roth;Eva;;;\r\nNOTE:x\r\n",
            exchangetest::fields(
                { "Roth", "Eva\nMaria", "", "", "", "", "1;2", "", "", "", "a\\b" }),
            "N:Roth;Eva\\nMaria;;;\r\nNOTE:x\r\nTEL;TYPE=voice:1\\;2\r\nURL:a\\\\b\r\n" },
        // A part kept from a quoted-printable value may hold a line break: written as \n.
        { "N:Roth;Eva;;;\r\nADR;ENCODING=QUOTED-PRINTABLE:Postfach=0D=0A7;;Weg;Ulm;;1;\r\n",
            exchangetest::fields({ "Roth", "Eva", "Neuweg", "5", "1", "Ulm" }),
            "N:Roth;Eva;;;\r\nADR:Postfach\\n7;;Neuweg 5;Ulm;;1;\r\n" },
        // A quoted-printable value that ends in a soft break right before END:VCARD would take
        // an added line for more of itself: the added lines go before it.
        { "N:Roth;Eva;;;\r\nNOTE;ENCODING=QUOTED-PRINTABLE:Gru=C3=9F=\r\n",
            exchangetest::fields({ "Roth", "Eva", "", "", "", "", "1" }),
            "N:Roth;Eva;;;\r\nTEL;TYPE=voice:1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:Gru=C3=9F=\r\n" },
    };
    for (const auto &c : cases) {
        const std::string begin = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        const std::string patched
            = vcard::patchCard(onlyCard(begin + c.lines + "END:VCARD\r\n"), c.fields);
        EXPECT_EQ(patched, begin + c.patchedLines + "END:VCARD\r\n") << c.lines;
        EXPECT_EQ(fieldsOf(patched), c.fields) << c.lines;
    }
}

TEST(VCardPatch, RefusesACardItCannotWriteBackWhole)
{
    const std::string huge(vcard::kMaxLine + 10, 'x');
    std::string manyLines;
    for (size_t i = 0; i <= vcard::kMaxKeptCard / 1000; ++i)
        manyLines += "X-LINE:" + std::string(991, 'l') + "\r\n";
    const std::string cards[] = {
        // A line longer than a line may be was read only in part.
        "BEGIN:VCARD\r\nN:Roth;Eva\r\nPHOTO:" + huge + "\r\nEND:VCARD\r\n",
        // More than a card may keep.
        "BEGIN:VCARD\r\nN:Roth;Eva\r\n" + manyLines + "END:VCARD\r\n",
        "BEGIN:VCARD\r\nN:Roth;Eva\r\n",
        "BEGIN:VCARD\r\nVERSION:5.0\r\nN:Roth;Eva\r\nEND:VCARD\r\n",
    };
    for (const std::string &text : cards) {
        const VCard card = onlyCard(text);
        EXPECT_THROW(
            vcard::patchCard(card, exchangetest::fields({ "Roth", "Eva" })), vcard::FormatError);
    }
}

TEST(VCardPatch, KeptCardsMapAsTheImportReadsThem)
{
    for (const char *name : { "kept-phone-3.0.vcf", "kept-server-4.0.vcf", "kept-phone-2.1.vcf",
             "phone-2.1.vcf", "mail-3.0.vcf", "server-4.0.vcf", "windows-2.1.vcf", "broken.vcf" }) {
        const std::string text = fixture(name);
        std::istringstream in(text);
        vcard::VCardReader reader(in);
        const auto records = exchangetest::readAll(reader);
        const std::vector<VCard> cards = cardsOf(text);
        ASSERT_EQ(cards.size(), records.size()) << name;
        size_t at = 0;
        for (size_t i = 0; i < cards.size(); ++i) {
            const vcard::VCardMapping mapping = vcard::mapCard(cards[i]);
            EXPECT_EQ(mapping.problem, records[i].problem) << name << i;
            EXPECT_EQ(mapping.fields, records[i].fields) << name << i;
            EXPECT_EQ(cards[i].line, records[i].place.line) << name << i;
            // Each card's bytes are where it stands in the file.
            at = text.find(cards[i].bytes(), at);
            EXPECT_NE(at, std::string::npos) << name << i;
        }
    }
}
