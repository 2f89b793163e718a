#include "store/FindIndex.h"

#include "store/DataFile.h"
#include "store/FindFold.h"
#include "store/Sqlite.h"

#include <cstdint>
#include <vector>

namespace store::findindex {

namespace {

// Records folded per write transaction.
constexpr int kBatch = 10000;

const char *const kStaleTable = "CREATE TABLE _kalvo_find_stale (record INTEGER PRIMARY KEY)";
const char *const kFindTable = "CREATE VIRTUAL TABLE _kalvo_find USING fts5(text, "
                               "tokenize='trigram case_sensitive 1', columnsize=0)";

std::string triggerName(const std::string &table, const char *what)
{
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

std::string storedFold(Connection &db)
{
    auto stmt = db.prepare("SELECT value FROM _kalvo_meta WHERE key = 'find-fold'");
    return stmt.step() ? stmt.columnText(0) : std::string();
}

void markAllStale(Connection &db, const std::string &table)
{
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table));
    auto stamp = db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES ('find-fold', ?)");
    stamp.bindTextOrNull(1, FindFold::version()).run();
}

// Folds one batch of stale records in the caller's transaction; how many it took.
int refreshBatch(Connection &db, const DataFile &file, const FindFold &fold)
{
    std::string columns;
    std::vector<int> fieldNos;
    for (size_t i = 0; i < file.fields.size(); ++i)
        if (file.fields[i].type == FieldType::String) {
            columns += ", " + file.valueColumn(static_cast<int>(i));
            fieldNos.push_back(static_cast<int>(i));
        }
    auto stale = db.prepare("SELECT s.record, d.rowid" + columns
        + " FROM _kalvo_find_stale s LEFT JOIN " + file.sqlTable()
        + " d ON d.rowid = s.record ORDER BY s.record LIMIT " + std::to_string(kBatch));
    auto remove = db.prepare("DELETE FROM _kalvo_find WHERE rowid = ?");
    auto insert = db.prepare("INSERT INTO _kalvo_find (rowid, text) VALUES (?, ?)");
    std::vector<std::string> values(fieldNos.size());
    int taken = 0;
    while (stale.step()) {
        const std::int64_t id = stale.columnInt(0);
        remove.bind(1, id).run();
        if (!stale.columnIsNull(1)) {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = stale.columnBytesUntilNextStep(static_cast<int>(i) + 2);
            insert.bind(1, id).bindTextOrNull(2, joinedText(fold, values.data(), values.size()));
            insert.run();
        }
        ++taken;
    }
    stale.reset();
    db.exec("DELETE FROM _kalvo_find_stale WHERE record IN (SELECT record FROM _kalvo_find_stale "
            "ORDER BY record LIMIT "
        + std::to_string(taken) + ")");
    return taken;
}

} // namespace

void install(Connection &db, const std::string &table)
{
    std::string sql;
    for (const auto &[name, text] : triggers(db, table))
        sql += "DROP TRIGGER IF EXISTS " + quoted(name) + "; ";
    db.exec(sql + "DROP TABLE IF EXISTS _kalvo_find; DROP TABLE IF EXISTS _kalvo_find_stale; "
        + kStaleTable + "; " + kFindTable + ";");
    for (const auto &[name, text] : triggers(db, table))
        db.exec(text);
    markAllStale(db, table);
}

bool intact(Connection &db, const std::string &table)
{
    auto expected = triggers(db, table);
    expected.emplace_back("_kalvo_find_stale", kStaleTable);
    expected.emplace_back("_kalvo_find", kFindTable);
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
    db.exec("DROP TRIGGER " + quoted(triggerName(table, "+")));
    return true;
}

void resumeInsertMark(Connection &db, const std::string &table)
{
    // In the order of the numbers, so that the stale table grows at its end (an index would
    // give them in its own order).
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table)
        + " NOT INDEXED");
    db.exec(triggers(db, table).front().second);
}

bool anyStale(Connection &db)
{
    auto stmt = db.prepare("SELECT 1 FROM _kalvo_find_stale LIMIT 1");
    return stmt.step();
}

std::size_t refresh(
    Connection &db, const DataFile &file, const FindFold &fold, const std::atomic<bool> *stop)
{
    std::size_t folded = 0;
    if (storedFold(db) != FindFold::version()) {
        Transaction transaction(db);
        markAllStale(db, file.tableName);
        transaction.commit();
    }
    while ((!stop || !*stop) && anyStale(db)) {
        Transaction transaction(db);
        const int taken = refreshBatch(db, file, fold);
        transaction.commit();
        folded += static_cast<std::size_t>(taken);
    }
    return folded;
}

std::string joinedText(const FindFold &fold, const std::string *values, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '\n';
        fold.appendFolded(values[i], text);
    }
    return text;
}

} // namespace store::findindex
