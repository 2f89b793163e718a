#include "datafile/Migrations.h"

#include "datafile/Errors.h"
#include "datafile/FileMeta.h"
#include "datafile/FindTables.h"
#include "datafile/Messages.h"
#include "datafile/RecordCounter.h"
#include "datafile/Sqlite.h"
#include "datafile/SyncTables.h"

#include <iterator>

namespace store::migrations {

namespace {

// One step: what takes a file from the version before to this one. Data that the engine derives
// from the records (the record counter; a later step's sync state or find index) is added this
// way: tables of its own, kept true by triggers on the data table, never new columns of the data
// table, which other programs keep reading and writing as it is.
struct Migration
{
    int version;
    void (*apply)(Connection &db, const std::string &table);
};

// In order of their versions; a new step goes at the end.
const Migration kMigrations[] = {
    // 2: the record counter is part of every file; version 1 files made before it had none.
    { 2, [](Connection &db, const std::string &table) { recordcounter::install(db, table); } },
    // 3: the sync state, empty until the first sync.
    { 3, [](Connection &db, const std::string &table) { synctables::install(db, table); } },
    // 4: the find text of every record, folded anew after the first paint (all marked stale).
    { 4, [](Connection &db, const std::string &table) { findtables::install(db, table); } },
    // 5: each synced card's state, which version 4 implied by an empty ETag.
    { 5, [](Connection &db, const std::string &) { synctables::addCardStates(db); } },
};

// The version as a number; 0 for a text that is none.
int versionNumber(const std::string &version)
{
    if (version.empty() || version.size() > 6 || version[0] == '0')
        return 0;
    int number = 0;
    for (char c : version) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

void stamp(Connection &db, int version)
{
    FileMeta(db).write(FileMeta::kVersion, std::to_string(version));
}

// The version the file holds now; 0 when it cannot be read.
int storedVersion(Connection &db)
{
    try {
        const std::optional<std::string> version = FileMeta(db).read(FileMeta::kVersion);
        return version ? versionNumber(*version) : 0;
    } catch (const DatabaseError &) {
        return 0;
    }
}

} // namespace

int currentVersion()
{
    return std::prev(std::end(kMigrations))->version;
}

bool known(const std::string &version)
{
    const int number = versionNumber(version);
    return number >= 1 && number <= currentVersion();
}

bool needed(const std::string &version)
{
    return versionNumber(version) < currentVersion();
}

void apply(
    Connection &db, const std::string &path, const std::string &table, const std::string &version)
{
    int at = versionNumber(version);
    for (const Migration &step : kMigrations) {
        if (step.version <= at)
            continue;
        try {
            Transaction transaction(db);
            step.apply(db, table);
            stamp(db, step.version);
            transaction.commit();
        } catch (const DatabaseError &e) {
            // A COMMIT can fail after the step reached the file; what the file holds decides.
            if (storedVersion(db) != step.version)
                throw DatabaseError(messages::cannotMigrate(path, at, step.version,
                                        e.reason().empty() ? e.what() : e.reason()),
                    e.resultCode(), e.reason());
        }
        at = step.version;
    }
}

void applyInCallersTransaction(Connection &db, const std::string &table)
{
    for (const Migration &step : kMigrations)
        step.apply(db, table);
    stamp(db, currentVersion());
}

} // namespace store::migrations
