#include "app/CommandLineHelp.h"

#include "base/Utf8.h"

#include <algorithm>
#include <vector>

namespace app {

namespace {

// The width the help is wrapped to: a terminal's.
constexpr size_t kWidth = 80;
// The widest option (with its value) that its description starts beside.
constexpr size_t kOptionColumn = 24;

std::vector<std::string> wordsOf(const char *text)
{
    std::vector<std::string> words;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t blank = std::min(rest.find(' '), rest.size());
        if (blank > 0)
            words.emplace_back(rest.substr(0, blank));
        rest.remove_prefix(std::min(blank + 1, rest.size()));
    }
    return words;
}

// lead and the pieces after it, a blank before each, broken before a piece that would pass the
// width; the lines after the first start with indent blanks.
std::string wrapped(const std::string &lead, const std::vector<std::string> &pieces, size_t indent)
{
    std::string text = lead;
    size_t column = base::utf8Length(std::string_view(lead).substr(lead.rfind('\n') + 1));
    for (const std::string &piece : pieces) {
        const size_t length = base::utf8Length(piece);
        if (column > indent && column + 1 + length > kWidth) {
            text += '\n' + std::string(indent, ' ');
            column = indent;
        } else {
            text += ' ';
            ++column;
        }
        text += piece;
        column += length;
    }
    return text + '\n';
}

// "--name VALUE", or "--name" for a flag.
std::string optionWords(const CommandOption &option)
{
    return std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
}

// "kalvo NAME ARGUMENTS [--option VALUE] ...", wrapped below the command's arguments.
std::string usage(const std::string &lead, const CommandSyntax &command)
{
    std::vector<std::string> pieces = wordsOf(command.arguments);
    for (const CommandOption &option : command.options)
        pieces.push_back('[' + optionWords(option) + ']');
    const std::string head = lead + "kalvo " + command.name;
    return wrapped(head, pieces, base::utf8Length(head) + 1);
}

} // namespace

std::string usageLines(const CommandSyntax &command)
{
    return usage("  ", command) + wrapped("     ", wordsOf(command.summary), 6);
}

std::string commandHelp(const CommandSyntax &command)
{
    std::vector<CommandOption> options(command.options.begin(), command.options.end());
    options.push_back(kHelpOption);
    size_t column = 0;
    for (const CommandOption &option : options)
        column = std::max(column, std::min(optionWords(option).size(), kOptionColumn));
    column += 4; // two blanks before the option, two after it
    std::string text
        = usage("Usage: ", command) + wrapped(" ", wordsOf(command.summary), 2) + "\nOptions:\n";
    for (const CommandOption &option : options) {
        std::string head = "  " + optionWords(option);
        if (head.size() + 2 > column)
            head += '\n' + std::string(column - 1, ' ');
        else
            head.resize(column - 1, ' ');
        text += wrapped(head, wordsOf(option.description), column);
    }
    return text;
}

} // namespace app
