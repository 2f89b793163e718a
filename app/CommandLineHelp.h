#pragma once

#include "app/CommandArguments.h"

#include <span>
#include <string>

namespace app {

// A command as its help shows it: its name, the words it takes besides its options ("[TEXT]",
// "FILE|-"), what it does, and the options it knows.
struct CommandSyntax
{
    const char *name;
    const char *arguments;
    const char *summary;
    std::span<const CommandOption> options;
};

// The command's lines in `kalvo --help`: its usage, what it does below it.
std::string usageLines(const CommandSyntax &command);

// `kalvo COMMAND --help`: the command's usage, what it does, and each of its options with its
// description, --help among them.
std::string commandHelp(const CommandSyntax &command);

} // namespace app
