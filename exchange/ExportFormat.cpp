/*
 * Writes export values so that a value quotes only when it would otherwise split its line. The
 * constructor marks the bytes that may call for quotes. write() copies a value while checking for
 * those bytes, and falls back to needsQuotes() and a quoted rewrite only when one turns up.
 * plainLine() checks a whole joined line at once. It counts the separator's first byte in pieces
 * of kPiece bytes, and the line is plain only when that count equals the number of separators and
 * no quote, CR or LF occurs.
 */
#include "exchange/ExportFormat.h"

#include <algorithm>
#include <cstring>

namespace exportformat {

namespace {

// first counts bytes equal to the separator's first byte; others is nonzero when the piece holds a
// '"', CR or LF.
struct Counts
{
    unsigned char first;
    unsigned char others;
};

// Small enough that byte-sized counters cannot overflow.
constexpr size_t kPiece = 255;

// Counted without branches in byte-sized counters, which the compiler turns into vector code.
Counts countPiece(const unsigned char *bytes, size_t size, unsigned char first)
{
    unsigned char firstBytes = 0;
    unsigned char quotes = 0;
    unsigned char returns = 0;
    unsigned char feeds = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        firstBytes += static_cast<unsigned char>(c == first);
        quotes |= static_cast<unsigned char>(c == '"');
        returns |= static_cast<unsigned char>(c == '\r');
        feeds |= static_cast<unsigned char>(c == '\n');
    }
    return { firstBytes, static_cast<unsigned char>(quotes | returns | feeds) };
}

} // namespace

ValueWriter::ValueWriter(std::string_view separator)
    : m_separator(separator), m_quoting(!separator.empty() && separator != "\"")
{
    if (!m_quoting)
        return;
    for (unsigned char c : { '"', '\r', '\n' })
        m_special[c] = true;
    // Only a multi-byte separator's first byte is marked; needsQuotes() then compares the whole
    // separator at that spot.
    m_special[static_cast<unsigned char>(m_separator.front())] = true;
}

bool ValueWriter::needsQuotes(std::string_view value) const
{
    if (!m_quoting)
        return false;
    const size_t size = value.size();
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (!m_special[c])
            continue;
        if (c == '"' || c == '\r' || c == '\n')
            return true;
        // A separator of several bytes (a UTF-8 character) counts only as a whole.
        if (value.compare(i, m_separator.size(), m_separator) == 0)
            return true;
    }
    return false;
}

char *ValueWriter::write(char *out, std::string_view value) const
{
    // Almost every value goes out as it is: copy it and look at its bytes in the same pass.
    const char *in = value.data();
    const size_t size = value.size();
    bool special = false;
    for (size_t i = 0; i < size; ++i) {
        out[i] = in[i];
        special |= m_special[static_cast<unsigned char>(in[i])];
    }
    // A special byte can be a false alarm, for example a separator's first byte that begins some
    // other UTF-8 character; the copied bytes then stand as written.
    if (!special || !needsQuotes(value))
        return out + size;
    *out++ = '"';
    // Example: a"b becomes "a""b", 6 bytes, within maxSize(3) = 8.
    for (size_t i = 0; i < size; ++i) {
        if (in[i] == '"')
            *out++ = '"';
        *out++ = in[i];
    }
    *out++ = '"';
    return out;
}

void ValueWriter::append(std::string &out, std::string_view value) const
{
    const size_t old = out.size();
    // Grows to the worst case so that write() never runs past the end, then shrinks to the end
    // write() returns.
    out.resize(old + maxSize(value.size()));
    char *end = write(out.data() + old, value);
    out.resize(static_cast<size_t>(end - out.data()));
}

bool ValueWriter::plainLine(std::string_view line, std::size_t separators) const
{
    // With an empty or '"' separator nothing is ever quoted, so every line counts as plain.
    if (!m_quoting)
        return true;
    const auto first = static_cast<unsigned char>(m_separator.front());
    const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
    const size_t size = line.size();
    std::size_t firstBytes = 0;
    unsigned char others = 0;
    for (size_t start = 0; start < size; start += kPiece) {
        const Counts counts = countPiece(bytes + start, std::min(size - start, kPiece), first);
        firstBytes += counts.first;
        others |= counts.others;
    }
    // Example: with ';' and 2 separators, a value x;y adds a third ';' byte, so 3 ≠ 2 and the line
    // is written again value by value.
    return firstBytes == separators && others == 0;
}

void appendValue(std::string &out, std::string_view value, std::string_view separator)
{
    ValueWriter(separator).append(out, value);
}

} // namespace exportformat
