/*
 * Converts single-byte Latin-1 and Windows-1252 text to UTF-8, checks whether bytes are
 * well-formed UTF-8, and finds control characters in UTF-8 text. Both converters write through
 * appendCodePoint, one code point per input byte.
 */
#include "exchange/Charset.h"

#include <cstdint>

namespace exchange::charset {

namespace {

// Writes at most three bytes, enough for the code points the converters pass, all below 0x10000:
// byte 0xE9 gives C3 A9.
void appendCodePoint(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// 0x80 to 0x9F in Windows-1252; the five bytes it leaves free stand for the C1 code points of
// the same number, as Windows itself reads them.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

} // namespace

// Rejects lead bytes 0x80 to 0xBF and 0xF8 and above, missing continuation bytes, overlong forms,
// values above 0x10FFFF and surrogates.
bool isUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        std::uint32_t min;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            code = c & 0x07;
        } else {
            return false;
        }
        // end - p counts the lead byte too: E2 82 at the end gives 2, not above more = 2, so it is
        // refused.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // C0 80 decodes to 0, below min 0x80, so this overlong form is refused.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

std::string fromLatin1(std::string_view bytes)
{
    std::string out;
    // Room for a quarter of the bytes taking two bytes each.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes)
        appendCodePoint(out, c);
    return out;
}

std::string fromWindows1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes)
        appendCodePoint(out, c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : c);
    return out;
}

bool hasControl(std::string_view utf8)
{
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Tab, CR and LF are allowed; other C0 controls and DEL are not.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return true;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const auto d = static_cast<unsigned char>(utf8[i + 1]);
            if (d >= 0x80 && d < 0xA0)
                return true;
        }
    }
    return false;
}

} // namespace exchange::charset
