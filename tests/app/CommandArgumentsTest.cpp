// How a command's words are read: options with values, flags, positionals, and the mistake
// named for each kind of wrong word.
#include "app/CommandArguments.h"
#include "app/UsageError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr app::CommandOption kOptions[] {
    { "url", "URL", "The address." },
    { "prefer", "local|server", "Which side wins." },
    { "forget", nullptr, "Drops it." },
    { "force-delete", nullptr, "Deletes anyway." },
};

// The mistake the words make, or "" when they are read.
std::string mistake(const std::vector<std::string> &words)
{
    try {
        app::CommandArguments(words, kOptions);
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
        kOptions);
    EXPECT_EQ(args.positional(), (std::vector<std::string> { "book", "-" }));
    EXPECT_EQ(args.option("url"), std::optional<std::string>("--forget"));
    EXPECT_EQ(args.option("prefer"), std::optional<std::string>("local"));
    EXPECT_TRUE(args.flag("forget"));
    EXPECT_FALSE(args.flag("force-delete"));
    EXPECT_FALSE(args.helpAsked());

    const app::CommandArguments none({ "--url=" }, kOptions);
    EXPECT_EQ(none.option("url"), std::optional<std::string>(""));
    EXPECT_EQ(none.option("prefer"), std::nullopt);
    EXPECT_FALSE(none.flag("forget"));

    // Words the parser would read otherwise (one dash, "--", a flag with a value) are values
    // where an option takes them.
    const app::CommandArguments values({ "--url", "-x", "--prefer", "--" }, kOptions);
    EXPECT_EQ(values.option("url"), std::optional<std::string>("-x"));
    EXPECT_EQ(values.option("prefer"), std::optional<std::string>("--"));
    const app::CommandArguments flagWord({ "--url", "--forget=yes", "--prefer=-" }, kOptions);
    EXPECT_EQ(flagWord.option("url"), std::optional<std::string>("--forget=yes"));
    EXPECT_EQ(flagWord.option("prefer"), std::optional<std::string>("-"));
    EXPECT_FALSE(flagWord.flag("forget"));
}

// Every command knows --help besides its own options, wherever it stands.
TEST(CommandArgumentsTest, HelpIsKnownToEveryCommand)
{
    EXPECT_TRUE(app::CommandArguments({ "--help" }, {}).helpAsked());
    const app::CommandArguments args({ "book", "--help", "--url", "u" }, kOptions);
    EXPECT_TRUE(args.helpAsked());
    EXPECT_EQ(args.positional(), std::vector<std::string> { "book" });
    EXPECT_FALSE(app::CommandArguments({ "--url", "--help" }, kOptions).helpAsked());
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
             { { "-x", "--forget=1" }, "unknown option -x" },
             { { "--forget=1", "-x" }, "--forget takes no value" },
             { { "--help=1" }, "--help takes no value" },
             { { "--url=u", "--what", "--url" }, "unknown option --what" },
             { { "-f" }, "unknown option -f" },
             { { "-h" }, "unknown option -h" },
             { { "-f=1" }, "unknown option -f=1" },
             { { "--forget", "--" }, "unknown option --" },
             { { "--=x" }, "unknown option --" },
             { { "--forget", "--prefer" }, "--prefer needs a value" },
             { { "--forget", "-", "\xE4" }, "" },
         })
        EXPECT_EQ(mistake(c.words), c.message) << c.message;
}

// Bytes come through as they were given: UTF-8, Latin-1 and what is neither, also in words that
// the parser is given in another form.
TEST(CommandArgumentsTest, WordsKeepTheirBytes)
{
    const std::string latin1 = "M\xFCller";
    const std::string utf8 = "Müller";
    const std::string broken = "\xC3\x28\xFF";
    const app::CommandArguments args(
        { latin1, "--url=\xE4\xF6", utf8, broken, "--prefer", "-\xC3\xA4\xFF" }, kOptions);
    EXPECT_EQ(args.positional(), (std::vector<std::string> { latin1, utf8, broken }));
    EXPECT_EQ(args.option("url"), std::optional<std::string>("\xE4\xF6"));
    EXPECT_EQ(args.option("prefer"), std::optional<std::string>("-\xC3\xA4\xFF"));
    EXPECT_EQ(mistake({ "--M\xFCller" }), "unknown option --M\xFCller");
    EXPECT_EQ(mistake({ utf8, "-\xC3\xA4" }), "unknown option -\xC3\xA4");
}
