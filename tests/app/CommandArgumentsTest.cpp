// How a command's words are read: options with values, flags, positionals, and the mistake
// named for each kind of wrong word.
#include "app/CommandArguments.h"
#include "app/UsageError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kOptions { "url", "prefer" };
const std::vector<std::string> kFlags { "forget", "force-delete" };

// The mistake the words make, or "" when they are read.
std::string mistake(const std::vector<std::string> &words)
{
    try {
        app::CommandArguments(words, kOptions, kFlags);
    } catch (const app::UsageError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(CommandArgumentsTest, FlagsStandAloneAndOptionsTakeTheirValue)
{
    const app::CommandArguments args(
        { "--forget", "book", "--url", "--forget", "--prefer=server", "-", "--prefer", "local" },
        kOptions, kFlags);
    EXPECT_EQ(args.positional(), (std::vector<std::string> { "book", "-" }));
    EXPECT_EQ(args.option("url"), std::optional<std::string>("--forget"));
    EXPECT_EQ(args.option("prefer"), std::optional<std::string>("local"));
    EXPECT_TRUE(args.flag("forget"));
    EXPECT_FALSE(args.flag("force-delete"));

    const app::CommandArguments none({ "--url=" }, kOptions, kFlags);
    EXPECT_EQ(none.option("url"), std::optional<std::string>(""));
    EXPECT_EQ(none.option("prefer"), std::nullopt);
    EXPECT_FALSE(none.flag("forget"));
}

TEST(CommandArgumentsTest, EachWrongWordIsNamed)
{
    struct Case
    {
        std::vector<std::string> words;
        std::string message;
    };
    for (const Case &c : std::vector<Case> {
             { { "--forget=yes" }, "--forget takes no value" },
             { { "--url", "u", "--force-delete=1", "--what" }, "--force-delete takes no value" },
             { { "--what", "--forget=yes" }, "unknown option --what" },
             { { "-f" }, "unknown option -f" },
             { { "--forget", "--" }, "unknown option --" },
             { { "--forget", "--prefer" }, "--prefer needs a value" },
             { { "--forget", "-", "\xE4" }, "" },
         })
        EXPECT_EQ(mistake(c.words), c.message) << c.message;
}

// Bytes that are no UTF-8 come through as they were given.
TEST(CommandArgumentsTest, WordsKeepTheirBytes)
{
    const std::string latin1 = "M\xFCller";
    const app::CommandArguments args({ latin1, "--url=\xE4\xF6" }, kOptions, kFlags);
    EXPECT_EQ(args.positional(), std::vector<std::string> { latin1 });
    EXPECT_EQ(args.option("url"), std::optional<std::string>("\xE4\xF6"));
}
