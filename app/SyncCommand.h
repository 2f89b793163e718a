#pragma once

#include "datafile/DataFile.h"

namespace app {

class CommandArguments;

// kalvo sync: brings the table in step with its CardDAV address book and reports what it did.
// Returns the exit status: 0 in step, 1 conflicts left open; an error throws.
int syncCommand(const CommandArguments &args, const store::DataFile &file);

} // namespace app
