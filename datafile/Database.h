#pragma once

#include "datafile/Collator.h"
#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"

#include <cstdint>
#include <string>

namespace store {

class FieldDefs;
class IndexDefs;

// The front door to a data file: the only place that opens one. It owns the table's own
// connection, sets every connection up alike (pragmas, busy timeout), checks that the file is
// one of ours, brings an older one up to the current version and repairs what another program
// may have left (sort keys, record counter, find text), before any record is read.
class Database
{
public:
    enum class Access { Read, Write };

    // Opens the data file at path for the table's own use; the file is never modified unless it
    // has shown that it is an undamaged table of ours.
    Database(const std::string &path, int busyTimeoutMs);
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Connection &connection() { return m_db; }
    // The order of the indexes, as the file's sort keys were made by it.
    Collator &collator() { return m_collator; }
    const DataFile &file() const { return m_file; }
    // The file's record counter when it was opened.
    std::int64_t recordsAtOpen() const { return m_recordsAtOpen; }
    // Raises the engine's error when the file opened is no longer at its place (shown as path).
    void checkSameFile(const std::string &path) const;
    // The version of the file format that this program writes.
    static int currentVersion();

    // A connection of its own to the file, set up as the table's own is, for use on any thread:
    // Read never writes (and can map the file into memory); both wait as long for a lock.
    static void connect(Connection &db, const DataFile &file, Access access, bool mapFile = false);

    // Creates a data file at path from the definitions, replacing one that is there; it exists
    // only once it is complete.
    static void create(const std::string &path, const FieldDefs &fields, const IndexDefs &indexes);

private:
    void findFile(const std::string &path);
    std::string readVersion(const std::string &path);
    void readFields(const std::string &path);
    void readIndexes(const std::string &path);
    void prepareUse(const std::string &path, const std::string &version);
    void rebuildKeys(bool all);
    void mendFindText();
    std::int64_t countRecords();

    Connection m_db;
    Collator m_collator;
    DataFile m_file;
    std::string m_collatorVersion; // the one the file's sort keys were made by
    std::int64_t m_recordsAtOpen = 0;
};

} // namespace store
