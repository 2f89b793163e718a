#include "exchange/FileSnapshot.h"

#include "base/Utf8.h"
#include "store/Definitions.h"
#include "store/Errors.h"
#include "store/Table.h"

#include <sqlite3.h>

namespace exchange {

namespace {

// As long as the table's own connection waits for another program's lock.
constexpr int kBusyTimeoutMs = 5000;
// SQLite maps no more than its build allows (2 GB as usually built) and reads the rest.
constexpr long long kMappedBytes = 1LL << 40;

std::string quoted(const std::string &identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// The hidden column that holds an indexed field's sort key, as the engine names it.
std::string keyColumn(const std::string &fieldName)
{
    return quoted(fieldName + "#key");
}

std::vector<std::string> splitFields(const std::string &list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

FileSnapshot::FileSnapshot(store::Table &table, bool mapFile) : m_table(table)
{
    const std::string path = table.openedFilePath();
    if (path.empty())
        throw store::DatabaseError("Operation bei geschlossener Datenmenge nicht ausführbar");
    m_db.open(path, false);
    sqlite3_busy_timeout(m_db.handle(), kBusyTimeoutMs);
    m_db.exec("PRAGMA query_only = 1");
    // Mapped, SQLite reads every page in place instead of copying it into its cache. No writer
    // can shorten the file under the read transaction's lock.
    if (mapFile)
        m_db.exec("PRAGMA mmap_size = " + std::to_string(kMappedBytes));
    // The read transaction starts with the first read below and holds until the snapshot ends.
    m_db.exec("BEGIN");

    auto meta = m_db.prepare("SELECT value FROM _kalvo_meta WHERE key = 'table'");
    if (!meta.step())
        throw store::DatabaseError("Die Datei '" + path + "' ist keine Tabelle von MV KalVo");
    m_sqlTable = quoted(meta.columnText(0));

    auto index = m_db.prepare("SELECT name, fields, options FROM _kalvo_indexes");
    while (index.step()) {
        if (!base::sameName(index.columnText(0), table.indexName()))
            continue;
        if ((index.columnInt(2) & store::ixPrimary) == 0)
            for (const std::string &name : splitFields(index.columnText(1)))
                m_orderBy += keyColumn(name) + ", ";
        break;
    }
    m_orderBy += "rowid";
}

// Closing the connection ends the read transaction; nothing was written that could be lost.
FileSnapshot::~FileSnapshot() = default;

std::pair<std::int64_t, std::int64_t> FileSnapshot::numberRange()
{
    auto stmt = m_db.prepare("SELECT min(rowid), max(rowid) FROM " + m_sqlTable);
    if (!stmt.step() || stmt.columnIsNull(0))
        return { 0, -1 };
    return { stmt.columnInt(0), stmt.columnInt(1) };
}

void FileSnapshot::inIndexOrderImpl(void (*sink)(void *, std::int64_t), void *context)
{
    auto stmt = m_db.prepare("SELECT rowid FROM " + m_sqlTable + " ORDER BY " + m_orderBy);
    while (stmt.step())
        sink(context, stmt.columnInt(0));
}

void FileSnapshot::recordsImpl(const std::vector<int> &fieldNos, bool indexOrder,
    void (*sink)(void *, std::int64_t, const std::string_view *), void *context)
{
    std::string columns = "rowid";
    for (int no : fieldNos) {
        const store::Field &f = m_table.field(no);
        columns += ", ";
        columns += f.dataType() == store::FieldType::AutoInc ? std::string("rowid")
                                                             : quoted(f.fieldName());
    }
    auto stmt = m_db.prepare("SELECT " + columns + " FROM " + m_sqlTable
        + (indexOrder ? " ORDER BY " + m_orderBy : std::string()));
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        sink(context, stmt.columnInt(0), values.data());
    }
}

} // namespace exchange
