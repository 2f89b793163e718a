#pragma once

#include "datafile/Definitions.h"

#include <string>
#include <vector>

namespace store {

class Connection;

// The tables of version 1 of the file format: the data table with its hidden sort key columns,
// indexes and triggers, and the engine's description of it (_kalvo_meta, _kalvo_fields,
// _kalvo_indexes). Later versions add to it by migrations (see Migrations.h).
class TableSchema
{
public:
    // What _kalvo_meta's "format" says of every file of ours.
    static constexpr const char *kFormat = "MV KalVo table";
    // The type of a field as _kalvo_fields names it; Unknown for any other text.
    static FieldType fieldType(const std::string &name);

    // Checks the definitions before anything touches the disk; raises the engine's error for the
    // data file at path when they cannot make a table.
    TableSchema(const std::string &path, const FieldDefs &fields, const IndexDefs &indexes);

    // The data table's name in the file: the data file's name without ".db".
    const std::string &tableName() const { return m_table; }
    // Writes the schema and its description, at version 1, in the caller's transaction.
    void write(Connection &db, const std::string &collatorVersion) const;

private:
    [[noreturn]] void refuse(const std::string &why) const;
    void checkFields() const;
    void checkIndexes();
    int fieldNumber(const std::string &name) const;
    std::string tableSql() const;
    std::string indexSql() const;
    std::string staleKeyTriggerSql() const;
    void describe(Connection &db, const std::string &collatorVersion) const;

    std::string m_path;
    std::string m_table;
    const FieldDefs &m_fields;
    const IndexDefs &m_indexes;
    std::vector<bool> m_keyed; // per field: an index orders by it
};

} // namespace store
