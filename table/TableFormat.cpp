/*
 * Finds, creates and opens the table's data file. The path comes from the table name, with
 * backslashes turned into slashes and ".db" added when it is missing. Impl opens the database and
 * prepares the statement that reads one record's fields by rowid. openFile then makes one Field
 * for each field definition the file holds.
 */
#include "table/TableImpl.h"

#include "datafile/Errors.h"
#include "datafile/Messages.h"

#include <algorithm>

namespace store {

namespace {

// Joins the value columns in field order with ", ": two fields give "a, b", and no fields give an
// empty list.
std::string selectListOf(const DataFile &file)
{
    std::string list;
    for (size_t i = 0; i < file.fields.size(); ++i)
        list += (list.empty() ? "" : ", ") + file.valueColumn(static_cast<int>(i));
    return list;
}

} // namespace

// readRecord is built from selectList and sqlTable, so those members must be declared before it.
Table::Impl::Impl(const std::string &path, int busyTimeoutMs)
    : database(path, busyTimeoutMs),
      db(database.connection()),
      file(database.file()),
      collator(database.collator()),
      sqlTable(file.sqlTable()),
      selectList(selectListOf(file)),
      readRecord(db.prepare("SELECT " + selectList + " FROM " + sqlTable + " WHERE rowid = ?"))
{ }

std::string Table::dataFilePath() const
{
    std::string path = m_tableName;
    std::replace(path.begin(), path.end(), '\\', '/');
    // For example, "data\people" becomes "data/people.db", while "x.db" stays as it is.
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".db") != 0)
        path += ".db";
    return path;
}

void Table::createTable()
{
    if (active())
        throw DatabaseError(messages::kOpen);
    Database::create(dataFilePath(), m_fieldDefs, m_indexDefs);
}

std::unique_ptr<Table::Impl> Table::openFile(std::vector<std::unique_ptr<Field>> &fields)
{
    auto impl = std::make_unique<Impl>(dataFilePath(), m_busyTimeoutMs);
    // Each Field is numbered by how many fields already stand before it.
    for (const FieldDef &def : impl->file.fields)
        fields.push_back(
            std::unique_ptr<Field>(new Field(this, static_cast<int>(fields.size()), def)));
    return impl;
}

std::string Table::openedFilePath() const
{
    return active() && m_impl ? m_impl->file.path : std::string();
}

DataFile Table::dataFile() const
{
    checkActive();
    DataFile file = m_impl->file;
    // The copy carries the table's own busy timeout, not the file's.
    file.busyTimeoutMs = m_busyTimeoutMs;
    return file;
}

void Table::checkSameFile() const
{
    m_impl->database.checkSameFile(dataFilePath());
}

} // namespace store
