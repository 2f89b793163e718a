#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace store {

class Connection;

// The file's own facts in _kalvo_meta, one text per key: its format and version, the table's
// name, the collator and find fold its derived data was made by, its identity, how far a fresh
// build of the find text has got, and the sync's interval. The only reader and writer of that
// table; every key it knows is named here.
class FileMeta
{
public:
    static constexpr const char *kFormat = "format";
    static constexpr const char *kVersion = "version";
    static constexpr const char *kTable = "table";
    static constexpr const char *kCollator = "collator";
    static constexpr const char *kIdentity = "identity";
    static constexpr const char *kFindFold = "find-fold";
    static constexpr const char *kFindWalk = "find-walk";
    static constexpr const char *kSyncEvery = "sync-every";

    explicit FileMeta(Connection &db) : m_db(db) { }

    // Creates the empty table, in the caller's write transaction.
    void create();

    // Every key with its value; throws DatabaseError where the table cannot be read.
    std::map<std::string, std::string> all();
    std::optional<std::string> read(std::string_view key);
    bool has(std::string_view key);
    // The following write in the caller's write transaction.
    void write(std::string_view key, std::string_view value);
    void erase(std::string_view key);
    // Records a new identity unless the file holds one: 16 random bytes from SQLite's generator,
    // which is seeded from the system's.
    void giveIdentity();

private:
    Connection &m_db;
};

} // namespace store
