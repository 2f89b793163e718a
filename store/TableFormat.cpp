/*
 * Lays out, creates and opens the SQLite file behind a Table. createTable checks the field and
 * index definitions and builds the schema: tables describing the format, fields and indexes, a
 * data table with a BLOB sort-key column per indexed text field, database indexes on those keys,
 * and triggers that mark a key stale. It writes all of this into a temporary file and renames that
 * into place. openFile only reads until the file has shown it is of this format, then builds the
 * Field objects and index descriptions. It makes repairs (journal mode, sort keys, record counter)
 * only after an integrity check. checkSameFile later uses the device and inode recorded at opening
 * to find a file replaced under an open table.
 */
#include "store/TableImpl.h"

#include "base/Utf8.h"
#include "store/Errors.h"
#include "store/Messages.h"
#include "store/RecordBatch.h"
#include "store/RecordCounter.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace store {

using base::sameName;

namespace {

// These are stored in _kalvo_meta when a table is created, and openFile refuses a file whose
// values differ.
const char *const kFormat = "MV KalVo table";
const char *const kFormatVersion = "1";

// The part after the last '/': "data/kunden.db" gives "kunden.db", and a path without '/' is
// returned whole.
std::string baseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "data/kunden.db" gives "data", and a bare file name gives "." for the current folder.
std::string directoryOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Makes a rename in the folder durable. Returns why it could not, or "" when it did.
std::string syncDirectory(const std::string &dir)
{
    // fsync on the folder makes its entry for the renamed file durable. The first error wins, and
    // an error on close is reported only when fsync succeeded.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return std::strerror(errno);
    std::string why;
    if (::fsync(fd) != 0)
        why = std::strerror(errno);
    if (::close(fd) != 0 && why.empty())
        why = std::strerror(errno);
    return why;
}

} // namespace

std::string Table::dataFilePath() const
{
    std::string path = m_tableName;
    // Backslashes become slashes and ".db" is added unless the name already ends so:
    // "Daten\Kunden" becomes "Daten/Kunden.db". The test is case-sensitive, so "X.DB" becomes
    // "X.DB.db".
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".db") != 0)
        path += ".db";
    return path;
}

// ---------------------------------------------------------------------------------------------
// Creating

void Table::createTable()
{
    if (active())
        throw DatabaseError(messages::kOpen);
    const std::string path = dataFilePath();
    // The table inside the file is named after the file without ".db", a suffix that dataFilePath
    // guarantees.
    const std::string table = baseName(path).substr(0, baseName(path).size() - 3);
    // refuse always throws, so no check after a failing one runs.
    auto refuse
        = [&](const std::string &why) { throw DatabaseError(messages::cannotCreate(path, why)); };
    if (m_fieldDefs.count() == 0)
        refuse(messages::kNoFields);

    // Which fields an index orders by, checked before anything touches the disk.
    std::vector<bool> keyed(static_cast<size_t>(m_fieldDefs.count()), false);
    int autoInc = -1;
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        const FieldDef &def = m_fieldDefs[i];
        if (def.name.empty())
            refuse(messages::kFieldWithoutName);
        for (int j = 0; j < i; ++j)
            if (sameName(m_fieldDefs[j].name, def.name))
                refuse(messages::duplicateField(def.name));
        // Names must be non-empty and unique under sameName, text fields need a size, at most one
        // counter field is allowed, and every field needs a known type.
        if (def.type == FieldType::String && def.size == 0)
            refuse(messages::fieldOfSizeZero(def.name));
        if (def.type == FieldType::AutoInc) {
            if (autoInc >= 0)
                refuse(messages::kSecondCounter);
            autoInc = i;
        }
        if (def.type == FieldType::Unknown)
            refuse(messages::fieldWithoutType(def.name));
    }
    auto fieldNumber = [&](const std::string &name) {
        for (int i = 0; i < m_fieldDefs.count(); ++i)
            if (sameName(m_fieldDefs[i].name, name))
                return i;
        refuse(messages::unknownField(name));
        // Not reached, since refuse throws. It only gives the lambda a return on every path.
        return -1;
    };
    for (const IndexDef &def : m_indexDefs.items()) {
        std::vector<std::string> names = splitFields(def.fields);
        // A primary index must consist of the counter field alone. Without a counter autoInc stays
        // -1, which no field number equals, so any primary index is then refused.
        if (def.options & ixPrimary) {
            if (names.size() != 1 || fieldNumber(names[0]) != autoInc)
                refuse(messages::primaryIndexNotOnCounter(def.name));
            continue;
        }
        // Other indexes may only use text fields, and each field they use gets a key column.
        for (const std::string &name : names) {
            int no = fieldNumber(name);
            if (m_fieldDefs[no].type != FieldType::String)
                refuse(messages::indexOnNonText(def.name));
            keyed[static_cast<size_t>(no)] = true;
        }
    }

    std::string columns;
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        const FieldDef &def = m_fieldDefs[i];
        if (!columns.empty())
            columns += ", ";
        // INTEGER PRIMARY KEY makes the counter the rowid, and AUTOINCREMENT keeps SQLite from
        // reusing the number of a deleted record. A required text must be neither NULL nor ''.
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

    std::string schema = "CREATE TABLE _kalvo_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                         "CREATE TABLE _kalvo_fields (position INTEGER PRIMARY KEY, name TEXT "
                         "NOT NULL, type TEXT NOT NULL, size INTEGER NOT NULL, required INTEGER "
                         "NOT NULL);"
                         "CREATE TABLE _kalvo_indexes (position INTEGER PRIMARY KEY, name TEXT "
                         "NOT NULL, fields TEXT NOT NULL, options INTEGER NOT NULL);";
    schema += "CREATE TABLE " + quoted(table) + " (" + columns + ");";
    schema += recordcounter::createSql(table);
    for (const IndexDef &def : m_indexDefs.items()) {
        if (def.options & ixPrimary)
            continue;
        std::string keys;
        for (const std::string &name : splitFields(def.fields))
            keys += (keys.empty() ? "" : ", ") + keyColumn(m_fieldDefs[fieldNumber(name)].name);
        // Database indexes order by the key columns, not the texts, and are named table.index.
        schema += "CREATE INDEX " + quoted(table + "." + def.name) + " ON " + quoted(table) + " ("
            + keys + ");";
    }
    // A program that changes a text without its key leaves the key stale; this marks it missing
    // so that the next opening rebuilds it.
    for (int i = 0; i < m_fieldDefs.count(); ++i) {
        // The trigger fires when a text changes while its key column does not, as when another
        // program writes only the text. It sets the key to NULL, which openFile counts as missing
        // and rebuilds.
        if (!keyed[static_cast<size_t>(i)])
            continue;
        const std::string f = quoted(m_fieldDefs[i].name);
        const std::string k = keyColumn(m_fieldDefs[i].name);
        schema += "CREATE TRIGGER " + quoted(table + "." + m_fieldDefs[i].name + "#stale")
            + " AFTER UPDATE OF " + f + " ON " + quoted(table) + " WHEN NEW." + f + " IS NOT OLD."
            + f + " AND NEW." + k + " IS OLD." + k + " BEGIN UPDATE " + quoted(table) + " SET " + k
            + " = NULL WHERE rowid = NEW.rowid; END;";
    }

    // Built under a temporary name and renamed into place, so that the data file exists only
    // as a complete table.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    {
        // The connection lives only in this block, so the file is closed and complete before the
        // rename. Any temporary file and journal left over were removed before opening, so nothing
        // old is mixed into it.
        Connection db;
        db.open(temporary, true);
        db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        Transaction transaction(db);
        db.exec(schema);
        Collator collator;
        // Each run clears the bindings, so both values are bound again every time. The stored
        // collator version lets openFile notice a different collator and rebuild the keys.
        auto meta = db.prepare("INSERT INTO _kalvo_meta VALUES (?, ?)");
        meta.bindTextOrNull(1, "format").bindTextOrNull(2, kFormat).run();
        meta.bindTextOrNull(1, "version").bindTextOrNull(2, kFormatVersion).run();
        meta.bindTextOrNull(1, "table").bindTextOrNull(2, table).run();
        meta.bindTextOrNull(1, "collator").bindTextOrNull(2, collator.version()).run();
        db.exec(kNewIdentity);
        auto fields = db.prepare("INSERT INTO _kalvo_fields VALUES (?, ?, ?, ?, ?)");
        for (int i = 0; i < m_fieldDefs.count(); ++i) {
            const FieldDef &def = m_fieldDefs[i];
            // Each field is stored at its position with type "autoinc" or "string", the two texts
            // openFile maps back.
            fields.bind(1, i)
                .bindTextOrNull(2, def.name)
                .bindTextOrNull(3, def.type == FieldType::AutoInc ? "autoinc" : "string")
                .bind(4, static_cast<std::int64_t>(def.size))
                .bind(5, std::int64_t { def.required ? 1 : 0 })
                .run();
        }
        auto indexes = db.prepare("INSERT INTO _kalvo_indexes VALUES (?, ?, ?, ?)");
        for (int i = 0; i < m_indexDefs.count(); ++i)
            indexes.bind(1, i)
                .bindTextOrNull(2, m_indexDefs[i].name)
                .bindTextOrNull(3, m_indexDefs[i].fields)
                .bind(4, static_cast<std::int64_t>(m_indexDefs[i].options))
                .run();
        transaction.commit();
    }
    // The journal of an earlier table must not be rolled back into the new file.
    for (const char *suffix : { "-journal", "-wal", "-shm" })
        ::unlink((path + suffix).c_str());
    // rename replaces an existing file at the path in one step. If it fails, the temporary file is
    // removed and the error text reported.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        refuse(why);
    }
    // The table is in place; if the folder cannot be synced, a power loss may still take it,
    // and the user must know that it is not safely created.
    if (const std::string why = syncDirectory(directoryOf(path)); !why.empty())
        refuse(messages::folderNotSynced(why));
}

// ---------------------------------------------------------------------------------------------
// Opening: the checks that the file is one of ours, and the repairs it may need first

std::unique_ptr<Table::Impl> Table::openFile(std::vector<std::unique_ptr<Field>> &fields)
{
    // A missing path and one that is not a regular file are both refused before SQLite touches it.
    const std::string path = dataFilePath();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw DatabaseError(messages::tableMissing(path));
    if (!S_ISREG(st.st_mode))
        throw DatabaseError(messages::isDirectory(path));

    auto impl = std::make_unique<Impl>();
    // Device and inode identify this file for checkSameFile.
    impl->device = st.st_dev;
    impl->inode = st.st_ino;
    // realpath's result is malloc'd, hence free. If it fails, the path is kept as given.
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
        impl->absolutePath = resolved;
        std::free(resolved);
    } else {
        impl->absolutePath = path;
    }
    Connection &db = impl->db;
    db.open(path, false);
    // On a lock held by another program, SQLite waits up to this many milliseconds before it
    // reports SQLITE_BUSY.
    sqlite3_busy_timeout(db.handle(), m_busyTimeoutMs);
    const std::string notOurs = messages::notOurs(path);

    // Read only until the file has shown that it is one of ours.
    std::map<std::string, std::string> meta;
    try {
        auto stmt = db.prepare("SELECT key, value FROM _kalvo_meta");
        while (stmt.step())
            meta[stmt.columnText(0)] = stmt.columnText(1);
    } catch (const DatabaseError &e) {
        // Lock errors pass through unchanged, so that a locked table is not reported as foreign.
        // Any other failure, such as a missing meta table, becomes notOurs and keeps the code and
        // reason.
        const int rc = e.primaryResultCode();
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            throw;
        throw DatabaseError(notOurs + " (" + e.reason() + ")", e.resultCode(), e.reason());
    }
    // operator[] yields an empty text for a missing key, which never equals the expected value.
    if (meta["format"] != kFormat)
        throw DatabaseError(notOurs);
    if (meta["version"] != kFormatVersion)
        throw DatabaseError(messages::unknownFormat(path, meta["version"]));

    {
        auto stmt = db.prepare("SELECT name, type, size, required FROM _kalvo_fields ORDER BY "
                               "position");
        while (stmt.step()) {
            FieldDef def;
            def.name = stmt.columnText(0);
            std::string type = stmt.columnText(1);
            def.type = type == "autoinc" ? FieldType::AutoInc
                : type == "string"       ? FieldType::String
                                         : FieldType::Unknown;
            std::int64_t size = stmt.columnInt(2);
            // An unknown type text or a size outside 0..65535, which must fit the 16-bit size,
            // marks the file as foreign. Field numbers follow the stored positions.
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
                // A primary index may hold only the counter field, and other indexes only text
                // fields. The fields of the others get key columns.
                if (no < 0 || (info.primary != (fields[no]->dataType() == FieldType::AutoInc)))
                    throw DatabaseError(notOurs + " (Index '" + info.name + "')");
                info.fields.push_back(no);
                if (!info.primary)
                    impl->hasKey[static_cast<size_t>(no)] = true;
            }
            impl->indexes.push_back(std::move(info));
        }
    }

    // The table name comes from the meta table, not from the file name, so a renamed file still
    // finds its table.
    impl->tableName = meta["table"];
    impl->sqlTable = quoted(impl->tableName);
    for (const auto &f : fields) {
        if (!impl->selectList.empty())
            impl->selectList += ", ";
        // The counter is read as rowid. Column i of readRecord is field i, which recordAt relies
        // on.
        impl->selectList += f->dataType() == FieldType::AutoInc ? "rowid" : quoted(f->fieldName());
    }
    // A data table or column that is missing makes this prepare fail, and the file counts as
    // foreign.
    try {
        impl->readRecord = db.prepare(
            "SELECT " + impl->selectList + " FROM " + impl->sqlTable + " WHERE rowid = ?");
    } catch (const DatabaseError &e) {
        throw DatabaseError(notOurs + " (" + e.reason() + ")", e.resultCode(), e.reason());
    }

    // A negative cache_size is in KiB, so -16384 allows a 16 MiB page cache.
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
    // Keys built by a collator of another version may sort differently, so every key is rebuilt.
    // missing means that some row has a NULL key, from the stale trigger or from another program's
    // insert.
    const bool rebuildAll = !keyed.empty() && meta["collator"] != impl->collator.version();
    bool missing = false;
    for (int no : keyed) {
        auto stmt = db.prepare("SELECT 1 FROM " + impl->sqlTable + " WHERE "
            + keyColumn(fields[no]->fieldName()) + " IS NULL LIMIT 1");
        missing = missing || stmt.step();
    }
    std::optional<std::int64_t> counted = recordcounter::read(db, impl->tableName);
    // quick_check(1) reports "ok" or at most one fault. It runs only when a write follows: a
    // journal change, a key rebuild or a counter to install.
    if (journalMode != "delete" || rebuildAll || missing || !counted) {
        auto check = db.prepare("PRAGMA quick_check(1)");
        if (!check.step() || check.columnText(0) != "ok")
            throw DatabaseError(messages::damaged(path));
    }
    if (journalMode != "delete")
        db.exec("PRAGMA journal_mode=DELETE");
    if (rebuildAll || missing) {
        {
            // Key parameters are numbered no + 2 so that ?1 is the rowid. With keyed fields 1 and
            // 3 the SET reads key1 = ?3, key3 = ?5.
            std::string set;
            for (int no : keyed)
                set += (set.empty() ? "" : ", ") + keyColumn(fields[no]->fieldName()) + " = ?"
                    + std::to_string(no + 2);
            // Column 0 is the rowid, and column no + 1 is field no.
            std::string read = "SELECT rowid";
            for (const auto &f : fields)
                read += ", "
                    + std::string(
                        f->dataType() == FieldType::AutoInc ? "rowid" : quoted(f->fieldName()));
            read += " FROM " + impl->sqlTable;
            // Without a collator change, only rows that have a NULL key are read.
            if (!rebuildAll) {
                std::string cond;
                for (int no : keyed)
                    cond += (cond.empty() ? "" : " OR ") + keyColumn(fields[no]->fieldName())
                        + " IS NULL";
                read += " WHERE " + cond;
            }
            {
                Transaction transaction(db);
                auto reader = db.prepare(read);
                auto writer
                    = db.prepare("UPDATE " + impl->sqlTable + " SET " + set + " WHERE rowid = ?1");
                // All rows are read and the reader reset before any update runs, so the table is
                // not changed while it is scanned. Each run clears the writer's bindings, so every
                // row binds all of them again.
                std::vector<std::pair<std::int64_t, Key>> rows;
                while (reader.step()) {
                    Key keys(fields.size());
                    for (int no : keyed)
                        keys[static_cast<size_t>(no)]
                            = impl->collator.sortKey(reader.columnText(no + 1));
                    rows.emplace_back(reader.columnInt(0), std::move(keys));
                }
                reader.reset();
                for (auto &[id, keys] : rows) {
                    writer.bind(1, id);
                    for (int no : keyed)
                        writer.bindBlob(no + 2, keys[static_cast<size_t>(no)]);
                    writer.run();
                }
                // The new collator version is stamped in the same transaction as the keys it
                // built.
                auto stamp
                    = db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES ('collator', ?)");
                stamp.bindTextOrNull(1, impl->collator.version()).run();
                transaction.commit();
            }
        }
    }

    // A file from before the record counter gets one. Where that cannot be written (a
    // read-only file, another program's lock) the records are counted instead, this time.
    if (!counted) {
        // A failed install leaves counted empty, and the records are then counted directly.
        try {
            Transaction transaction(db);
            recordcounter::install(db, impl->tableName);
            transaction.commit();
            counted = recordcounter::read(db, impl->tableName);
        } catch (const DatabaseError &) { }
        if (!counted) {
            auto count = db.prepare("SELECT count(*) FROM " + impl->sqlTable);
            counted = count.step() ? count.columnInt(0) : 0;
        }
    }
    impl->recordsAtOpen = *counted;
    return impl;
}

std::string Table::openedFilePath() const
{
    // This gives an empty text while the table is closed.
    return active() && m_impl ? m_impl->absolutePath : std::string();
}

void Table::checkSameFile() const
{
    struct stat st;
    const std::string path = dataFilePath();
    // The path resolved at opening must still name the same device and inode. A deleted file, or
    // one replaced by a rename such as createTable's, is refused.
    if (::stat(m_impl->absolutePath.c_str(), &st) != 0 || st.st_dev != m_impl->device
        || st.st_ino != m_impl->inode)
        throw DatabaseError(messages::fileReplaced(path));
}

} // namespace store
