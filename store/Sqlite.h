#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Thin RAII over the SQLite C API. Every failure becomes a DatabaseError whose text names the
// data file and what SQLite said.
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
    Statement &bind(int index, std::string_view text); // empty text binds NULL
    Statement &bindBlob(int index, std::string_view bytes);
    Statement &bindNull(int index);

    bool step(); // true while a row is available
    void run(); // step to the end
    void reset();

    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    std::string_view columnBlob(int column) const;
    bool columnIsNull(int column) const;

private:
    void check(int rc) const;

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

    // Opens an existing database file; never creates one.
    void open(const std::string &path, bool create);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    std::int64_t lastInsertRowid() const;
    int changes() const;
    sqlite3 *handle() const { return m_db; }
    const std::string &path() const { return m_path; }

    // Raises the DatabaseError for the connection's last SQLite error.
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3 *m_db = nullptr;
    std::string m_path;
};

// The German text for an SQLite result code, as the user reads it.
std::string sqliteReason(int rc, sqlite3 *db);

} // namespace store
