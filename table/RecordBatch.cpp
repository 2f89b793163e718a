#include "table/RecordBatch.h"

#include "datafile/Collator.h"
#include "datafile/Database.h"
#include "datafile/Errors.h"
#include "datafile/FileMeta.h"
#include "datafile/FindTables.h"
#include "datafile/RecordCounter.h"
#include "datafile/RecordWrite.h"
#include "datafile/SyncTables.h"
#include "table/Table.h"

namespace store {

RecordBatch::RecordBatch(const DataFile &file) : m_collator(std::make_unique<Collator>())
{
    const std::vector<int> texts = recordwrite::textFields(file);
    for (int no : texts) {
        const FieldDef &f = file.fields[static_cast<size_t>(no)];
        m_names.push_back(f.name);
        m_sizes.push_back(f.size);
        m_keyed.push_back(file.hasKey[static_cast<size_t>(no)]);
        m_columns += (m_columns.empty() ? "" : ", ") + quoted(f.name);
    }
    Database::connect(m_db, file, Database::Access::Write);
    m_transaction.emplace(m_db);
    m_tableName = file.tableName;
    m_sqlTable = file.sqlTable();
    m_startedEmpty = !m_db.prepare("SELECT 1 FROM " + m_sqlTable + " LIMIT 1").step();
    if (m_startedEmpty)
        takeOffIndexesAndCount();
    m_insert = m_db.prepare(recordwrite::sql(file, true, texts));
    m_keyOf.resize(m_names.size());
    m_read = m_db.prepare("SELECT " + m_columns + " FROM " + m_sqlTable + " WHERE rowid = ?");
}

RecordBatch::RecordBatch(Table &table) : RecordBatch(table.dataFile()) { }

// Keeping four indexes ordered while a million records arrive costs three times what building
// them once afterwards does; each trigger run per record costs about as much as the record's
// own insert, and what the triggers do for all of them is one statement at the end.
void RecordBatch::takeOffIndexesAndCount()
{
    std::vector<std::string> indexNames;
    {
        Statement indexes = m_db.prepare("SELECT name, sql FROM sqlite_master WHERE type = "
                                         "'index' AND tbl_name = ? AND sql IS NOT NULL");
        indexes.bindTextOrNull(1, std::string_view(m_tableName));
        while (indexes.step()) {
            indexNames.push_back(indexes.columnText(0));
            m_indexesToBuild.push_back(indexes.columnText(1));
        }
    }
    for (const std::string &name : indexNames)
        m_db.exec("DROP INDEX " + quoted(name));
    m_countSuspended = recordcounter::suspendInsertCount(m_db, m_tableName);
    m_findMarkSuspended = findtables::suspendInsertMark(m_db, m_tableName);
    m_numberReusedSuspended = synctables::suspendNumberReused(m_db, m_tableName);
}

// Without commit() the transaction rolls back as it ends.
RecordBatch::~RecordBatch() = default;

void RecordBatch::forEachStored(
    const std::function<void(std::int64_t, const std::vector<std::string_view> &)> &sink)
{
    Statement all = m_db.prepare("SELECT rowid, " + m_columns + " FROM " + m_sqlTable);
    std::vector<std::string> texts(m_names.size());
    std::vector<std::string_view> values(m_names.size());
    while (all.step()) {
        for (size_t i = 0; i < m_names.size(); ++i) {
            texts[i] = all.columnText(static_cast<int>(i + 1));
            values[i] = texts[i];
        }
        sink(all.columnInt(0), values);
    }
}

std::vector<std::string> RecordBatch::stored(std::int64_t number)
{
    std::vector<std::string> values;
    m_read.bind(1, number);
    if (m_read.step())
        for (size_t i = 0; i < m_names.size(); ++i)
            values.push_back(m_read.columnText(static_cast<int>(i)));
    m_read.reset();
    return values;
}

std::int64_t RecordBatch::insert(const std::vector<std::string> &values)
{
    // values and the keys stay as they are until run() has stored them.
    int p = 1;
    for (size_t i = 0; i < m_names.size(); ++i)
        m_insert.bindTextOrNullUntilReset(p++, std::string_view(values.at(i)));
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_keyed[i])
            m_insert.bindBlobUntilReset(p++, sortKey(i, values[i]));
    m_insert.run();
    m_insert.reset();
    ++m_inserted;
    return m_db.lastInsertRowid();
}

// Names, first names and above all cities come again and again in a file of many records: their
// keys are made once. A field whose values hardly repeat starts its keys afresh now and then, so
// that they take bounded memory.
const std::string &RecordBatch::sortKey(std::size_t field, const std::string &value)
{
    constexpr std::size_t kKeysKept = 1 << 16;
    std::unordered_map<std::string, std::string> &keys = m_keyOf[field];
    const auto known = keys.find(value);
    if (known != keys.end())
        return known->second;
    if (keys.size() == kKeysKept)
        keys.clear();
    std::string &key = keys[value];
    m_collator->sortKey(value, key);
    return key;
}

void RecordBatch::commit()
{
    // The triggers' work first: it reads the records in the order of their numbers, which the
    // table's pages hold before any index is there to be chosen instead.
    if (m_findMarkSuspended)
        findtables::resumeInsertMark(m_db, m_tableName);
    m_findMarkSuspended = false;
    if (m_numberReusedSuspended)
        synctables::resumeNumberReused(m_db, m_tableName);
    m_numberReusedSuspended = false;
    if (m_countSuspended)
        recordcounter::resumeInsertCount(m_db, m_tableName, m_inserted);
    m_countSuspended = false;
    for (const std::string &sql : m_indexesToBuild)
        m_db.exec(sql);
    m_indexesToBuild.clear();
    m_transaction->commit();
}

std::string tableIdentity(Table &table)
{
    Connection db;
    Database::connect(db, table.dataFile(), Database::Access::Write);
    FileMeta meta(db);
    if (std::optional<std::string> id = meta.read(FileMeta::kIdentity); id && !id->empty())
        return *id;
    // A table made before identities were written at creation gets one now; should another
    // program record one meanwhile, the first one stays.
    Transaction transaction(db);
    meta.giveIdentity();
    transaction.commit();
    return meta.read(FileMeta::kIdentity).value_or(std::string());
}

} // namespace store
