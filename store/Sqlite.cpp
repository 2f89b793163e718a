/*
 * Wraps the SQLite C API so that each failing call throws a DatabaseError whose text joins a
 * context naming the data file with a German reason from sqliteReason. Connection owns the
 * database handle and its path, and prepare hands out Statements that share the handle and carry
 * that path as context. A Statement is bound, stepped row by row and read through its column
 * getters. reset or run then returns it, with no bindings, for reuse.
 */
#include "store/Sqlite.h"

#include "store/Errors.h"

#include <sqlite3.h>

#include <utility>

namespace store {

// Extended result codes are on for every opened connection, so rc is masked to its primary code in
// its low eight bits: an I/O read error of 266 (10 plus 1 << 8) masks to 10, SQLITE_IOERR. The
// default case prints the unmasked code. SQLite's own text follows in parentheses, taken from the
// connection when there is one and from the generic text for rc otherwise.
std::string sqliteReason(int rc, sqlite3 *db)
{
    std::string reason;
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        reason = "die Datei ist von einem anderen Programm gesperrt";
        break;
    case SQLITE_FULL:
        reason = "der Datenträger ist voll";
        break;
    case SQLITE_READONLY:
        reason = "die Datei ist schreibgeschützt";
        break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        reason = "Zugriff verweigert";
        break;
    case SQLITE_CANTOPEN:
        reason = "die Datei kann nicht geöffnet werden";
        break;
    case SQLITE_NOTADB:
        reason = "die Datei ist keine Datenbank";
        break;
    case SQLITE_CORRUPT:
        reason = "die Datei ist beschädigt";
        break;
    case SQLITE_IOERR:
        reason = "Ein-/Ausgabefehler";
        break;
    case SQLITE_CONSTRAINT:
        reason = "ein Wert verletzt eine Regel der Tabelle";
        break;
    case SQLITE_NOMEM:
        reason = "nicht genug Arbeitsspeicher";
        break;
    default:
        reason = "Datenbankfehler " + std::to_string(rc);
        break;
    }
    const char *detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (detail && *detail)
        reason += std::string(" (") + detail + ")";
    return reason;
}

// SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused. A failed
// prepare throws from check, and the error names m_context.
Statement::Statement(sqlite3 *db, std::string_view sql, std::string context)
    : m_db(db), m_context(std::move(context))
{
    check(sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr));
}

// sqlite3_finalize ignores a null statement, so default-built and moved-from Statements destruct
// without effect.
Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_context(std::move(other.m_context))
{
}

// The statement already held is finalized before the other's is taken. The other is left null so
// that its destructor does nothing.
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
    // SQLITE_ROW and SQLITE_DONE count as success because step's codes also pass through here.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DatabaseError(m_context + ": " + sqliteReason(rc, m_db));
}

Statement &Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::string_view text)
{
    // An empty text is stored as NULL, never as ''. SQLITE_TRANSIENT makes SQLite copy the bytes,
    // so the view need not outlive the call.
    if (text.empty())
        return bindNull(index);
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindBlob(int index, std::string_view bytes)
{
    check(sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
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
    // The statement is reset before check throws, so that it can be stepped again after the error.
    sqlite3_reset(m_stmt);
    check(rc);
    return false;
}

void Statement::run()
{
    // Rows are discarded. The closing reset also clears the bindings, so every parameter must be
    // bound again before the next run.
    while (step()) {
    }
    reset();
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

// A NULL column gives an empty string, like an empty text. columnIsNull tells the two apart.
// column_bytes is read after column_text, so the length is that of the UTF-8 text.
std::string Statement::columnText(int column) const
{
    auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

// The view points into SQLite's memory and is valid only until the statement steps again, resets
// or is finalized.
std::string_view Statement::columnBlob(int column) const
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
    close();
}

// Any open handle is closed first. NOMUTEX requires that the connection is used from one thread at
// a time. A failed open can still leave a handle that holds the error text, so the reason is read
// before that handle is closed.
void Connection::open(const std::string &path, bool create)
{
    close();
    m_path = path;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = sqliteReason(rc, m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("Die Tabelle '" + path + "' kann nicht geöffnet werden: " + reason);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

void Connection::close()
{
    if (m_db) {
        // With statements not yet finalized, sqlite3_close_v2 defers the real close until the last
        // of them is finalized. Its result is not checked.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Connection::exec(std::string_view sql)
{
    // The view is copied into a NUL-terminated string because sqlite3_exec needs one. sqlite3_exec
    // runs each statement in a text separated by semicolons.
    std::string text(sql);
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

Statement Connection::prepare(std::string_view sql)
{
    return Statement(m_db, sql, "Fehler in der Tabelle '" + m_path + "'");
}

std::int64_t Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    // This counts the rows changed by the connection's most recent INSERT, UPDATE or DELETE. post
    // reads it to find an edited record that no longer exists.
    return sqlite3_changes(m_db);
}

void Connection::fail(int rc) const
{
    throw DatabaseError("Fehler in der Tabelle '" + m_path + "': " + sqliteReason(rc, m_db));
}

} // namespace store
