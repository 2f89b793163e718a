#include "store/FileSnapshot.h"

#include "store/Database.h"
#include "store/Table.h"

namespace store {

FileSnapshot::FileSnapshot(const DataFile &file, const std::string &indexName, bool mapFile)
    : m_file(file)
{
    Database::connect(m_db, m_file, Database::Access::Read, mapFile);
    // The read transaction starts with the first read below and holds until the snapshot ends.
    m_read.emplace(m_db, Transaction::Kind::Read);
    m_orderBy = m_file.orderBy(m_file.findIndex(indexName));
}

FileSnapshot::FileSnapshot(Table &table, bool mapFile)
    : FileSnapshot(table.dataFile(), table.indexName(), mapFile)
{ }

FileSnapshot::~FileSnapshot() = default;

std::pair<std::int64_t, std::int64_t> FileSnapshot::numberRange()
{
    // Each on its own is one step to an end of the table; both in one query read every record.
    const std::string table = m_file.sqlTable();
    auto stmt = m_db.prepare(
        "SELECT (SELECT min(rowid) FROM " + table + "), (SELECT max(rowid) FROM " + table + ")");
    if (!stmt.step() || stmt.columnIsNull(0))
        return { 0, -1 };
    return { stmt.columnInt(0), stmt.columnInt(1) };
}

void FileSnapshot::inIndexOrderImpl(void (*sink)(void *, std::int64_t), void *context)
{
    auto stmt = m_db.prepare("SELECT rowid FROM " + m_file.sqlTable() + " ORDER BY " + m_orderBy);
    while (stmt.step())
        sink(context, stmt.columnInt(0));
}

void FileSnapshot::recordsImpl(const std::vector<int> &fieldNos, bool indexOrder,
    void (*sink)(void *, std::int64_t, const std::string_view *), void *context)
{
    std::string columns = "rowid";
    for (int no : fieldNos)
        columns += ", " + m_file.valueColumn(no);
    auto stmt = m_db.prepare("SELECT " + columns + " FROM " + m_file.sqlTable()
        + (indexOrder ? " ORDER BY " + m_orderBy : std::string()));
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, stmt.columnInt(0), values.data());
    }
}

} // namespace store
