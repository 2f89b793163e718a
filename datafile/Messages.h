#pragma once

#include <string>

// Every text the engine shows the user, in one place. The error handler shows them as they are
// (adding the final "."), so each is a complete German sentence without it.
namespace store::messages {

// The cursor refuses an operation in the state it is in.
inline constexpr const char *kClosed = "Operation bei geschlossener Datenmenge nicht ausführbar";
inline constexpr const char *kOpen = "Operation bei geöffneter Datenmenge nicht ausführbar";
inline constexpr const char *kEmpty = "Operation bei leerer Datenmenge nicht ausführbar";
inline constexpr const char *kNotEditing = "Datenmenge weder im Editier- noch im Einfügemodus";
inline constexpr const char *kNotSetKey = "Datenmenge nicht im Suchmodus";
inline constexpr const char *kDeletedMeanwhile
    = "Der Datensatz wurde inzwischen von einem anderen Programm gelöscht";

std::string fieldNotFound(const std::string &table, const std::string &field);
std::string indexNotFound(const std::string &table, const std::string &index);
std::string fieldReadOnly(const std::string &field);
std::string fieldRequired(const std::string &field);
// A value that does not fit its field, where it must not be cut.
std::string valueTooLong(const std::string &field, int size);
std::string invalidKey(const std::string &text);
std::string fileReplaced(const std::string &path);

// Creating a table: "kann nicht angelegt werden" and why.
std::string cannotCreate(const std::string &path, const std::string &why);
inline constexpr const char *kNoFields = "keine Felder definiert";
inline constexpr const char *kFieldWithoutName = "ein Feld hat keinen Namen";
inline constexpr const char *kSecondCounter = "nur ein Zählerfeld ist möglich";
std::string duplicateField(const std::string &field);
std::string fieldOfSizeZero(const std::string &field);
std::string fieldWithoutType(const std::string &field);
std::string unknownField(const std::string &field);
std::string primaryIndexNotOnCounter(const std::string &index);
std::string indexOnNonText(const std::string &index);
std::string folderNotSynced(const std::string &reason);

// Opening a table.
std::string tableMissing(const std::string &path);
std::string isDirectory(const std::string &path);
std::string notOurs(const std::string &path);
// Not ours, and what showed it: SQLite's reason, a field or an index that is none of ours.
std::string notOursBecause(const std::string &path, const std::string &reason);
std::string notOursField(const std::string &path, const std::string &field);
std::string notOursNoFields(const std::string &path);
std::string notOursIndex(const std::string &path, const std::string &index);
// A file of an older version that cannot be brought up to the current one, and why.
std::string cannotMigrate(const std::string &path, int from, int to, const std::string &reason);
std::string unknownFormat(const std::string &path, const std::string &version);
std::string damaged(const std::string &path);

// What SQLite and ICU report.
std::string cannotOpen(const std::string &path, const std::string &reason);
std::string errorInTable(const std::string &path);
// The cause of an SQLite result code, as the user reads it (without SQLite's own words).
std::string sqliteCause(int resultCode);
std::string rollbackFailed(const std::string &reason);
std::string closeFailed(const std::string &path, const std::string &reason);
std::string collatorUnavailable(const std::string &detail);
std::string cannotSort(const std::string &detail);

} // namespace store::messages
