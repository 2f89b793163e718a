#include "datafile/Sqlite.h"

#include "datafile/Errors.h"
#include "datafile/Messages.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace store {

namespace {

// SQLite's count of the memory it holds takes one mutex of the whole process at every
// allocation and release: the background reading of the orders and a search on the window's
// thread waited for each other there (hundreds of waits in a second of reading). The program
// never asks for that count. It can be switched off only before SQLite's first use.
void configureOnce()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

} // namespace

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

std::string sqliteReason(int rc, sqlite3 *db)
{
    std::string reason = messages::sqliteCause(rc);
    const char *detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (detail && *detail)
        reason += std::string(" (") + detail + ")";
    return reason;
}

Statement::Statement(sqlite3 *db, std::string_view sql, std::string context)
    : m_db(db), m_context(std::move(context))
{
    check(sqlite3_prepare_v3(
        db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr));
}

Statement::~Statement()
{
    // finalize returns the error of the last step, which check() has already reported.
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_context(std::move(other.m_context))
{ }

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_context = std::move(other.m_context);
    }
    return *this;
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::string reason = sqliteReason(rc, m_db);
        throw DatabaseError(m_context + ": " + reason, rc, reason);
    }
}

Statement &Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bindText(int index, std::string_view text, void (*keep)(void *))
{
    if (text.empty())
        return bindNull(index);
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), keep));
    return *this;
}

Statement &Statement::bindBytes(int index, std::string_view bytes, void (*keep)(void *))
{
    check(sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), keep));
    return *this;
}

Statement &Statement::bindTextOrNull(int index, std::string_view text)
{
    return bindText(index, text, SQLITE_TRANSIENT);
}

Statement &Statement::bindBlob(int index, std::string_view bytes)
{
    return bindBytes(index, bytes, SQLITE_TRANSIENT);
}

Statement &Statement::bindTextOrNullUntilReset(int index, std::string_view text)
{
    return bindText(index, text, SQLITE_STATIC);
}

Statement &Statement::bindBlobUntilReset(int index, std::string_view bytes)
{
    return bindBytes(index, bytes, SQLITE_STATIC);
}

Statement &Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_stmt);
    check(rc);
    return false;
}

void Statement::run()
{
    while (step()) { }
    reset();
}

void Statement::reset()
{
    // reset returns the error of the last step, which check() has already reported.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::columnText(int column) const
{
    auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

std::string_view Statement::columnBytesUntilNextStep(int column) const
{
    auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return data ? std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                : std::string_view();
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Connection::~Connection()
{
    // close_v2 fails only for a handle that is none; it defers the close until the last
    // statement is finalized. close() reports what it says; a destructor cannot.
    if (m_db)
        sqlite3_close_v2(m_db);
}

void Connection::open(const std::string &path, bool create)
{
    configureOnce();
    close();
    m_path = path;
    m_failedRollback.clear();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = sqliteReason(rc, m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(messages::cannotOpen(path, reason), rc, reason);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

void Connection::waitWhenBusy(int milliseconds, std::function<bool()> cancelled)
{
    m_busyMs = milliseconds;
    m_busyCancelled = std::move(cancelled);
    sqlite3_busy_handler(m_db, milliseconds > 0 ? &Connection::onBusy : nullptr, this);
}

int Connection::onBusy(void *self, int attempts)
{
    // Short steps, so that a cancel ends the wait at once; the time waited is the clock's, not
    // the steps counted, since a step may sleep longer than asked.
    constexpr auto kStep = std::chrono::milliseconds(2);
    auto *db = static_cast<Connection *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0)
        db->m_busySince = now;
    const auto cancelled = [db] { return db->m_busyCancelled && db->m_busyCancelled(); };
    if (cancelled() || now - db->m_busySince >= std::chrono::milliseconds(db->m_busyMs))
        return 0;
    std::this_thread::sleep_for(kStep);
    return cancelled() ? 0 : 1;
}

void Connection::close()
{
    if (!m_db)
        return;
    sqlite3 *db = std::exchange(m_db, nullptr);
    int rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        std::string reason = sqliteReason(rc, nullptr);
        throw DatabaseError(messages::closeFailed(m_path, reason), rc, reason);
    }
}

void Connection::exec(std::string_view sql)
{
    std::string text(sql);
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

Statement Connection::prepare(std::string_view sql)
{
    return Statement(m_db, sql, messages::errorInTable(m_path));
}

std::int64_t Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

bool Connection::inAutocommit() const
{
    return sqlite3_get_autocommit(m_db) != 0;
}

void Connection::fail(int rc) const
{
    std::string reason = sqliteReason(rc, m_db);
    throw DatabaseError(messages::errorInTable(m_path) + ": " + reason, rc, reason);
}

Transaction::Transaction(Connection &db, Kind kind) : m_db(db)
{
    if (!m_db.m_failedRollback.empty()) {
        // SQLite ends most failed transactions itself; only one still open needs the rollback.
        if (!m_db.inAutocommit()) {
            int rc = sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                std::string reason = sqliteReason(rc, m_db.m_db);
                throw DatabaseError(messages::rollbackFailed(reason), rc, reason);
            }
        }
        m_db.m_failedRollback.clear();
    }
    m_db.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    // After an I/O error, a full disk or a failed COMMIT SQLite may have rolled back already.
    if (m_done || m_db.inAutocommit())
        return;
    int rc = sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        m_db.m_failedRollback = sqliteReason(rc, m_db.m_db);
}

void Transaction::commit()
{
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace store
