#pragma once

#include <QCommandLineParser>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app {

// An option a command knows: its name without the dashes, the name of its value in the help
// (nullptr for a flag, which takes none), and what it does, as the help shows it.
struct CommandOption
{
    const char *name;
    const char *value;
    const char *description;
};

// The flag every command knows besides its own options.
inline constexpr CommandOption kHelpOption { "help", nullptr, "Shows this help." };

// The words after a command's name, read by QCommandLineParser. An option is `--name VALUE` or
// `--name=VALUE`, the last one given counting; a flag is `--name` alone. Every other word is
// positional, "-" included. The commands have no one-letter options and no "--" that ends the
// options: such a word is refused as an unknown option. Every mistake throws a UsageError that
// names the first one in the order of the words.
class CommandArguments
{
public:
    // options: those the command knows; --help is known to every command.
    CommandArguments(const std::vector<std::string> &words, std::span<const CommandOption> options);

    const std::vector<std::string> &positional() const { return m_positional; }
    // The value of the option, or nothing when it was not given.
    std::optional<std::string> option(const std::string &name) const;
    // Whether the flag was given.
    bool flag(const std::string &name) const;
    // Whether --help was given (among words without a mistake): the command's help is asked for.
    bool helpAsked() const { return flag(kHelpOption.name); }

private:
    std::string bytes(const QString &parsed) const;
    [[noreturn]] void refuse() const;

    QCommandLineParser m_parser;
    std::vector<std::string> m_words;
    std::vector<std::string> m_positional;
};

} // namespace app
