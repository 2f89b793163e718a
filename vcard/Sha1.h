#pragma once

#include <array>
#include <string_view>

namespace vcard {

// SHA-1 of the bytes, by libcrypto, for name-based UUIDs (not for anything that needs to be
// secret).
std::array<unsigned char, 20> sha1(std::string_view bytes);

} // namespace vcard
