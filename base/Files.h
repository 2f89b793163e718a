#pragma once

#include <optional>
#include <string>

namespace base {

// The German word for an errno value that a user can do something about ("Festplatte voll",
// "Zugriff verweigert", "Pfad nicht gefunden"); nothing for the others.
std::optional<std::string> knownCause(int error);

// The errno value's text as the system gives it.
std::string systemReason(int error);

// Makes the entries of a folder (a file renamed into it) durable: 0, or the errno value of the
// step that failed. A file system that cannot sync a folder (EINVAL, ENOTSUP) counts as done.
int syncFolder(const std::string &folder);

} // namespace base
