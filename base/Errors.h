#pragma once

#include <stdexcept>
#include <string>

// The errors every layer raises, kept below all of them so that the engine and the platform
// layer share one root without either including the other.
namespace base {

// Root of every error the program raises on purpose. The application's error handler shows
// what() to the user, so the text is always a complete German message.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &message) : std::runtime_error(message) { }
};

// Raised by the table engine: refused operations, and anything SQLite or the file reports.
// resultCode is SQLite's (extended) result code when SQLite reported the failure, 0 otherwise,
// so that a caller can tell a lock from a damaged file without asking the connection again.
class DatabaseError : public Error
{
public:
    explicit DatabaseError(const std::string &message, int resultCode = 0)
        : Error(message), m_resultCode(resultCode)
    {
    }
    int resultCode() const { return m_resultCode; }
    // The primary result code (SQLITE_BUSY for SQLITE_BUSY_TIMEOUT and so on).
    int primaryResultCode() const { return m_resultCode & 0xFF; }

private:
    int m_resultCode = 0;
};

} // namespace base
