#include "vcard/LineReader.h"

#include <algorithm>
#include <cstring>

namespace vcard {

namespace {
constexpr std::size_t kBufferSize = std::size_t { 1 } << 16;
// How much of a cut line's rest is passed over, in lines of the limit, before the input counts
// as ended: an endless stream without a line break (/dev/zero) must end too.
constexpr std::size_t kRestInLines = 64;

// The first LF or CR in the bytes; null when there is none.
const char *lineEnd(const char *start, std::size_t available)
{
    const char *stop = static_cast<const char *>(std::memchr(start, '\n', available));
    const char *cr = static_cast<const char *>(std::memchr(start, '\r', available));
    if (cr && (!stop || cr < stop))
        stop = cr;
    return stop;
}
} // namespace

LineReader::LineReader(std::istream &in, std::size_t maxLine)
    : m_in(in), m_maxLine(maxLine), m_buffer(std::make_unique<char[]>(kBufferSize))
{ }

bool LineReader::fill()
{
    if (m_begin > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == kBufferSize || !m_in || m_endless)
        return false;
    m_in.read(m_buffer.get() + m_end, static_cast<std::streamsize>(kBufferSize - m_end));
    const auto got = static_cast<std::size_t>(m_in.gcount());
    m_end += got;
    return got > 0;
}

bool LineReader::startsWithBom()
{
    if (!m_started) {
        m_started = true;
        while (m_end - m_begin < 3 && fill()) { }
        if (m_end - m_begin >= 3 && std::memcmp(m_buffer.get() + m_begin, "\xEF\xBB\xBF", 3) == 0) {
            m_bom = true;
            m_begin += 3;
            m_bytesRead += 3;
        }
    }
    return m_bom;
}

// Steps over the end of the line, which starts with first (an LF or a CR) at m_begin.
void LineReader::passEnding(char first)
{
    ++m_begin;
    ++m_bytesRead;
    if (first == '\n') {
        m_ending = "\n";
        return;
    }
    // A CR: with an LF after it, the two end the line.
    if (m_begin == m_end)
        fill();
    if (m_begin < m_end && m_buffer[m_begin] == '\n') {
        ++m_begin;
        ++m_bytesRead;
        m_ending = "\r\n";
    } else {
        m_ending = "\r";
    }
}

bool LineReader::next(std::string &line)
{
    if (m_unread) {
        m_unread = false;
        line = std::move(m_last);
        return true;
    }
    startsWithBom();
    line.clear();
    m_cut = false;
    m_ending = {};
    bool any = false;
    std::size_t passed = 0; // of the line's rest after a cut
    for (;;) {
        if (m_begin == m_end && !fill())
            break;
        any = true;
        const char *start = m_buffer.get() + m_begin;
        const std::size_t available = m_end - m_begin;
        const char *stop = lineEnd(start, available);
        const std::size_t size = stop ? static_cast<std::size_t>(stop - start) : available;
        const std::size_t room = m_maxLine - std::min(m_maxLine, line.size());
        if (size > room)
            m_cut = true;
        line.append(start, std::min(size, room));
        m_begin += size;
        m_bytesRead += size;
        passed += size - std::min(size, room);
        if (!stop) {
            if (passed / kRestInLines >= m_maxLine) {
                m_endless = true;
                m_begin = m_end;
                break;
            }
            continue;
        }
        passEnding(*stop);
        break;
    }
    if (!any)
        return false;
    ++m_lineNumber;
    return true;
}

} // namespace vcard
