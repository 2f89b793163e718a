/*
 * Builds and checks the find tables and the three triggers that mark changed records stale.
 * triggers derives the expected trigger SQL from the current text fields; install drops and
 * recreates everything from that SQL; intact compares each object's stored SQL with it, so any
 * difference counts as not intact. markAllStale empties the find and rank tables and queues every
 * record, and suspendInsertMark and resumeInsertMark are paired in one write transaction around a
 * bulk insert.
 */
#include "datafile/FindTables.h"

#include "datafile/FileMeta.h"
#include "datafile/Sqlite.h"

#include <utility>
#include <vector>

namespace store::findtables {

// intact compares these texts verbatim with sqlite_master, so any change in their wording makes
// existing files count as not intact and get reinstalled.
const char *const kStaleTable = "CREATE TABLE _kalvo_find_stale (record INTEGER PRIMARY KEY)";
const char *const kRankTable
    = "CREATE TABLE _kalvo_find_rank (record INTEGER PRIMARY KEY, rank INTEGER NOT NULL)";
const char *const kFindTable
    = "CREATE VIRTUAL TABLE _kalvo_find USING fts5(text, record UNINDEXED, "
      "tokenize='trigram case_sensitive 1', columnsize=0, detail=none)";

namespace {

std::string triggerName(const std::string &table, const char *what)
{
    // For example, table Items with "+" gives Items#find+.
    return table + "#find" + what;
}

// The text fields of the data table, in table order.
std::vector<std::string> textFields(Connection &db)
{
    std::vector<std::string> names;
    auto stmt
        = db.prepare("SELECT name FROM _kalvo_fields WHERE type = 'string' ORDER BY position");
    while (stmt.step())
        names.push_back(stmt.columnText(0));
    return names;
}

// The three triggers' text exactly as SQLite keeps it in sqlite_master, by name.
std::vector<std::pair<std::string, std::string>> triggers(Connection &db, const std::string &table)
{
    // The update trigger fires only for the listed columns and marks both OLD.rowid and NEW.rowid,
    // since an update may change the rowid.
    const std::string mark = " BEGIN INSERT OR IGNORE INTO _kalvo_find_stale VALUES (";
    std::string fields = "Number";
    for (const std::string &name : textFields(db))
        fields += ", " + quoted(name);
    return {
        { triggerName(table, "+"),
            "CREATE TRIGGER " + quoted(triggerName(table, "+")) + " AFTER INSERT ON "
                + quoted(table) + mark + "NEW.rowid); END" },
        { triggerName(table, "~"),
            "CREATE TRIGGER " + quoted(triggerName(table, "~")) + " AFTER UPDATE OF " + fields
                + " ON " + quoted(table) + mark + "OLD.rowid); INSERT OR IGNORE INTO "
                + "_kalvo_find_stale VALUES (NEW.rowid); END" },
        { triggerName(table, "-"),
            "CREATE TRIGGER " + quoted(triggerName(table, "-")) + " AFTER DELETE ON "
                + quoted(table) + mark + "OLD.rowid); END" },
    };
}

} // namespace

void markAllStale(Connection &db, const std::string &table)
{
    // Every record is ranked anew: whatever a walk built so far goes with the rest.
    db.exec(std::string("DROP TABLE IF EXISTS _kalvo_find; DROP TABLE IF EXISTS _kalvo_find_rank; ")
        + kFindTable + "; " + kRankTable + ";");
    // The walk's progress is erased because the find table it filled was just dropped.
    FileMeta meta(db);
    meta.erase(FileMeta::kFindWalk);
    // OR IGNORE leaves records already queued as one row each in the primary-keyed stale table.
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table));
    meta.write(FileMeta::kFindFold, kFoldVersion);
}

void install(Connection &db, const std::string &table)
{
    std::string sql;
    for (const auto &[name, text] : triggers(db, table))
        sql += "DROP TRIGGER IF EXISTS " + quoted(name) + "; ";
    // Everything is dropped before anything is created, so a partial or altered set is replaced
    // whole; markAllStale then refills the new stale table.
    db.exec(sql
        + "DROP TABLE IF EXISTS _kalvo_find; DROP TABLE IF EXISTS _kalvo_find_stale; "
          "DROP TABLE IF EXISTS _kalvo_find_rank; "
        + kStaleTable + "; " + kRankTable + "; " + kFindTable + ";");
    for (const auto &[name, text] : triggers(db, table))
        db.exec(text);
    markAllStale(db, table);
}

bool intact(Connection &db, const std::string &table)
{
    auto expected = triggers(db, table);
    expected.emplace_back("_kalvo_find_stale", kStaleTable);
    expected.emplace_back("_kalvo_find_rank", kRankTable);
    expected.emplace_back("_kalvo_find", kFindTable);
    // One statement serves every name, reset between lookups; a missing object makes step return
    // false.
    auto stored = db.prepare("SELECT sql FROM sqlite_master WHERE name = ?");
    for (const auto &[name, text] : expected) {
        stored.bindTextOrNull(1, name);
        const bool same = stored.step() && stored.columnText(0) == text;
        stored.reset();
        if (!same)
            return false;
    }
    return true;
}

bool suspendInsertMark(Connection &db, const std::string &table)
{
    if (!intact(db, table))
        return false;
    // Only the insert trigger goes; update and delete keep marking during the batch.
    db.exec("DROP TRIGGER " + quoted(triggerName(table, "+")));
    return true;
}

void resumeInsertMark(Connection &db, const std::string &table)
{
    // In the order of the numbers, so that the stale table grows at its end (an index would
    // give them in its own order).
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table)
        + " NOT INDEXED");
    // front() is the insert trigger, recreated with the exact text intact expects.
    db.exec(triggers(db, table).front().second);
}

} // namespace store::findtables
