/*
 * Checks the record rules of an import against fixed field sizes. recordProblem gives an empty
 * string for a record it accepts, otherwise one message for the first problem it finds. fieldsHash
 * must give equal fields equal hashes and tell different fields apart.
 */
#include "exchange/ImportRules.h"
#include "ReadAll.h"

#include <gtest/gtest.h>

using exchange::recordProblem;
using exchangetest::fields;

namespace {
// One limit per field, in field order; House number has 7, Postal code 5 and Website 50.
const exchange::FieldSizes kSizes = { 30, 30, 50, 7, 5, 25, 25, 25, 25, 50, 50 };
}

TEST(ImportRules, RequiredFieldsInFieldOrder)
{
    const struct
    {
        vcard::Fields f;
        const char *problem;
    } cases[] = {
        { fields({ "A", "B", "", "", "1", "C" }), "" },
        { fields({ "", "", "", "", "", "" }), "no Name" },
        { fields({ "A", "", "", "", "", "" }), "no First name" },
        { fields({ "A", "B", "", "", "", "C" }), "no Postal code" },
        { fields({ "A", "B", "", "", "1", "" }), "no City" },
        // Blanks are what was entered, as in the record dialogs.
        { fields({ " ", " ", "", "", " ", " " }), "" },
    };
    // Each required field is checked in turn, so the first empty one is reported. A blank counts
    // as filled.
    for (const auto &c : cases)
        EXPECT_EQ(recordProblem(c.f, kSizes), c.problem);
}

TEST(ImportRules, LengthsCountCharactersNotBytes)
{
    // Five characters fit the limit of 5, though in UTF-8 they take ten bytes.
    EXPECT_EQ(recordProblem(fields({ "A", "B", "", "", "ÄÖÜßä", "C" }), kSizes), "");
    EXPECT_EQ(recordProblem(fields({ "A", "B", "", "", "123456", "C" }), kSizes),
        "Postal code has 6 characters, more than its 5");
    EXPECT_EQ(recordProblem(fields({ "A", "B", "", "12345678", "1", "C" }), kSizes),
        "House number has 8 characters, more than its 7");
    vcard::Fields f = fields({ "A", "B", "", "", "1", "C" });
    f[vcard::kWebsite] = std::string(51, 'w');
    EXPECT_EQ(recordProblem(f, kSizes), "Website has 51 characters, more than its 50");
}

TEST(ImportRules, ControlCharacters)
{
    // The split literal keeps the hex escape from taking in the b, and the NUL value is built with
    // its length so it does not end at the NUL.
    const std::string values[] = { "a\x01", "\x7f",
        "a\xC2\x85"
        "b",
        std::string("a\0b", 3) };
    for (const std::string &value : values) {
        vcard::Fields f = fields({ "A", "B", "", "", "1", "C" });
        f[vcard::kFax] = value;
        EXPECT_EQ(recordProblem(f, kSizes), "Fax holds a control character");
    }
    // CR LF and tab in the third field pass, while each value above makes Fax fail.
    vcard::Fields f = fields({ "A", "B", "Zeile\r\nzwei\tdrei", "", "1", "C" });
    EXPECT_EQ(recordProblem(f, kSizes), "");
}

TEST(ImportRules, HashTellsFieldsApart)
{
    // Both records join to the same bytes, so the hash has to keep the field boundaries.
    const vcard::Fields a = fields({ "ab", "" });
    const vcard::Fields b = fields({ "a", "b" });
    EXPECT_NE(exchange::fieldsHash(a), exchange::fieldsHash(b));
    EXPECT_EQ(exchange::fieldsHash(a), exchange::fieldsHash(fields({ "ab", "" })));
}
