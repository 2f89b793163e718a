#pragma once

#include "datafile/Definitions.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace store {

// An index of an open table: its fields by number.
struct IndexInfo
{
    std::string name;
    std::vector<int> fields; // field numbers
    bool primary = false;
};

// An open table's data file as plain values, copied freely and read on any thread: what a
// connection of its own (the export's snapshot, the import's batch, the background reader) needs
// to find the file and to read or write its records as the table does.
// How long a connection waits for another program's lock unless the table is told otherwise.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

struct DataFile
{
    std::string path; // absolute, as found when the table opened
    dev_t device = 0;
    ino_t inode = 0;
    int busyTimeoutMs = kDefaultBusyTimeoutMs; // how long a connection waits for a lock
    std::string tableName; // the data table's name in the file
    std::vector<FieldDef> fields;
    std::vector<IndexInfo> indexes;
    std::vector<bool> hasKey; // per field: a sort key column exists

    // The quoted name of the data table.
    std::string sqlTable() const;
    // The column that holds a field's value ("rowid" for the counter field).
    std::string valueColumn(int fieldNo) const;
    // The index of that name (compared as the engine compares names); nullptr when unknown.
    const IndexInfo *findIndex(const std::string &name) const;
    // The ORDER BY list of an index's order, ties broken by number (nullptr: by number).
    std::string orderBy(const IndexInfo *info) const;
};

} // namespace store
