#pragma once

#include <string>

namespace store {

class Connection;

// The versions of the file format and the steps between them. A file records its version in
// _kalvo_meta ("version"); opening applies every step from there to the current version, each
// in one write transaction of its own together with the new version number, so that a step
// that fails leaves the file as the step before left it. Programs that know only an older
// version refuse the file by that number.
namespace migrations {

// The version this program writes.
int currentVersion();
// Whether this program can open a file of that version (one it writes or can migrate).
bool known(const std::string &version);
// Whether a file of that (known) version needs a migration before it is used.
bool needed(const std::string &version);

// Brings a file of a known older version up to the current one. A step that cannot be written
// (a read-only file, another program's lock, a full disk) raises the engine's error for the
// data file at path, and the file keeps the version of the last step that was committed.
void apply(
    Connection &db, const std::string &path, const std::string &table, const std::string &version);
// Every step from version 1, in the caller's transaction: for a file being created.
void applyInCallersTransaction(Connection &db, const std::string &table);

} // namespace migrations
} // namespace store
