#include "vcard/Charset.h"

#include "vcard/FormatError.h"

#include <unicode/ucnv.h>

#include <cstdint>

namespace vcard::charset {

namespace {

// The bytes in that single-byte character set as UTF-8; ICU knows the tables.
std::string toUtf8(std::string_view bytes, const char *charsetName)
{
    // One byte of a single-byte set is one code point below U+10000: at most three bytes.
    std::string out(bytes.size() * 3 + 1, '\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = ucnv_convert("UTF-8", charsetName, out.data(),
        static_cast<int32_t>(out.size()), bytes.data(), static_cast<int32_t>(bytes.size()), &error);
    if (U_FAILURE(error))
        throw std::runtime_error(
            std::string("cannot convert from ") + charsetName + ": " + u_errorName(error));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace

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
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

std::string fromLatin1(std::string_view bytes)
{
    return toUtf8(bytes, "ISO-8859-1");
}

std::string fromWindows1252(std::string_view bytes)
{
    // The five bytes that Windows-1252 leaves free stand for the C1 code points of the same
    // number, as Windows itself reads them; ICU's table does the same.
    return toUtf8(bytes, "windows-1252");
}

bool hasControl(std::string_view utf8)
{
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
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

} // namespace vcard::charset
