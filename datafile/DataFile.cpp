/*
 * Builds SQL text from a DataFile's plain values: the quoted table name, the column behind a field
 * number, an index found by name, and an ORDER BY list from an index's field numbers.
 */
#include "datafile/DataFile.h"

#include "base/Utf8.h"
#include "datafile/Sqlite.h"

namespace store {

std::string DataFile::sqlTable() const
{
    return quoted(tableName);
}

std::string DataFile::valueColumn(int fieldNo) const
{
    const FieldDef &def = fields.at(static_cast<size_t>(fieldNo));
    // The counter field has no column of its own; its value is the SQLite rowid.
    return def.type == FieldType::AutoInc ? std::string("rowid") : quoted(def.name);
}

const IndexInfo *DataFile::findIndex(const std::string &name) const
{
    for (const IndexInfo &info : indexes)
        if (base::sameName(info.name, name))
            return &info;
    return nullptr;
}

std::string DataFile::orderBy(const IndexInfo *info) const
{
    std::string list;
    if (info && !info->primary)
        for (int no : info->fields)
            list += keyColumn(fields.at(static_cast<size_t>(no)).name) + ", ";
    return list + "rowid";
}

} // namespace store
