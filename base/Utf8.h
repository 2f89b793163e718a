#pragma once

#include <string>
#include <string_view>

namespace base {

// Number of code points in UTF-8 text; continuation bytes are not counted.
size_t utf8Length(std::string_view text);

// The first maxChars code points of text.
std::string utf8Left(std::string_view text, size_t maxChars);

// Case-insensitive comparison of field names (ASCII letters; names are ASCII).
bool sameName(std::string_view a, std::string_view b);

} // namespace base
