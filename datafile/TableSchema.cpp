/*
 * Checks a table's field and index definitions when constructed and writes a version-1 data file
 * for them in the caller's transaction. The constructor refuses an empty field list and then runs
 * checkFields and checkIndexes; checkIndexes also fills m_keyed, which tableSql, indexSql and
 * staleKeyTriggerSql read, so write relies on a construction that did not throw. write creates the
 * file's metadata, runs the description tables, data table, indexes and triggers as one batch,
 * then describe records the definitions in those tables. Every refusal throws a DatabaseError that
 * names the path.
 */
#include "datafile/TableSchema.h"

#include "base/Utf8.h"
#include "datafile/Errors.h"
#include "datafile/FileMeta.h"
#include "datafile/Messages.h"
#include "datafile/Sqlite.h"

namespace store {

using base::sameName;

namespace {

// The position columns hold each definition's 0-based place, as describe binds it.
const char *const kDescriptionSql
    = "CREATE TABLE _kalvo_fields (position INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT "
      "NOT NULL, size INTEGER NOT NULL, required INTEGER NOT NULL);"
      "CREATE TABLE _kalvo_indexes (position INTEGER PRIMARY KEY, name TEXT NOT NULL, fields "
      "TEXT NOT NULL, options INTEGER NOT NULL);";

// Only '/' separates directories here, and the last three characters are dropped as ".db":
// "data/kunden.db" gives "kunden".
std::string tableNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.size() - 3);
}

} // namespace

// Reads back exactly the texts describe writes for the two types.
FieldType TableSchema::fieldType(const std::string &name)
{
    return name == "autoinc" ? FieldType::AutoInc
        : name == "string"   ? FieldType::String
                             : FieldType::Unknown;
}

// The definitions are held by reference, so they must outlive this object.
TableSchema::TableSchema(const std::string &path, const FieldDefs &fields, const IndexDefs &indexes)
    : m_path(path), m_table(tableNameOf(path)), m_fields(fields), m_indexes(indexes)
{
    // Fields are checked before indexes because fieldNumber takes the first field whose name
    // matches.
    if (m_fields.count() == 0)
        refuse(messages::kNoFields);
    checkFields();
    checkIndexes();
}

void TableSchema::refuse(const std::string &why) const
{
    throw DatabaseError(messages::cannotCreate(m_path, why));
}

void TableSchema::checkFields() const
{
    // At most one AutoInc field per table; a second is refused.
    bool counter = false;
    for (int i = 0; i < m_fields.count(); ++i) {
        const FieldDef &def = m_fields[i];
        if (def.name.empty())
            refuse(messages::kFieldWithoutName);
        // Each field is compared with every earlier one, so the message names the later of two
        // duplicates.
        for (int j = 0; j < i; ++j)
            if (sameName(m_fields[j].name, def.name))
                refuse(messages::duplicateField(def.name));
        if (def.type == FieldType::String && def.size == 0)
            refuse(messages::fieldOfSizeZero(def.name));
        if (def.type == FieldType::AutoInc) {
            if (counter)
                refuse(messages::kSecondCounter);
            counter = true;
        }
        if (def.type == FieldType::Unknown)
            refuse(messages::fieldWithoutType(def.name));
    }
}

int TableSchema::fieldNumber(const std::string &name) const
{
    for (int i = 0; i < m_fields.count(); ++i)
        if (sameName(m_fields[i].name, name))
            return i;
    refuse(messages::unknownField(name));
}

// Which fields an index orders by: those get a sort key column.
void TableSchema::checkIndexes()
{
    // One flag per field, all false at first; an index adds a key column only for the fields it
    // names.
    m_keyed.assign(static_cast<size_t>(m_fields.count()), false);
    for (const IndexDef &def : m_indexes.items()) {
        const std::vector<std::string> names = splitFields(def.fields);
        // A primary index must name exactly the counter, which already orders the rows as the
        // INTEGER PRIMARY KEY, so it gets no key column.
        if (def.options & ixPrimary) {
            if (names.size() != 1 || m_fields[fieldNumber(names[0])].type != FieldType::AutoInc)
                refuse(messages::primaryIndexNotOnCounter(def.name));
            continue;
        }
        for (const std::string &name : names) {
            const int no = fieldNumber(name);
            if (m_fields[no].type != FieldType::String)
                refuse(messages::indexOnNonText(def.name));
            // A field named by several indexes is flagged once and gets one key column.
            m_keyed[static_cast<size_t>(no)] = true;
        }
    }
}

std::string TableSchema::tableSql() const
{
    std::string columns;
    for (int i = 0; i < m_fields.count(); ++i) {
        const FieldDef &def = m_fields[i];
        if (!columns.empty())
            columns += ", ";
        if (def.type == FieldType::AutoInc) {
            // The counter becomes the rowid alias, which the sync triggers compare as NEW.rowid
            // and OLD.rowid.
            columns += quoted(def.name) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        } else {
            columns += quoted(def.name) + " TEXT";
            if (def.required)
                columns += " NOT NULL CHECK (" + quoted(def.name) + " <> '')";
        }
    }
    // Key columns follow all fields, in field order.
    for (int i = 0; i < m_fields.count(); ++i)
        if (m_keyed[static_cast<size_t>(i)])
            columns += ", " + keyColumn(m_fields[i].name) + " BLOB";
    return "CREATE TABLE " + quoted(m_table) + " (" + columns + ");";
}

std::string TableSchema::indexSql() const
{
    std::string sql;
    for (const IndexDef &def : m_indexes.items()) {
        if (def.options & ixPrimary)
            continue;
        std::string keys;
        for (const std::string &name : splitFields(def.fields))
            keys += (keys.empty() ? "" : ", ") + keyColumn(m_fields[fieldNumber(name)].name);
        // Indexes sort by key columns, not texts; each index's name is prefixed with the table's,
        // so the same index name can be used in different tables.
        sql += "CREATE INDEX " + quoted(m_table + "." + def.name) + " ON " + quoted(m_table) + " ("
            + keys + ");";
    }
    return sql;
}

// A program that changes a text without its key leaves the key stale; these triggers mark it
// missing so that the next opening rebuilds it.
std::string TableSchema::staleKeyTriggerSql() const
{
    std::string sql;
    for (int i = 0; i < m_fields.count(); ++i) {
        if (!m_keyed[static_cast<size_t>(i)])
            continue;
        const std::string f = quoted(m_fields[i].name);
        const std::string k = keyColumn(m_fields[i].name);
        // Fires only when the text changed and the key did not; IS compares NULLs as equal. The
        // trigger writes only the key column, so it does not fire itself again.
        sql += "CREATE TRIGGER " + quoted(m_table + "." + m_fields[i].name + "#stale")
            + " AFTER UPDATE OF " + f + " ON " + quoted(m_table) + " WHEN NEW." + f + " IS NOT OLD."
            + f + " AND NEW." + k + " IS OLD." + k + " BEGIN UPDATE " + quoted(m_table) + " SET "
            + k + " = NULL WHERE rowid = NEW.rowid; END;";
    }
    return sql;
}

void TableSchema::write(Connection &db, const std::string &collatorVersion) const
{
    // The metadata store is created first, so that describe can write to it after the batch.
    FileMeta(db).create();
    db.exec(kDescriptionSql + tableSql() + indexSql() + staleKeyTriggerSql());
    describe(db, collatorVersion);
}

void TableSchema::describe(Connection &db, const std::string &collatorVersion) const
{
    FileMeta meta(db);
    // The file's format and version 1 are recorded before its table name and collator version.
    meta.write(FileMeta::kFormat, kFormat);
    meta.write(FileMeta::kVersion, "1");
    meta.write(FileMeta::kTable, m_table);
    meta.write(FileMeta::kCollator, collatorVersion);
    meta.giveIdentity();
    auto fields = db.prepare("INSERT INTO _kalvo_fields VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < m_fields.count(); ++i) {
        const FieldDef &def = m_fields[i];
        fields.bind(1, i)
            .bindTextOrNull(2, def.name)
            .bindTextOrNull(3, def.type == FieldType::AutoInc ? "autoinc" : "string")
            .bind(4, static_cast<std::int64_t>(def.size))
            .bind(5, std::int64_t { def.required ? 1 : 0 })
            .run();
    }
    auto indexes = db.prepare("INSERT INTO _kalvo_indexes VALUES (?, ?, ?, ?)");
    for (int i = 0; i < m_indexes.count(); ++i)
        indexes.bind(1, i)
            .bindTextOrNull(2, m_indexes[i].name)
            .bindTextOrNull(3, m_indexes[i].fields)
            .bind(4, static_cast<std::int64_t>(m_indexes[i].options))
            .run();
}

} // namespace store
