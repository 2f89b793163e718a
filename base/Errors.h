#pragma once

#include <stdexcept>
#include <string>
#include <utility>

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
// When SQLite reported the failure, resultCode is its (extended) result code and reason its
// cause in German, so that a caller can tell a lock from a damaged file, or name the cause in a
// message of its own, without asking the connection again; otherwise they are 0 and empty.
class DatabaseError : public Error
{
public:
    explicit DatabaseError(
        const std::string &message, int resultCode = 0, std::string reason = std::string())
        : Error(message), m_resultCode(resultCode), m_reason(std::move(reason))
    { }
    int resultCode() const { return m_resultCode; }
    // The primary result code (SQLITE_BUSY for SQLITE_BUSY_TIMEOUT and so on).
    int primaryResultCode() const { return m_resultCode & 0xFF; }
    const std::string &reason() const { return m_reason; }

private:
    int m_resultCode = 0;
    std::string m_reason;
};

} // namespace base
