#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The columns of the export file, without Qt, so that they can be tested and fuzzed alone.
namespace exportformat {

// Writes values for one separator. A value that holds the separator, a double quote, CR or LF
// would break its line into other columns or lines; it is written in double quotes with its
// quotes doubled (RFC 4180). Every other value is written exactly as stored, so that ordinary
// files stay as plain as the values are. With an empty separator, or '"' as the separator,
// quoting cannot make the columns readable again, and every value is written as stored.
class ValueWriter
{
public:
    explicit ValueWriter(std::string_view separator);

    const std::string &separator() const { return m_separator; }
    bool needsQuotes(std::string_view value) const;

    // The most bytes write() needs for a value of that size: every byte a quote, and two more.
    static constexpr std::size_t maxSize(std::size_t valueSize) { return 2 * valueSize + 2; }
    // Writes value at out, which has room for maxSize(value.size()) bytes; returns its end.
    char *write(char *out, std::string_view value) const;
    void append(std::string &out, std::string_view value) const;

    // True when line, values written as stored and joined by the given number of separators,
    // needs no quotes anywhere: no '"', CR or LF, and no byte of the separator's first but
    // those of the separators themselves. One quick look at a whole line, so that only the rare
    // line with a special value has to be written value by value.
    bool plainLine(std::string_view line, std::size_t separators) const;

private:
    std::string m_separator;
    bool m_quoting = false;
    // Bytes that may be a reason for quotes: '"', CR, LF and the separator's first byte.
    std::array<bool, 256> m_special {};
};

// ValueWriter(separator).append(out, value), for single values.
void appendValue(std::string &out, std::string_view value, std::string_view separator);

} // namespace exportformat
