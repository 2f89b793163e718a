#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Thin RAII over the SQLite C API. Every failure becomes a DatabaseError whose text names the
// data file and what SQLite said, and which carries SQLite's result code.
class Statement
{
public:
    Statement() = default;
    Statement(sqlite3 *db, std::string_view sql, std::string context);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }

    Statement &bind(int index, std::int64_t value);
    // An empty field is stored as NULL, so that other programs see no value rather than ''.
    Statement &bindTextOrNull(int index, std::string_view text);
    Statement &bindBlob(int index, std::string_view bytes);
    Statement &bindNull(int index);
    // As above without a copy: the bytes must stay unchanged until the next reset() or run().
    Statement &bindTextOrNullUntilReset(int index, std::string_view text);
    Statement &bindBlobUntilReset(int index, std::string_view bytes);

    bool step(); // true while a row is available
    void run(); // step to the end
    void reset();

    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    // The column's bytes without a copy: they belong to SQLite and are valid only until the next
    // step(), reset() or the statement's end.
    std::string_view columnBytesUntilNextStep(int column) const;
    bool columnIsNull(int column) const;

private:
    void check(int rc) const;
    // SQLITE_TRANSIENT copies the bytes, SQLITE_STATIC keeps a pointer to them.
    Statement &bindText(int index, std::string_view text, void (*keep)(void *));
    Statement &bindBytes(int index, std::string_view bytes, void (*keep)(void *));

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::string m_context;
};

class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens a database file; creates it only when create is set.
    void open(const std::string &path, bool create);
    // How long a statement waits for another program's lock before it fails (0: not at all),
    // and what may end the wait sooner. SQLite's own timeout cannot be cancelled: this waits in
    // short steps and asks cancelled between them. The only busy wait of the program.
    void waitWhenBusy(int milliseconds, std::function<bool()> cancelled = {});
    // Raises the DatabaseError if SQLite cannot close the connection.
    void close();
    bool isOpen() const { return m_db != nullptr; }

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    std::int64_t lastInsertRowid() const;
    int changes() const;
    // False while a transaction is open on this connection.
    bool inAutocommit() const;
    sqlite3 *handle() const { return m_db; }
    const std::string &path() const { return m_path; }

    // Raises the DatabaseError for an SQLite result code of this connection.
    [[noreturn]] void fail(int rc) const;

private:
    friend class Transaction;
    static int onBusy(void *self, int attempts);

    sqlite3 *m_db = nullptr;
    int m_busyMs = 0;
    std::function<bool()> m_busyCancelled;
    std::chrono::steady_clock::time_point m_busySince;
    std::string m_path;
    // Why the last rollback failed, while the transaction it should have ended may still be
    // open; the next transaction reports it rather than building on what is left.
    std::string m_failedRollback;
};

// One transaction: BEGIN IMMEDIATE when made (a write; BEGIN for a read that must see one state
// of the file throughout), COMMIT by commit(). Leaving the scope without a commit (an exception,
// or a commit that failed with the transaction still open) rolls back.
// A rollback that fails cannot be thrown from the destructor while another error unwinds; the
// connection keeps its reason, and the next Transaction on it rolls back again or raises it.
class Transaction
{
public:
    enum class Kind { Write, Read };
    explicit Transaction(Connection &db, Kind kind = Kind::Write);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Connection &m_db;
    bool m_done = false;
};

// An SQL identifier in double quotes.
std::string quoted(const std::string &identifier);
// The quoted name of the hidden column that holds a text field's sort key.
std::string keyColumn(const std::string &fieldName);
// The field names of an index definition ("Name;Firstname").
std::vector<std::string> splitFields(const std::string &list);

// The German text for an SQLite result code, as the user reads it, with SQLite's own words
// (those of the connection's last error when db is given).
std::string sqliteReason(int rc, sqlite3 *db);

} // namespace store
