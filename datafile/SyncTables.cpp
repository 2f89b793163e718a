#include "datafile/SyncTables.h"

#include "datafile/Sqlite.h"

namespace store::synctables {

namespace {

struct FieldNames
{
    std::string counter; // empty when the table has none
    std::vector<std::string> texts; // in field order
};

FieldNames fieldNames(Connection &db)
{
    FieldNames names;
    auto fields = db.prepare("SELECT name, type FROM _kalvo_fields ORDER BY position");
    while (fields.step())
        if (fields.columnText(1) == "autoinc")
            names.counter = fields.columnText(0);
        else
            names.texts.push_back(fields.columnText(0));
    return names;
}

std::string tablesSql(const std::vector<std::string> &textFields)
{
    std::string base;
    for (const std::string &name : textFields)
        base += ", " + quoted(name) + " TEXT";
    return std::string("CREATE TABLE ") + kAccount
        + " (id INTEGER PRIMARY KEY CHECK (id = 1), url TEXT NOT NULL, user TEXT, address_book "
          "TEXT, password_command TEXT, sync_token TEXT);"
        + "CREATE TABLE " + kCards
        + " (number INTEGER PRIMARY KEY, href TEXT NOT NULL UNIQUE, etag TEXT, uid TEXT, card BLOB"
        + base + ");" + "CREATE TABLE " + kConflicts
        + " (number INTEGER NOT NULL, field TEXT NOT NULL, here TEXT, server TEXT, PRIMARY KEY "
          "(number, field));"
        + "CREATE TABLE " + kUnstored
        + " (href TEXT PRIMARY KEY, etag TEXT, name TEXT, reason TEXT);";
}

// What the sync state knows of a number belongs to the record that had it. A record inserted
// with the number of one deleted here (SQL can give numbers) is another record: the deleted
// one's card is forgotten, so that it comes back as a record rather than being overwritten with
// another person's values. A renumbered record takes its sync state along.
std::string forgetSql(const char *number)
{
    return std::string("DELETE FROM ") + kCards + " WHERE number = " + number + "; DELETE FROM "
        + kConflicts + " WHERE number = " + number + ";";
}

const char *const kNumberReused = "_kalvo_sync_number_reused";

// The trigger's statement as SQLite keeps it in sqlite_master (without the closing ';').
std::string numberReusedSql(const std::string &table)
{
    return std::string("CREATE TRIGGER ") + kNumberReused + " AFTER INSERT ON " + quoted(table)
        + " WHEN EXISTS (SELECT 1 FROM " + kCards + " WHERE number = NEW.rowid) BEGIN "
        + forgetSql("NEW.rowid") + " END";
}

std::string triggersSql(const std::string &table, const std::string &counter)
{
    std::string sql = numberReusedSql(table) + ";";
    if (!counter.empty())
        sql += "CREATE TRIGGER _kalvo_sync_renumbered AFTER UPDATE OF " + quoted(counter) + " ON "
            + quoted(table) + " WHEN NEW.rowid IS NOT OLD.rowid BEGIN " + forgetSql("NEW.rowid")
            + " UPDATE " + kCards + " SET number = NEW.rowid WHERE number = OLD.rowid; UPDATE "
            + kConflicts + " SET number = NEW.rowid WHERE number = OLD.rowid; END;";
    return sql;
}

} // namespace

void install(Connection &db, const std::string &table)
{
    const FieldNames names = fieldNames(db);
    db.exec(tablesSql(names.texts) + triggersSql(table, names.counter));
}

void addCardStates(Connection &db)
{
    db.exec(std::string("ALTER TABLE ") + kCards
        + " ADD COLUMN state TEXT NOT NULL DEFAULT 'synced' CHECK (state IN ('minted', "
          "'synced')); UPDATE "
        + kCards + " SET state = 'minted' WHERE etag IS NULL OR etag = ''");
}

bool suspendNumberReused(Connection &db, const std::string &table)
{
    auto stored = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
    stored.bindTextOrNull(1, std::string_view(kNumberReused));
    if (!stored.step() || stored.columnText(0) != numberReusedSql(table))
        return false;
    stored.reset();
    db.exec(std::string("DROP TRIGGER ") + kNumberReused);
    return true;
}

void resumeNumberReused(Connection &db, const std::string &table)
{
    // The conflicts first: the trigger forgets those of a number that has a card. The names are
    // qualified: the data table has a column Number too.
    const std::string reused = std::string("SELECT c.number FROM ") + kCards
        + " c WHERE EXISTS (SELECT 1 FROM " + quoted(table) + " d WHERE d.rowid = c.number)";
    db.exec(std::string("DELETE FROM ") + kConflicts + " WHERE number IN (" + reused
        + "); DELETE FROM " + kCards + " WHERE number IN (" + reused + ")");
    db.exec(numberReusedSql(table));
}

} // namespace store::synctables
