#include "datafile/Database.h"

#include "base/Files.h"
#include "base/Utf8.h"
#include "datafile/Collator.h"
#include "datafile/Errors.h"
#include "datafile/FileMeta.h"
#include "datafile/FindTables.h"
#include "datafile/Messages.h"
#include "datafile/Migrations.h"
#include "datafile/RecordCounter.h"
#include "datafile/TableSchema.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <unistd.h>

namespace store {

namespace {

// SQLite maps no more than its build allows (2 GB as usually built) and reads the rest.
constexpr long long kMappedBytes = 1LL << 40;

// What the file's _kalvo_meta holds.
using Meta = std::map<std::string, std::string>;

// A failure to read the file's description says that it is not one of ours, unless another
// program's lock kept it from being read.
[[noreturn]] void refuseAsNotOurs(const std::string &path, const DatabaseError &e)
{
    const int rc = e.primaryResultCode();
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw e;
    throw DatabaseError(messages::notOursBecause(path, e.reason()), e.resultCode(), e.reason());
}

Meta readMeta(Connection &db, const std::string &path)
{
    Meta meta;
    try {
        meta = FileMeta(db).all();
    } catch (const DatabaseError &e) {
        refuseAsNotOurs(path, e);
    }
    return meta;
}

} // namespace

int Database::currentVersion()
{
    return migrations::currentVersion();
}

void Database::connect(Connection &db, const DataFile &file, Access access, bool mapFile)
{
    db.open(file.path, false);
    db.waitWhenBusy(file.busyTimeoutMs);
    if (access == Access::Read) {
        db.exec("PRAGMA query_only = 1");
        // Mapped, SQLite reads every page in place instead of copying it into its cache. No
        // writer can shorten the file under a read transaction's lock.
        if (mapFile)
            db.exec("PRAGMA mmap_size = " + std::to_string(kMappedBytes));
    } else {
        db.exec("PRAGMA synchronous=FULL");
    }
}

// ---------------------------------------------------------------------------------------------
// Opening, in the order of its phases: read only until the file has shown that it is one of
// ours; write only once it has also shown that it is undamaged.

Database::Database(const std::string &path, int busyTimeoutMs)
{
    findFile(path);
    m_file.busyTimeoutMs = busyTimeoutMs;
    m_db.open(path, false);
    m_db.waitWhenBusy(busyTimeoutMs);
    const std::string version = readVersion(path);
    readFields(path);
    readIndexes(path);
    prepareUse(path, version);
}

void Database::findFile(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw DatabaseError(messages::tableMissing(path));
    if (!S_ISREG(st.st_mode))
        throw DatabaseError(messages::isDirectory(path));
    m_file.device = st.st_dev;
    m_file.inode = st.st_ino;
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
        m_file.path = resolved;
        std::free(resolved);
    } else {
        m_file.path = path;
    }
}

// The format's version as the file records it, refused unless this program knows it; the name
// of the data table with it.
std::string Database::readVersion(const std::string &path)
{
    Meta meta = readMeta(m_db, path);
    if (meta["format"] != TableSchema::kFormat)
        throw DatabaseError(messages::notOurs(path));
    if (!migrations::known(meta["version"]))
        throw DatabaseError(messages::unknownFormat(path, meta["version"]));
    m_file.tableName = meta["table"];
    m_collatorVersion = meta["collator"];
    return meta["version"];
}

void Database::readFields(const std::string &path)
{
    auto stmt = m_db.prepare("SELECT name, type, size, required FROM _kalvo_fields ORDER BY "
                             "position");
    while (stmt.step()) {
        FieldDef def;
        def.name = stmt.columnText(0);
        const std::string type = stmt.columnText(1);
        def.type = TableSchema::fieldType(type);
        const std::int64_t size = stmt.columnInt(2);
        if (def.type == FieldType::Unknown || size < 0 || size > 65535)
            throw DatabaseError(messages::notOursField(path, def.name));
        def.size = static_cast<std::uint16_t>(size);
        def.required = stmt.columnInt(3) != 0;
        m_file.fields.push_back(std::move(def));
    }
    if (m_file.fields.empty())
        throw DatabaseError(messages::notOursNoFields(path));
}

void Database::readIndexes(const std::string &path)
{
    auto findFieldNo = [&](const std::string &name) {
        for (size_t i = 0; i < m_file.fields.size(); ++i)
            if (base::sameName(m_file.fields[i].name, name))
                return static_cast<int>(i);
        return -1;
    };
    m_file.hasKey.assign(m_file.fields.size(), false);
    auto stmt = m_db.prepare("SELECT name, fields, options FROM _kalvo_indexes ORDER BY "
                             "position");
    while (stmt.step()) {
        IndexInfo info;
        info.name = stmt.columnText(0);
        info.primary = (stmt.columnInt(2) & ixPrimary) != 0;
        for (const std::string &name : splitFields(stmt.columnText(1))) {
            const int no = findFieldNo(name);
            if (no < 0
                || info.primary
                    != (m_file.fields[static_cast<size_t>(no)].type == FieldType::AutoInc))
                throw DatabaseError(messages::notOursIndex(path, info.name));
            info.fields.push_back(no);
            if (!info.primary)
                m_file.hasKey[static_cast<size_t>(no)] = true;
        }
        m_file.indexes.push_back(std::move(info));
    }
}

// Whatever the file needs before it can be used: the journal mode, the migrations to the
// current version, sort keys to rebuild, the record counter. A file that needs any of them must
// first prove that it is undamaged, so that the engine never writes into a broken file.
void Database::prepareUse(const std::string &path, const std::string &version)
{
    try {
        std::string all;
        for (size_t i = 0; i < m_file.fields.size(); ++i)
            all += (all.empty() ? "" : ", ") + m_file.valueColumn(static_cast<int>(i));
        m_db.prepare("SELECT " + all + " FROM " + m_file.sqlTable() + " LIMIT 0");
    } catch (const DatabaseError &e) {
        refuseAsNotOurs(path, e);
    }
    m_db.exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-16384;");

    std::string journalMode;
    {
        auto stmt = m_db.prepare("PRAGMA journal_mode");
        if (stmt.step())
            journalMode = stmt.columnText(0);
    }
    const bool keyed
        = std::find(m_file.hasKey.begin(), m_file.hasKey.end(), true) != m_file.hasKey.end();
    const bool rebuildAll = keyed && m_collatorVersion != m_collator.version();
    bool missing = false;
    for (size_t no = 0; no < m_file.fields.size(); ++no) {
        if (!m_file.hasKey[no])
            continue;
        auto stmt = m_db.prepare("SELECT 1 FROM " + m_file.sqlTable() + " WHERE "
            + keyColumn(m_file.fields[no].name) + " IS NULL LIMIT 1");
        missing = missing || stmt.step();
    }
    const bool migrate = migrations::needed(version);
    std::optional<std::int64_t> counted = recordcounter::read(m_db, m_file.tableName);
    const bool findKept = migrate || findtables::intact(m_db, m_file.tableName);
    if (journalMode != "delete" || migrate || rebuildAll || missing || !counted || !findKept) {
        auto check = m_db.prepare("PRAGMA quick_check(1)");
        if (!check.step() || check.columnText(0) != "ok")
            throw DatabaseError(messages::damaged(path));
    }
    if (journalMode != "delete")
        m_db.exec("PRAGMA journal_mode=DELETE");
    if (migrate) {
        migrations::apply(m_db, path, m_file.tableName, version);
        counted = recordcounter::read(m_db, m_file.tableName);
    }
    if (rebuildAll || missing)
        rebuildKeys(rebuildAll);
    if (!findKept)
        mendFindText();
    m_recordsAtOpen = counted ? *counted : countRecords();
}

// Gives every record its sort keys anew (all), or those that another program left without.
void Database::rebuildKeys(bool all)
{
    std::vector<int> keyed;
    for (size_t i = 0; i < m_file.fields.size(); ++i)
        if (m_file.hasKey[i])
            keyed.push_back(static_cast<int>(i));
    std::string set;
    std::string missing;
    for (int no : keyed) {
        const std::string key = keyColumn(m_file.fields[static_cast<size_t>(no)].name);
        set += (set.empty() ? "" : ", ") + key + " = ?" + std::to_string(no + 2);
        missing += (missing.empty() ? "" : " OR ") + key + " IS NULL";
    }
    std::string read = "SELECT rowid";
    for (size_t i = 0; i < m_file.fields.size(); ++i)
        read += ", " + m_file.valueColumn(static_cast<int>(i));
    read += " FROM " + m_file.sqlTable() + (all ? "" : " WHERE " + missing);

    Transaction transaction(m_db);
    auto reader = m_db.prepare(read);
    auto writer = m_db.prepare("UPDATE " + m_file.sqlTable() + " SET " + set + " WHERE rowid = ?1");
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> rows;
    while (reader.step()) {
        std::vector<std::string> keys(m_file.fields.size());
        for (int no : keyed)
            keys[static_cast<size_t>(no)] = m_collator.sortKey(reader.columnText(no + 1));
        rows.emplace_back(reader.columnInt(0), std::move(keys));
    }
    reader.reset();
    for (auto &[id, keys] : rows) {
        writer.bind(1, id);
        for (int no : keyed)
            writer.bindBlob(no + 2, keys[static_cast<size_t>(no)]);
        writer.run();
    }
    FileMeta(m_db).write(FileMeta::kCollator, m_collator.version());
    // Keys by other rules may change the order that the find text is ranked by.
    if (all && findtables::intact(m_db, m_file.tableName))
        findtables::markAllStale(m_db, m_file.tableName);
    transaction.commit();
}

// Find text that another program dropped or changed is put back, every record marked stale, to
// be folded after the first paint. Where that cannot be written, find reads the records instead.
void Database::mendFindText()
{
    try {
        Transaction transaction(m_db);
        findtables::install(m_db, m_file.tableName);
        transaction.commit();
    } catch (const DatabaseError &) { }
}

// A counter that another program dropped or damaged is put back. Where that cannot be written
// (a read-only file, another program's lock) the records are counted instead, this time.
std::int64_t Database::countRecords()
{
    try {
        Transaction transaction(m_db);
        recordcounter::install(m_db, m_file.tableName);
        transaction.commit();
        if (std::optional<std::int64_t> counted = recordcounter::read(m_db, m_file.tableName))
            return *counted;
    } catch (const DatabaseError &) { }
    auto count = m_db.prepare("SELECT count(*) FROM " + m_file.sqlTable());
    return count.step() ? count.columnInt(0) : 0;
}

void Database::checkSameFile(const std::string &path) const
{
    struct stat st;
    if (::stat(m_file.path.c_str(), &st) != 0 || st.st_dev != m_file.device
        || st.st_ino != m_file.inode)
        throw DatabaseError(messages::fileReplaced(path));
}

// ---------------------------------------------------------------------------------------------
// Creating

void Database::create(const std::string &path, const FieldDefs &fields, const IndexDefs &indexes)
{
    const TableSchema table(path, fields, indexes);
    // Built under a temporary name and renamed into place, so that the data file exists only
    // as a complete table.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    {
        Connection db;
        db.open(temporary, true);
        db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        Transaction transaction(db);
        table.write(db, Collator().version());
        migrations::applyInCallersTransaction(db, table.tableName());
        transaction.commit();
    }
    // The journal of an earlier table must not be rolled back into the new file.
    for (const char *suffix : { "-journal", "-wal", "-shm" })
        ::unlink((path + suffix).c_str());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw DatabaseError(messages::cannotCreate(path, base::systemReason(error)));
    }
    // The table is in place; if the folder cannot be synced, a power loss may still take it,
    // and the user must know that it is not safely created.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (const int error = base::syncFolder(folder); error != 0)
        throw DatabaseError(
            messages::cannotCreate(path, messages::folderNotSynced(base::systemReason(error))));
}

} // namespace store
