#pragma once

// The commands that work without a display: list, find, export, import, sync, each with its
// --help, and --help, --version.
namespace app {

// Whether the arguments ask for a command rather than the window: a first argument that is a
// word (a command, or a mistyped one) or --help / --version. Qt's own options (-platform ...)
// leave the window.
bool isCommandLine(int argc, char **argv);

// Runs the command and returns the exit code: 0 done, 1 some records skipped, 2 an error.
int runCommandLine(int argc, char **argv);

} // namespace app
