#pragma once

#include <stdexcept>
#include <string>

namespace store {

// Root of every error the program raises on purpose. The application's error handler shows
// what() to the user, so the text is always a complete German message.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &message) : std::runtime_error(message) { }
};

// Raised by the table engine: refused operations, and anything SQLite or the file reports.
class DatabaseError : public Error
{
public:
    using Error::Error;
};

} // namespace store
