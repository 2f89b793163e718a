/*
 * Reads and writes the key/value rows of _kalvo_meta through a borrowed connection, each call
 * preparing its own statement. create must run before any other call on a new file, and write,
 * erase and giveIdentity rely on the caller's transaction.
 */
#include "datafile/FileMeta.h"

#include "datafile/Sqlite.h"

namespace store {

void FileMeta::create()
{
    m_db.exec("CREATE TABLE _kalvo_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

std::map<std::string, std::string> FileMeta::all()
{
    std::map<std::string, std::string> values;
    auto stmt = m_db.prepare("SELECT key, value FROM _kalvo_meta");
    // key is the table's primary key, so each key appears once in the map.
    while (stmt.step())
        values[stmt.columnText(0)] = stmt.columnText(1);
    return values;
}

std::optional<std::string> FileMeta::read(std::string_view key)
{
    auto stmt = m_db.prepare("SELECT value FROM _kalvo_meta WHERE key = ?");
    stmt.bindTextOrNull(1, key);
    if (!stmt.step())
        return std::nullopt;
    return stmt.columnText(0);
}

bool FileMeta::has(std::string_view key)
{
    auto stmt = m_db.prepare("SELECT 1 FROM _kalvo_meta WHERE key = ?");
    stmt.bindTextOrNull(1, key);
    return stmt.step();
}

void FileMeta::write(std::string_view key, std::string_view value)
{
    // INSERT OR REPLACE overwrites a key's earlier value instead of failing on the duplicate
    // primary key.
    m_db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES (?, ?)")
        .bindTextOrNull(1, key)
        .bindTextOrNull(2, value)
        .run();
}

void FileMeta::erase(std::string_view key)
{
    m_db.prepare("DELETE FROM _kalvo_meta WHERE key = ?").bindTextOrNull(1, key).run();
}

void FileMeta::giveIdentity()
{
    // OR IGNORE keeps an identity already stored, so repeated calls never change it.
    m_db.exec("INSERT OR IGNORE INTO _kalvo_meta VALUES ('identity', lower(hex(randomblob(16))))");
}

} // namespace store
