#include "store/Table.h"

#include "store/Collator.h"
#include "store/Errors.h"
#include "store/Sqlite.h"
#include "base/Utf8.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <unistd.h>

namespace store {

using base::sameName;
using base::utf8Left;

namespace {

const char *const kFormat = "MV KalVo table";
const char *const kFormatVersion = "1";

const char *const kClosedError = "Operation bei geschlossener Datenmenge nicht ausführbar";
const char *const kOpenError = "Operation bei geöffneter Datenmenge nicht ausführbar";
const char *const kEmptyError = "Operation bei leerer Datenmenge nicht ausführbar";
const char *const kNotEditingError = "Datenmenge weder im Editier- noch im Einfügemodus";
const char *const kNotSetKeyError = "Datenmenge nicht im Suchmodus";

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

std::string baseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void syncDirectory(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// What the engine knows about an open table beyond its fields.
struct IndexInfo
{
    std::string name;
    std::vector<int> fields; // field numbers
    bool primary = false;
};

using Key = std::vector<std::string>; // one sort key per index field

struct Table::Impl
{
    Connection db;
    Collator collator;
    std::string sqlTable; // quoted name of the data table
    std::vector<IndexInfo> indexes;
    std::vector<bool> hasKey; // per field: a sort key column exists
    const IndexInfo *index = nullptr; // the selected one
    std::map<std::string, std::vector<std::int64_t>> orderCache; // orders left, by index name
    // Where the data file was found when the table opened: the process may change its current
    // directory later (the export's file dialog does), the table stays where it was.
    std::string absolutePath;
    dev_t device = 0;
    ino_t inode = 0;

    Statement readRecord;
    Statement readKeys; // keys of the selected index for one record
    std::string selectList; // the fields, in field order

    // The first row of the order whose record sorts at or after (wanted, id) in the index whose
    // keys readKeys reads: a binary search in which each probe reads one record's keys by its id.
    static size_t lowerBound(const std::vector<std::int64_t> &order, const Key &wanted,
                             std::int64_t id, Statement &readKeys)
    {
        size_t lo = 0, hi = order.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            readKeys.bind(1, order[mid]);
            bool less = false;
            if (readKeys.step()) {
                int cmp = 0;
                for (size_t i = 0; i < wanted.size() && cmp == 0; ++i)
                    cmp = readKeys.columnBlob(static_cast<int>(i)).compare(wanted[i]);
                less = cmp < 0 || (cmp == 0 && order[mid] < id);
            }
            readKeys.reset();
            if (less)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Reads the sort keys of one record for an index on text fields.
    Statement keysOf(const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields)
    {
        std::string keys;
        for (int no : info.fields)
            keys += (keys.empty() ? "" : ", ") + keyColumn(fields[static_cast<size_t>(no)]->fieldName());
        return db.prepare("SELECT " + keys + " FROM " + sqlTable + " WHERE rowid = ?");
    }

    // Puts a stored record at its place in an order of the given index (nullptr: by number).
    size_t place(std::vector<std::int64_t> &order, const IndexInfo *info, const Key &fieldKeys,
                 std::int64_t id, Statement &readKeys)
    {
        size_t at = 0;
        if (!info || info->primary) {
            at = static_cast<size_t>(std::lower_bound(order.begin(), order.end(), id) - order.begin());
        } else {
            Key wanted;
            for (int no : info->fields)
                wanted.push_back(fieldKeys[static_cast<size_t>(no)]);
            at = lowerBound(order, wanted, id, readKeys);
        }
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
        return at;
    }

    const IndexInfo *findIndex(const std::string &name) const
    {
        for (const IndexInfo &info : indexes)
            if (sameName(info.name, name))
                return &info;
        return nullptr;
    }
};

// ---------------------------------------------------------------------------------------------
// Field

std::string Field::asString() const
{
    return m_table->readValue(m_no);
}

void Field::setAsString(const std::string &text)
{
    m_table->writeValue(m_no, text);
}

// ---------------------------------------------------------------------------------------------
// Table: settings

Table::Table(std::string componentName) : m_name(std::move(componentName)) { }

Table::~Table()
{
    close();
}

void Table::setTableName(const std::string &tableName)
{
    if (active())
        throw DatabaseError(kOpenError);
    m_tableName = tableName;
}

void Table::setTableType(TableType type)
{
    if (active())
        throw DatabaseError(kOpenError);
    m_tableType = type;
}

std::string Table::dataFilePath() const
{
    std::string path = m_tableName;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".db") != 0)
        path += ".db";
    return path;
}

void Table::setActive(bool value)
{
    if (value)
        open();
    else
        close();
}

void Table::checkActive() const
{
    if (!active())
        throw DatabaseError(kClosedError);
}

// ---------------------------------------------------------------------------------------------
// Creating

void Table::createTable()
{
    if (active())
        throw DatabaseError(kOpenError);
    const std::string path = dataFilePath();
    const std::string table = baseName(path).substr(0, baseName(path).size() - 3);
    auto refuse = [&](const std::string &why) {
        throw DatabaseError("Die Tabelle '" + path + "' kann nicht angelegt werden: " + why);
    };
    if (m_fieldDefs.count() == 0)
        refuse("keine Felder definiert");

    // Which fields an index orders by, checked before anything touches the disk.
    std::vector<bool> keyed(static_cast<size_t>(m_fieldDefs.count()), false);
    int autoInc = -1;
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        const FieldDef &def = m_fieldDefs[i];
        if (def.name.empty())
            refuse("ein Feld hat keinen Namen");
        for (int j = 0; j < i; ++j)
            if (sameName(m_fieldDefs[j].name, def.name))
                refuse("das Feld '" + def.name + "' ist doppelt definiert");
        if (def.type == FieldType::String && def.size == 0)
            refuse("das Feld '" + def.name + "' hat die Größe 0");
        if (def.type == FieldType::AutoInc) {
            if (autoInc >= 0)
                refuse("nur ein Zählerfeld ist möglich");
            autoInc = i;
        }
        if (def.type == FieldType::Unknown)
            refuse("das Feld '" + def.name + "' hat keinen Typ");
    }
    auto fieldNumber = [&](const std::string &name) {
        for (int i = 0; i < m_fieldDefs.count(); ++i)
            if (sameName(m_fieldDefs[i].name, name))
                return i;
        refuse("Feld '" + name + "' nicht gefunden");
        return -1;
    };
    for (const IndexDef &def : m_indexDefs.items()) {
        std::vector<std::string> names = splitFields(def.fields);
        if (def.options & ixPrimary) {
            if (names.size() != 1 || fieldNumber(names[0]) != autoInc)
                refuse("der Primärindex '" + def.name + "' muss auf dem Zählerfeld liegen");
            continue;
        }
        for (const std::string &name : names) {
            int no = fieldNumber(name);
            if (m_fieldDefs[no].type != FieldType::String)
                refuse("der Index '" + def.name + "' kann nur Textfelder ordnen");
            keyed[static_cast<size_t>(no)] = true;
        }
    }

    std::string columns;
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        const FieldDef &def = m_fieldDefs[i];
        if (!columns.empty())
            columns += ", ";
        if (def.type == FieldType::AutoInc) {
            columns += quoted(def.name) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        } else {
            columns += quoted(def.name) + " TEXT";
            if (def.required)
                columns += " NOT NULL CHECK (" + quoted(def.name) + " <> '')";
        }
    }
    for (int i = 0; i < m_fieldDefs.count(); ++i)
        if (keyed[static_cast<size_t>(i)])
            columns += ", " + keyColumn(m_fieldDefs[i].name) + " BLOB";

    std::string schema = "BEGIN;"
                         "CREATE TABLE _kalvo_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                         "CREATE TABLE _kalvo_fields (position INTEGER PRIMARY KEY, name TEXT "
                         "NOT NULL, type TEXT NOT NULL, size INTEGER NOT NULL, required INTEGER "
                         "NOT NULL);"
                         "CREATE TABLE _kalvo_indexes (position INTEGER PRIMARY KEY, name TEXT "
                         "NOT NULL, fields TEXT NOT NULL, options INTEGER NOT NULL);";
    schema += "CREATE TABLE " + quoted(table) + " (" + columns + ");";
    for (const IndexDef &def : m_indexDefs.items()) {
        if (def.options & ixPrimary)
            continue;
        std::string keys;
        for (const std::string &name : splitFields(def.fields))
            keys += (keys.empty() ? "" : ", ") + keyColumn(m_fieldDefs[fieldNumber(name)].name);
        schema += "CREATE INDEX " + quoted(table + "." + def.name) + " ON " + quoted(table) + " ("
                + keys + ");";
    }
    // A program that changes a text without its key leaves the key stale; this marks it missing
    // so that the next opening rebuilds it.
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        if (!keyed[static_cast<size_t>(i)])
            continue;
        const std::string f = quoted(m_fieldDefs[i].name);
        const std::string k = keyColumn(m_fieldDefs[i].name);
        schema += "CREATE TRIGGER " + quoted(table + "." + m_fieldDefs[i].name + "#stale")
                + " AFTER UPDATE OF " + f + " ON " + quoted(table) + " WHEN NEW." + f
                + " IS NOT OLD." + f + " AND NEW." + k + " IS OLD." + k + " BEGIN UPDATE "
                + quoted(table) + " SET " + k + " = NULL WHERE rowid = NEW.rowid; END;";
    }

    // Built under a temporary name and renamed into place, so that the data file exists only
    // as a complete table.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    {
        Connection db;
        db.open(temporary, true);
        db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        db.exec(schema);
        Collator collator;
        auto meta = db.prepare("INSERT INTO _kalvo_meta VALUES (?, ?)");
        meta.bind(1, "format").bind(2, kFormat).run();
        meta.bind(1, "version").bind(2, kFormatVersion).run();
        meta.bind(1, "table").bind(2, table).run();
        meta.bind(1, "collator").bind(2, collator.version()).run();
        auto fields = db.prepare("INSERT INTO _kalvo_fields VALUES (?, ?, ?, ?, ?)");
        for (int i = 0; i < m_fieldDefs.count(); ++i) {
            const FieldDef &def = m_fieldDefs[i];
            fields.bind(1, i)
                    .bind(2, def.name)
                    .bind(3, def.type == FieldType::AutoInc ? "autoinc" : "string")
                    .bind(4, static_cast<std::int64_t>(def.size))
                    .bind(5, def.required ? 1 : 0)
                    .run();
        }
        auto indexes = db.prepare("INSERT INTO _kalvo_indexes VALUES (?, ?, ?, ?)");
        for (int i = 0; i < m_indexDefs.count(); ++i)
            indexes.bind(1, i)
                    .bind(2, m_indexDefs[i].name)
                    .bind(3, m_indexDefs[i].fields)
                    .bind(4, static_cast<std::int64_t>(m_indexDefs[i].options))
                    .run();
        db.exec("COMMIT;");
    }
    // The journal of an earlier table must not be rolled back into the new file.
    for (const char *suffix : { "-journal", "-wal", "-shm" })
        ::unlink((path + suffix).c_str());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        refuse(why);
    }
    syncDirectory(directoryOf(path));
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void Table::open()
{
    if (active())
        return;
    const std::string path = dataFilePath();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw DatabaseError("Die Tabelle '" + path + "' existiert nicht");
    if (!S_ISREG(st.st_mode))
        throw DatabaseError("'" + path + "' ist keine Datei, sondern ein Verzeichnis");

    auto impl = std::make_unique<Impl>();
    impl->device = st.st_dev;
    impl->inode = st.st_ino;
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
        impl->absolutePath = resolved;
        std::free(resolved);
    } else {
        impl->absolutePath = path;
    }
    Connection &db = impl->db;
    db.open(path, false);
    sqlite3_busy_timeout(db.handle(), m_busyTimeoutMs);
    const std::string notOurs = "Die Datei '" + path + "' ist keine Tabelle von MV KalVo";

    // Read only until the file has shown that it is one of ours.
    std::map<std::string, std::string> meta;
    try {
        auto stmt = db.prepare("SELECT key, value FROM _kalvo_meta");
        while (stmt.step())
            meta[stmt.columnText(0)] = stmt.columnText(1);
    } catch (const DatabaseError &e) {
        int rc = sqlite3_errcode(db.handle()) & 0xFF;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            throw;
        throw DatabaseError(notOurs + " (" + sqliteReason(rc, db.handle()) + ")");
    }
    if (meta["format"] != kFormat)
        throw DatabaseError(notOurs);
    if (meta["version"] != kFormatVersion)
        throw DatabaseError("Die Tabelle '" + path + "' hat das unbekannte Format '"
                            + meta["version"] + "'; sie stammt von einer anderen Programmversion");

    std::vector<std::unique_ptr<Field>> fields;
    {
        auto stmt = db.prepare("SELECT name, type, size, required FROM _kalvo_fields ORDER BY "
                               "position");
        while (stmt.step()) {
            FieldDef def;
            def.name = stmt.columnText(0);
            std::string type = stmt.columnText(1);
            def.type = type == "autoinc" ? FieldType::AutoInc
                    : type == "string"   ? FieldType::String
                                         : FieldType::Unknown;
            std::int64_t size = stmt.columnInt(2);
            if (def.type == FieldType::Unknown || size < 0 || size > 65535)
                throw DatabaseError(notOurs + " (Feld '" + def.name + "')");
            def.size = static_cast<std::uint16_t>(size);
            def.required = stmt.columnInt(3) != 0;
            fields.push_back(std::unique_ptr<Field>(
                    new Field(this, static_cast<int>(fields.size()), std::move(def))));
        }
    }
    if (fields.empty())
        throw DatabaseError(notOurs + " (keine Felder)");
    auto findFieldNo = [&](const std::string &name) {
        for (const auto &f : fields)
            if (sameName(f->fieldName(), name))
                return f->fieldNo();
        return -1;
    };
    impl->hasKey.assign(fields.size(), false);
    {
        auto stmt = db.prepare("SELECT name, fields, options FROM _kalvo_indexes ORDER BY "
                               "position");
        while (stmt.step()) {
            IndexInfo info;
            info.name = stmt.columnText(0);
            info.primary = (stmt.columnInt(2) & ixPrimary) != 0;
            for (const std::string &name : splitFields(stmt.columnText(1))) {
                int no = findFieldNo(name);
                if (no < 0 || (info.primary != (fields[no]->dataType() == FieldType::AutoInc)))
                    throw DatabaseError(notOurs + " (Index '" + info.name + "')");
                info.fields.push_back(no);
                if (!info.primary)
                    impl->hasKey[static_cast<size_t>(no)] = true;
            }
            impl->indexes.push_back(std::move(info));
        }
    }

    impl->sqlTable = quoted(meta["table"]);
    for (const auto &f : fields) {
        if (!impl->selectList.empty())
            impl->selectList += ", ";
        impl->selectList += f->dataType() == FieldType::AutoInc ? "rowid" : quoted(f->fieldName());
    }
    try {
        impl->readRecord = db.prepare("SELECT " + impl->selectList + " FROM " + impl->sqlTable
                                      + " WHERE rowid = ?");
    } catch (const DatabaseError &) {
        throw DatabaseError(notOurs + " (" + sqliteReason(sqlite3_errcode(db.handle()), db.handle())
                            + ")");
    }

    db.exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-16384;");

    // Everything up to here only read. A file that needs writing before it can be used (another
    // journal mode, sort keys to rebuild) must first prove that it is undamaged, so that the
    // engine never writes into a broken file.
    std::string journalMode;
    {
        auto stmt = db.prepare("PRAGMA journal_mode");
        if (stmt.step())
            journalMode = stmt.columnText(0);
    }
    std::vector<int> keyed;
    for (size_t i = 0; i < fields.size(); ++i)
        if (impl->hasKey[i])
            keyed.push_back(static_cast<int>(i));
    const bool rebuildAll = !keyed.empty() && meta["collator"] != impl->collator.version();
    bool missing = false;
    for (int no : keyed) {
        auto stmt = db.prepare("SELECT 1 FROM " + impl->sqlTable + " WHERE "
                               + keyColumn(fields[no]->fieldName()) + " IS NULL LIMIT 1");
        missing = missing || stmt.step();
    }
    if (journalMode != "delete" || rebuildAll || missing) {
        auto check = db.prepare("PRAGMA quick_check(1)");
        if (!check.step() || check.columnText(0) != "ok")
            throw DatabaseError("Die Tabelle '" + path + "' ist beschädigt");
    }
    if (journalMode != "delete")
        db.exec("PRAGMA journal_mode=DELETE");
    if (rebuildAll || missing) {
        {
            std::string set;
            for (int no : keyed)
                set += (set.empty() ? "" : ", ") + keyColumn(fields[no]->fieldName()) + " = ?"
                        + std::to_string(no + 2);
            std::string read = "SELECT rowid";
            for (const auto &f : fields)
                read += ", " + std::string(f->dataType() == FieldType::AutoInc ? "rowid" : quoted(f->fieldName()));
            read += " FROM " + impl->sqlTable;
            if (!rebuildAll) {
                std::string cond;
                for (int no : keyed)
                    cond += (cond.empty() ? "" : " OR ") + keyColumn(fields[no]->fieldName())
                            + " IS NULL";
                read += " WHERE " + cond;
            }
            db.exec("BEGIN IMMEDIATE");
            try {
                auto reader = db.prepare(read);
                auto writer = db.prepare("UPDATE " + impl->sqlTable + " SET " + set
                                         + " WHERE rowid = ?1");
                std::vector<std::pair<std::int64_t, Key>> rows;
                while (reader.step()) {
                    Key keys(fields.size());
                    for (int no : keyed)
                        keys[static_cast<size_t>(no)] =
                                impl->collator.sortKey(reader.columnText(no + 1));
                    rows.emplace_back(reader.columnInt(0), std::move(keys));
                }
                reader.reset();
                for (auto &[id, keys] : rows) {
                    writer.bind(1, id);
                    for (int no : keyed)
                        writer.bindBlob(no + 2, keys[static_cast<size_t>(no)]);
                    writer.run();
                }
                auto stamp = db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES ('collator', ?)");
                stamp.bind(1, impl->collator.version()).run();
                db.exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    }

    m_impl = std::move(impl);
    m_fields = std::move(fields);
    try {
        selectOrder(m_indexName);
    } catch (...) {
        m_impl.reset();
        m_fields.clear();
        m_order.clear();
        throw;
    }
    m_row = m_order.empty() ? -1 : 0;
    m_modified = false;
    m_state = TableState::Browse;
    loadCurrent();
    notifyDataSet();
    notifyState();
}

void Table::close()
{
    if (!active())
        return;
    m_state = TableState::Inactive;
    m_impl.reset();
    m_fields.clear();
    m_order.clear();
    m_order.shrink_to_fit();
    m_current.clear();
    m_key.clear();
    m_row = -1;
    m_modified = false;
    notifyDataSet();
    notifyState();
}

// Loads the order of the named index into m_order (empty name: the primary order).
void Table::selectOrder(const std::string &indexName)
{
    Impl &impl = *m_impl;
    const IndexInfo *info = nullptr;
    if (!indexName.empty()) {
        info = impl.findIndex(indexName);
        if (!info)
            throw DatabaseError(m_name + ": Index '" + indexName + "' nicht gefunden");
    }
    std::string orderBy;
    if (info && !info->primary)
        for (int no : info->fields)
            orderBy += keyColumn(m_fields[no]->fieldName()) + ", ";
    orderBy += "rowid";

    std::vector<std::int64_t> order;
    auto cached = impl.orderCache.find(info ? info->name : std::string());
    if (cached != impl.orderCache.end()) {
        order = std::move(cached->second);
        impl.orderCache.erase(cached);
    } else {
        auto stmt = impl.db.prepare("SELECT rowid FROM " + impl.sqlTable + " ORDER BY " + orderBy);
        // Every order holds every record: the one in use tells the size without counting them,
        // which would cost a tenth of the reading at a million records.
        if (!m_order.empty()) {
            order.reserve(m_order.size() + 16);
        } else {
            auto count = impl.db.prepare("SELECT count(*) FROM " + impl.sqlTable);
            if (count.step())
                order.reserve(static_cast<size_t>(count.columnInt(0)));
        }
        while (stmt.step())
            order.push_back(stmt.columnInt(0));
    }
    Statement readKeys;
    if (info && !info->primary)
        readKeys = impl.keysOf(*info, m_fields);

    // Keep every order left (at most one per index, 8 bytes a record each), so that going
    // between the three search edits reads each order from the file only once.
    if (!m_order.empty() || impl.index)
        impl.orderCache[impl.index ? impl.index->name : std::string()] = std::move(m_order);
    m_order = std::move(order);
    impl.index = info;
    impl.readKeys = std::move(readKeys);
}

void Table::setIndexName(const std::string &indexName)
{
    if (indexName == m_indexName)
        return;
    if (!active()) {
        m_indexName = indexName;
        return;
    }
    checkBrowseMode();
    std::int64_t current = m_row >= 0 ? m_order[static_cast<size_t>(m_row)] : -1;
    selectOrder(indexName);
    m_indexName = indexName;
    if (current >= 0) {
        auto it = std::find(m_order.begin(), m_order.end(), current);
        m_row = it == m_order.end() ? (m_order.empty() ? -1 : 0)
                                    : static_cast<int>(it - m_order.begin());
    } else {
        m_row = m_order.empty() ? -1 : 0;
    }
    loadCurrent();
    notifyDataSet();
}

// ---------------------------------------------------------------------------------------------
// Fields

Field &Table::field(int fieldNo)
{
    checkActive();
    return *m_fields.at(static_cast<size_t>(fieldNo));
}

Field *Table::findField(const std::string &name)
{
    for (const auto &f : m_fields)
        if (sameName(f->fieldName(), name))
            return f.get();
    return nullptr;
}

Field &Table::fieldByName(const std::string &name)
{
    Field *f = findField(name);
    if (!f)
        throw DatabaseError(m_name + ": Feld '" + name + "' nicht gefunden");
    return *f;
}

std::string Table::readValue(int fieldNo) const
{
    const Record &source = m_state == TableState::SetKey ? m_key : m_current;
    if (fieldNo < 0 || static_cast<size_t>(fieldNo) >= source.size())
        return std::string();
    return source[static_cast<size_t>(fieldNo)];
}

void Table::writeValue(int fieldNo, const std::string &text)
{
    checkActive();
    if (m_state != TableState::Edit && m_state != TableState::Insert
        && m_state != TableState::SetKey)
        throw DatabaseError(kNotEditingError);
    const Field &f = *m_fields.at(static_cast<size_t>(fieldNo));
    Record &target = m_state == TableState::SetKey ? m_key : m_current;
    if (f.dataType() == FieldType::AutoInc && m_state != TableState::SetKey)
        throw DatabaseError("Feld '" + f.fieldName() + "' kann nicht geändert werden");
    std::string value = f.dataType() == FieldType::String ? utf8Left(text, f.size()) : text;
    if (target[static_cast<size_t>(fieldNo)] == value)
        return;
    target[static_cast<size_t>(fieldNo)] = std::move(value);
    if (m_state != TableState::SetKey) {
        m_modified = true;
        notifyField(fieldNo);
    }
}

// ---------------------------------------------------------------------------------------------
// Moving

void Table::loadCurrent()
{
    m_current.assign(m_fields.size(), std::string());
    if (m_row < 0)
        return;
    m_current = recordAt(m_row);
}

Record Table::recordAt(int row) const
{
    if (!active() || row < 0 || row >= rowCount())
        return Record(m_fields.size());
    if (m_state == TableState::Insert && row == static_cast<int>(m_order.size()))
        return m_current;
    if (m_state == TableState::Edit && row == m_row)
        return m_current;
    Statement &stmt = m_impl->readRecord;
    stmt.bind(1, m_order[static_cast<size_t>(row)]);
    Record record(m_fields.size());
    if (stmt.step())
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
    stmt.reset();
    return record;
}

int Table::rowCount() const
{
    return static_cast<int>(m_order.size()) + (m_state == TableState::Insert ? 1 : 0);
}

void Table::setRow(int row, bool centre)
{
    bool moved = row != m_row;
    m_row = row;
    if (moved || centre) {
        loadCurrent();
        notifyMoved(centre);
    }
}

void Table::checkBrowseMode()
{
    checkActive();
    switch (m_state) {
    case TableState::Edit:
    case TableState::Insert:
        if (m_modified)
            post();
        else
            cancel();
        break;
    case TableState::SetKey:
        setState(TableState::Browse);
        break;
    default:
        break;
    }
}

void Table::first()
{
    checkBrowseMode();
    if (!m_order.empty())
        setRow(0, false);
}

void Table::last()
{
    checkBrowseMode();
    if (!m_order.empty())
        setRow(static_cast<int>(m_order.size()) - 1, false);
}

void Table::next()
{
    checkBrowseMode();
    if (m_row >= 0 && m_row + 1 < static_cast<int>(m_order.size()))
        setRow(m_row + 1, false);
}

void Table::prior()
{
    checkBrowseMode();
    if (m_row > 0)
        setRow(m_row - 1, false);
}

void Table::moveTo(int row)
{
    checkBrowseMode();
    if (m_order.empty())
        return;
    setRow(std::clamp(row, 0, static_cast<int>(m_order.size()) - 1), false);
}

bool Table::bof() const
{
    return !active() || m_row <= 0;
}

bool Table::eof() const
{
    return !active() || m_row < 0 || m_row >= static_cast<int>(m_order.size()) - 1;
}

int Table::recordCount()
{
    checkActive();
    try {
        auto stmt = m_impl->db.prepare("SELECT count(*) FROM " + m_impl->sqlTable);
        return stmt.step() ? static_cast<int>(stmt.columnInt(0)) : -1;
    } catch (const DatabaseError &) {
        return -1;
    }
}

void Table::refresh()
{
    checkBrowseMode();
    std::int64_t current = m_row >= 0 ? m_order[static_cast<size_t>(m_row)] : -1;
    int oldRow = m_row;
    m_impl->orderCache.clear();
    std::vector<std::int64_t> keep;
    m_order.swap(keep);
    const IndexInfo *was = m_impl->index;
    m_impl->index = nullptr;
    try {
        selectOrder(m_indexName);
    } catch (...) {
        m_order.swap(keep);
        m_impl->index = was;
        throw;
    }
    m_impl->orderCache.clear();
    auto it = std::find(m_order.begin(), m_order.end(), current);
    if (it != m_order.end())
        m_row = static_cast<int>(it - m_order.begin());
    else
        m_row = m_order.empty() ? -1 : std::min(std::max(oldRow, 0), static_cast<int>(m_order.size()) - 1);
    loadCurrent();
    notifyDataSet();
}

// ---------------------------------------------------------------------------------------------
// Searching

void Table::setKey()
{
    checkBrowseMode();
    m_key.assign(m_fields.size(), std::string());
    setState(TableState::SetKey);
}

void Table::gotoNearest()
{
    checkActive();
    if (m_state != TableState::SetKey)
        throw DatabaseError(kNotSetKeyError);
    Impl &impl = *m_impl;
    const IndexInfo *info = impl.index;
    int found = 0;
    if (m_order.empty()) {
        found = -1;
    } else if (!info || info->primary) {
        std::int64_t number = 0;
        const std::string &text = info ? m_key[static_cast<size_t>(info->fields[0])] : m_key[0];
        try {
            number = text.empty() ? std::numeric_limits<std::int64_t>::min() : std::stoll(text);
        } catch (const std::exception &) {
            setState(TableState::Browse);
            throw DatabaseError("'" + text + "' ist kein gültiger Schlüssel");
        }
        found = static_cast<int>(std::lower_bound(m_order.begin(), m_order.end(), number)
                                 - m_order.begin());
    } else {
        Key wanted;
        for (int no : info->fields)
            wanted.push_back(impl.collator.sortKey(m_key[static_cast<size_t>(no)]));
        found = static_cast<int>(impl.lowerBound(
                m_order, wanted, std::numeric_limits<std::int64_t>::min(), impl.readKeys));
    }
    if (found >= static_cast<int>(m_order.size()))
        found = static_cast<int>(m_order.size()) - 1;
    setState(TableState::Browse);
    if (found >= 0)
        setRow(found, true);
}

// ---------------------------------------------------------------------------------------------
// Changing

void Table::append()
{
    checkBrowseMode();
    m_current.assign(m_fields.size(), std::string());
    m_modified = false;
    m_row = static_cast<int>(m_order.size());
    m_state = TableState::Insert;
    notifyDataSet();
    notifyState();
}

void Table::edit()
{
    checkActive();
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return;
    checkBrowseMode();
    if (m_order.empty())
        throw DatabaseError(kEmptyError);
    loadCurrent();
    m_modified = false;
    setState(TableState::Edit);
}

std::string Table::openedFilePath() const
{
    return active() && m_impl ? m_impl->absolutePath : std::string();
}

void Table::checkSameFile() const
{
    struct stat st;
    const std::string path = dataFilePath();
    if (::stat(m_impl->absolutePath.c_str(), &st) != 0 || st.st_dev != m_impl->device
        || st.st_ino != m_impl->inode)
        throw DatabaseError("Die Datei '" + path
                            + "' wurde entfernt oder ersetzt; die Änderung wurde nicht gespeichert");
}

void Table::post()
{
    checkActive();
    if (m_state == TableState::SetKey) {
        setState(TableState::Browse);
        return;
    }
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        throw DatabaseError(kNotEditingError);
    notifyUpdateRecord();
    for (const auto &f : m_fields)
        if (f->required() && f->dataType() != FieldType::AutoInc
            && m_current[static_cast<size_t>(f->fieldNo())].empty())
            throw DatabaseError("Feld '" + f->fieldName() + "' muss einen Wert haben");
    checkSameFile();

    Impl &impl = *m_impl;
    std::vector<int> stored; // the text fields, in order
    for (const auto &f : m_fields)
        if (f->dataType() != FieldType::AutoInc)
            stored.push_back(f->fieldNo());
    Key keys(m_fields.size());
    for (int no : stored)
        if (impl.hasKey[static_cast<size_t>(no)])
            keys[static_cast<size_t>(no)] = impl.collator.sortKey(m_current[static_cast<size_t>(no)]);

    std::string sql;
    if (m_state == TableState::Insert) {
        std::string names, params;
        int p = 1;
        for (int no : stored) {
            names += (names.empty() ? "" : ", ") + quoted(m_fields[no]->fieldName());
            params += (params.empty() ? "?" : ", ?") + std::to_string(p++);
        }
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)]) {
                names += ", " + keyColumn(m_fields[no]->fieldName());
                params += ", ?" + std::to_string(p++);
            }
        sql = "INSERT INTO " + impl.sqlTable + " (" + names + ") VALUES (" + params + ")";
    } else {
        std::string set;
        int p = 1;
        for (int no : stored)
            set += (set.empty() ? "" : ", ") + quoted(m_fields[no]->fieldName()) + " = ?"
                    + std::to_string(p++);
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)])
                set += ", " + keyColumn(m_fields[no]->fieldName()) + " = ?" + std::to_string(p++);
        sql = "UPDATE " + impl.sqlTable + " SET " + set + " WHERE rowid = ?" + std::to_string(p);
    }

    std::int64_t id = m_state == TableState::Edit ? m_order[static_cast<size_t>(m_row)] : 0;
    impl.db.exec("BEGIN IMMEDIATE");
    try {
        Statement stmt = impl.db.prepare(sql);
        int p = 1;
        for (int no : stored)
            stmt.bind(p++, std::string_view(m_current[static_cast<size_t>(no)]));
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)])
                stmt.bindBlob(p++, keys[static_cast<size_t>(no)]);
        if (m_state == TableState::Edit)
            stmt.bind(p, id);
        stmt.run();
        if (m_state == TableState::Insert)
            id = impl.db.lastInsertRowid();
        else if (impl.db.changes() == 0)
            throw DatabaseError("Der Datensatz wurde inzwischen von einem anderen Programm gelöscht");
        impl.db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(impl.db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    // The stored record takes its place in the order in use and in every order kept.
    const bool edited = m_state == TableState::Edit;
    if (edited)
        m_order.erase(m_order.begin() + m_row);
    const size_t place = impl.place(m_order, impl.index, keys, id, impl.readKeys);
    for (auto &[name, order] : impl.orderCache) {
        if (edited)
            order.erase(std::remove(order.begin(), order.end(), id), order.end());
        const IndexInfo *info = name.empty() ? nullptr : impl.findIndex(name);
        Statement readKeys;
        if (info && !info->primary)
            readKeys = impl.keysOf(*info, m_fields);
        impl.place(order, info, keys, id, readKeys);
    }
    m_row = static_cast<int>(place);
    m_modified = false;
    m_state = TableState::Browse;
    loadCurrent();
    notifyDataSet();
    notifyState();
}

void Table::cancel()
{
    // On a closed table there is nothing to cancel.
    switch (m_state) {
    case TableState::Insert:
        m_state = TableState::Browse;
        m_modified = false;
        m_row = m_order.empty() ? -1 : static_cast<int>(m_order.size()) - 1;
        loadCurrent();
        notifyDataSet();
        notifyState();
        break;
    case TableState::Edit:
        m_state = TableState::Browse;
        m_modified = false;
        loadCurrent();
        notifyField(-1);
        notifyState();
        break;
    case TableState::SetKey:
        setState(TableState::Browse);
        break;
    default:
        break;
    }
}

void Table::deleteRecord()
{
    checkActive();
    if (m_state == TableState::Insert || m_state == TableState::SetKey) {
        cancel();
        return;
    }
    if (m_order.empty())
        throw DatabaseError(kEmptyError);
    checkSameFile();
    Impl &impl = *m_impl;
    std::int64_t id = m_order[static_cast<size_t>(m_row)];
    impl.db.exec("BEGIN IMMEDIATE");
    try {
        auto stmt = impl.db.prepare("DELETE FROM " + impl.sqlTable + " WHERE rowid = ?");
        stmt.bind(1, id).run();
        impl.db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(impl.db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    for (auto &entry : impl.orderCache)
        entry.second.erase(std::remove(entry.second.begin(), entry.second.end(), id),
                           entry.second.end());
    m_order.erase(m_order.begin() + m_row);
    if (m_row >= static_cast<int>(m_order.size()))
        m_row = static_cast<int>(m_order.size()) - 1;
    m_modified = false;
    bool wasEditing = m_state == TableState::Edit;
    m_state = TableState::Browse;
    loadCurrent();
    notifyDataSet();
    if (wasEditing)
        notifyState();
}

// ---------------------------------------------------------------------------------------------
// Walking for the export

void Table::forEachRecordImpl(void (*sink)(void *, const Record &), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    std::string orderBy;
    if (impl.index && !impl.index->primary)
        for (int no : impl.index->fields)
            orderBy += keyColumn(m_fields[no]->fieldName()) + ", ";
    orderBy += "rowid";
    auto stmt = impl.db.prepare("SELECT " + impl.selectList + " FROM " + impl.sqlTable
                                + " ORDER BY " + orderBy);
    Record record(m_fields.size());
    while (stmt.step()) {
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
        sink(context, record);
    }
}

void Table::scanRecordsImpl(const std::vector<int> &fieldNos,
                            void (*sink)(void *, int, const std::string_view *), void *context)
{
    checkBrowseMode();
    Impl &impl = *m_impl;
    std::string columns = "rowid";
    for (int no : fieldNos) {
        const Field &f = *m_fields.at(static_cast<size_t>(no));
        columns += ", ";
        columns += f.dataType() == FieldType::AutoInc ? std::string("rowid") : quoted(f.fieldName());
    }

    // The place of each record id in the selected order. The ids of a table that has lost few
    // records lie close together, so mostly a plain array does.
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    if (!m_order.empty()) {
        const auto [lo, hi] = std::minmax_element(m_order.begin(), m_order.end());
        lowest = *lo;
        highest = *hi;
    }
    const auto span = static_cast<std::uint64_t>(highest - lowest + 1);
    const bool dense = span <= 4 * static_cast<std::uint64_t>(m_order.size()) + 1024;
    std::vector<int> rowOf(dense ? static_cast<size_t>(span) : 0, -1);
    std::map<std::int64_t, int> sparseRowOf;
    for (size_t row = 0; row < m_order.size(); ++row) {
        if (dense)
            rowOf[static_cast<size_t>(m_order[row] - lowest)] = static_cast<int>(row);
        else
            sparseRowOf.emplace(m_order[row], static_cast<int>(row));
    }

    auto stmt = impl.db.prepare("SELECT " + columns + " FROM " + impl.sqlTable);
    std::vector<std::string_view> values(fieldNos.size());
    while (stmt.step()) {
        const std::int64_t id = stmt.columnInt(0);
        int row = -1;
        if (dense) {
            if (id >= lowest && id <= highest)
                row = rowOf[static_cast<size_t>(id - lowest)];
        } else if (auto it = sparseRowOf.find(id); it != sparseRowOf.end()) {
            row = it->second;
        }
        if (row < 0)
            continue;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBlob(static_cast<int>(i) + 1);
        sink(context, row, values.data());
    }
}

// ---------------------------------------------------------------------------------------------
// Observers

void Table::addObserver(TableObserver *observer)
{
    m_observers.push_back(observer);
}

void Table::removeObserver(TableObserver *observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void Table::setState(TableState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notifyState();
}

// Observers may add or remove observers while being told; work on a copy.
void Table::notifyDataSet()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->dataSetChanged();
}

void Table::notifyMoved(bool centre)
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->recordMoved(centre);
}

void Table::notifyField(int fieldNo)
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->fieldChanged(fieldNo);
}

void Table::notifyUpdateRecord()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->updateRecord();
}

void Table::notifyState()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->stateChanged();
}

} // namespace store
