#include "platform/Convert.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using platform::strToInt;

namespace {

std::string refusal(std::string_view text)
{
    std::string message = "'";
    message += text;
    message += "' ist kein g\xC3\xBCltiger Integerwert";
    return message;
}

// The message a refused text produces, or "" when it was accepted.
std::string messageFor(std::string_view text)
{
    try {
        strToInt(text);
    } catch (const platform::ConversionError &e) {
        return e.what();
    }
    return {};
}

std::string hex(std::uint32_t value, bool upper)
{
    char text[16];
    std::snprintf(text, sizeof text, upper ? "$%X" : "$%x", value);
    return text;
}

} // namespace

TEST(StrToInt, AcceptsDecimalAndHexForms)
{
    const struct
    {
        std::string_view text;
        int value;
    } cases[] = {
        { "0", 0 }, { "12", 12 }, { "  12", 12 }, { "+5", 5 }, { "-7", -7 }, { "   -7", -7 },
        { "-0", 0 }, { "007", 7 }, { "000000000000000000042", 42 }, { "2147483647", INT_MAX },
        { "-2147483648", INT_MIN }, { "+2147483647", INT_MAX }, { "$1F", 31 }, { "$ff", 255 },
        { "$aBcD", 0xABCD }, { "  $10", 16 }, { "$7FFFFFFF", INT_MAX }, { "$80000000", INT_MIN },
        { "$FFFFFFFF", -1 }, { "$fffffffe", -2 }, { "$0", 0 },
        { "$000000000001", 1 }, // leading zeros are not significant digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(strToInt(c.text), c.value);
    }
}

TEST(StrToInt, RefusesEverythingElseNamingTheText)
{
    const std::string_view cases[] = {
        "", " ", "   ",
        "12 ", // nothing may follow, not even a blank
        "1 2", "1a", "a1", "+", "-", "--5", "+-5", "- 5",
        "\t5", // only spaces count as blanks
        "5\n", "2147483648", "-2147483649", "99999999999999999999", "$", " $", "$G", "$1g", "-$5",
        "+$5", "$-5", "$$5", "$100000000", "$123456789", "0x10", "1.5", "1e3",
        "\xEF\xBC\x91\xEF\xBC\x92", // full-width "12"
    };
    for (const std::string_view text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(messageFor(text), refusal(text));
    }
}

// what() ends at the NUL, so only the refusal itself can be checked.
TEST(StrToInt, RefusesAnEmbeddedNul)
{
    EXPECT_THROW(strToInt(std::string_view("1\0", 2)), platform::ConversionError);
    EXPECT_THROW(strToInt(std::string_view("\0", 1)), platform::ConversionError);
}

TEST(StrToInt, ErrorIsAProgramErrorWithTheGermanMessage)
{
    try {
        strToInt("12a");
        FAIL() << "no exception";
    } catch (const base::Error &e) {
        EXPECT_STREQ(e.what(), "'12a' ist kein g\xC3\xBCltiger Integerwert");
        EXPECT_NE(dynamic_cast<const platform::ConversionError *>(&e), nullptr);
    }
}

// Every value survives the trip through its decimal and hex text; the sample walks the whole
// range in uneven steps so that no digit position is left out.
TEST(StrToInt, ReadsBackWhatWasWritten)
{
    std::vector<std::int64_t> values = { INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX };
    for (std::int64_t v = INT_MIN; v <= INT_MAX; v += 2'654'435'761 / 97) {
        values.push_back(v);
    }
    for (const std::int64_t wide : values) {
        const int value = static_cast<int>(wide);
        SCOPED_TRACE(value);
        EXPECT_EQ(strToInt(std::to_string(value)), value);
        EXPECT_EQ(strToInt(std::string(" ").append(std::to_string(value))), value);
        const auto bits = static_cast<std::uint32_t>(value);
        EXPECT_EQ(strToInt(hex(bits, true)), value);
        EXPECT_EQ(strToInt(hex(bits, false)), value);
    }
}
