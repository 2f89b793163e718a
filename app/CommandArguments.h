#pragma once

#include <QCommandLineParser>

#include <optional>
#include <string>
#include <vector>

namespace app {

// The words after a command's name, read by QCommandLineParser. An option is `--name VALUE` or
// `--name=VALUE`, the last one given counting; a flag is `--name` alone. Every other word is
// positional, "-" included. The commands have no one-letter options and no "--" that ends the
// options: such a word is refused as an unknown option. Every mistake throws a UsageError that
// names the first one in the order of the words.
class CommandArguments
{
public:
    // options: the names of the options the command knows, which take a value; flags: those
    // that take none.
    CommandArguments(const std::vector<std::string> &words, const std::vector<std::string> &options,
        const std::vector<std::string> &flags = {});

    const std::vector<std::string> &positional() const { return m_positional; }
    // The value of the option, or nothing when it was not given.
    std::optional<std::string> option(const std::string &name) const;
    // Whether the flag was given.
    bool flag(const std::string &name) const;

private:
    [[noreturn]] void refuse(const QStringList &input);

    QCommandLineParser m_parser;
    std::vector<std::string> m_positional;
};

} // namespace app
