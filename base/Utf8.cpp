/*
 * Counts and cuts UTF-8 text by code point, telling lead bytes from continuation bytes, and
 * compares ASCII names without regard to case.
 */
#include "base/Utf8.h"

namespace base {

namespace {
bool isContinuation(unsigned char c)
{
    // Continuation bytes have the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

size_t utf8Length(std::string_view text)
{
    size_t n = 0;
    for (char c : text)
        n += isContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

std::string utf8Left(std::string_view text, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(text[i])))
            continue;
        // Checked only at a lead byte, so the cut never splits a character: "Größ" with maxChars 3
        // gives "Grö".
        if (chars == maxChars)
            return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace base
