/*
 * Keeps the data table's record count in a one-row table _kalvo_count, which an AFTER INSERT and
 * an AFTER DELETE trigger named after the table raise and lower. read accepts the counter only
 * when the table and both triggers hold exactly the SQL that install writes, and the table has a
 * single non-negative integer row. suspendInsertCount and resumeInsertCount bracket a bulk insert
 * by dropping the insert trigger and then recreating it.
 */
#include "datafile/RecordCounter.h"

#include "datafile/Sqlite.h"

namespace store::recordcounter {

namespace {

std::string insertTrigger(const std::string &table)
{
    return table + "#count+";
}

std::string deleteTrigger(const std::string &table)
{
    return table + "#count-";
}

// The triggers' text exactly as SQLite keeps it in sqlite_master.
std::string triggerSql(const std::string &table, bool insert)
{
    return "CREATE TRIGGER " + quoted(insert ? insertTrigger(table) : deleteTrigger(table))
        + (insert ? " AFTER INSERT ON " : " AFTER DELETE ON ") + quoted(table)
        + " BEGIN UPDATE _kalvo_count SET records = records " + (insert ? "+" : "-") + " 1; END";
}

const char *const kCounterTable = "CREATE TABLE _kalvo_count (records INTEGER NOT NULL)";

} // namespace

std::optional<std::int64_t> read(Connection &db, const std::string &table)
{
    auto schema = db.prepare("SELECT name, sql FROM sqlite_master WHERE name IN (?1, ?2, ?3)");
    schema.bindTextOrNull(1, "_kalvo_count")
        .bindTextOrNull(2, insertTrigger(table))
        .bindTextOrNull(3, deleteTrigger(table));
    int found = 0;
    // The query matches by name only, so each row's SQL is compared with what install writes, and
    // any altered definition rejects the counter.
    while (schema.step()) {
        const std::string name = schema.columnText(0);
        const std::string sql = schema.columnText(1);
        const std::string expected = name == "_kalvo_count" ? std::string(kCounterTable)
            : name == insertTrigger(table)                  ? triggerSql(table, true)
                                                            : triggerSql(table, false);
        if (sql != expected)
            return std::nullopt;
        ++found;
    }
    // Fewer than three rows means the table or one of the triggers is missing.
    if (found != 3)
        return std::nullopt;
    // LIMIT 2 lets the second step find an extra row without scanning further, and typeof rejects
    // a count stored as text or real.
    auto rows = db.prepare("SELECT records, typeof(records) FROM _kalvo_count LIMIT 2");
    if (!rows.step() || rows.columnText(1) != "integer")
        return std::nullopt;
    const std::int64_t records = rows.columnInt(0);
    if (records < 0 || rows.step())
        return std::nullopt;
    return records;
}

void install(Connection &db, const std::string &table)
{
    // Dropping first replaces a partial or altered counter. The count is taken before the triggers
    // exist, so it starts equal to the rows already present.
    db.exec("DROP TRIGGER IF EXISTS " + quoted(insertTrigger(table)) + "; DROP TRIGGER IF EXISTS "
        + quoted(deleteTrigger(table)) + "; DROP TABLE IF EXISTS _kalvo_count; " + kCounterTable
        + "; INSERT INTO _kalvo_count SELECT count(*) FROM " + quoted(table) + "; "
        + triggerSql(table, true) + "; " + triggerSql(table, false) + ";");
}

bool suspendInsertCount(Connection &db, const std::string &table)
{
    // The whole counter is checked before anything is dropped, so an incomplete counter stays as
    // it was.
    if (!read(db, table))
        return false;
    db.exec("DROP TRIGGER " + quoted(insertTrigger(table)));
    return true;
}

void resumeInsertCount(Connection &db, const std::string &table, std::int64_t added)
{
    // For example, a count of 10 with 5 added gives 15. The trigger is then recreated with the SQL
    // that read expects.
    auto update = db.prepare("UPDATE _kalvo_count SET records = records + ?");
    update.bind(1, added).run();
    db.exec(triggerSql(table, true));
}

} // namespace store::recordcounter
