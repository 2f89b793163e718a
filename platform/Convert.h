#pragma once

#include <string_view>

namespace platform {

// Reads a whole text as a 32-bit integer: leading spaces, then either an optional sign and
// decimal digits, or "$" and hexadecimal digits. "$" takes the 32 bits as they are, so
// "$FFFFFFFF" is -1; leading zeros never count against the range. Nothing may follow the
// number. Throws ConversionError naming the text for anything else, out of range included.
int strToInt(std::string_view text);

} // namespace platform
