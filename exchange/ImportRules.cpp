/*
 * Decides whether a record may be stored unchanged, and hashes its fields so that equal records
 * can be found quickly.
 */
#include "exchange/ImportRules.h"

#include "base/Utf8.h"
#include "vcard/Charset.h"

namespace exchange {

std::string recordProblem(const Fields &fields, const FieldSizes &sizes)
{
    // Missing required fields are checked across all fields before any length, so one is reported
    // even when an earlier field is too long.
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (store::address::kFields[i].required && fields[i].empty())
            return std::string("no ") + kCaptions[i];
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        // Lengths count characters, so a letter that takes two UTF-8 bytes fits a size of 1.
        const std::size_t length = base::utf8Length(fields[i]);
        if (length > static_cast<std::size_t>(sizes[i]))
            return std::string(kCaptions[i]) + " has " + std::to_string(length)
                + " characters, more than its " + std::to_string(sizes[i]);
    }
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (vcard::charset::hasControl(fields[i]))
            return std::string(kCaptions[i]) + " holds a control character";
    return {};
}

std::uint64_t fieldsHash(const Fields &fields)
{
    // FNV-1a; each value's end is marked by a byte that UTF-8 text never holds.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (const std::string &value : fields) {
        for (unsigned char c : value)
            mix(c);
        // Without the marker, the fields "ab","" and "a","b" would feed the same bytes and hash
        // alike.
        mix(0xFF);
    }
    return h;
}

} // namespace exchange
