#pragma once

#include <QString>

#include <string>

namespace carddav {

// The first line that a command (run by /bin/sh, as a user writes it) prints: how a stored
// account gets its password without the password being stored. Throws SyncError
// (Authentication) when the command fails, prints nothing or takes longer than timeoutMs.
QString runPasswordCommand(const std::string &command, int timeoutMs = 60000);

} // namespace carddav
