#pragma once

#include <string>
#include <string_view>

// The character sets that contact files come in, turned into the UTF-8 that the table holds.
namespace vcard::charset {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
// beyond U+10FFFF.
bool isUtf8(std::string_view bytes);

std::string fromLatin1(std::string_view bytes);
std::string fromWindows1252(std::string_view bytes);

// A control character that has no place in a field: C0 but tab, CR and LF, DEL, and C1.
bool hasControl(std::string_view utf8);

} // namespace vcard::charset
