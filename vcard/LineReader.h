#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vcard {

// The lines of a stream, read piece by piece so that a file of any size takes little memory.
// A line ends at LF, CR LF or a CR alone; a line longer than the limit is cut there and the
// rest of it is passed over, so that one line never takes more than the limit either. A rest of
// more than 64 times the limit ends the input there, so that an endless stream without a line
// break ends as well.
class LineReader
{
public:
    LineReader(std::istream &in, std::size_t maxLine);

    // The next line without its end; false when the input is at its end.
    bool next(std::string &line);
    // Hands the last line back: the next call of next() gives it again.
    void unread(std::string line)
    {
        m_last = std::move(line);
        m_unread = true;
    }

    // Of the last line: how it ended ("\r\n", "\n", "\r", or "" at the end of the input),
    // whether it was cut, and its number, counted from 1.
    std::string_view ending() const { return m_ending; }
    bool cut() const { return m_cut; }
    std::uint64_t lineNumber() const { return m_lineNumber; }

    // Whether the input started with a UTF-8 byte order mark, which no line contains.
    bool startsWithBom();
    std::uint64_t bytesRead() const { return m_bytesRead; }

private:
    bool fill();
    void passEnding(char first);

    std::istream &m_in;
    std::size_t m_maxLine;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_started = false;
    bool m_bom = false;
    bool m_endless = false; // a line's rest was too long to pass over: the input ends
    bool m_unread = false;
    std::string m_last;
    std::string_view m_ending;
    bool m_cut = false;
    std::uint64_t m_lineNumber = 0;
    std::uint64_t m_bytesRead = 0;
};

} // namespace vcard
