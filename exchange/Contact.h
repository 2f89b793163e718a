#pragma once

#include "store/AddressTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A contact as the address table holds it, without the engine (only the table's definition), so
// that readers and writers of other formats can be tested and fuzzed alone.
namespace exchange {

// The eleven text fields of the address table, in table order.
enum FieldIndex : std::size_t {
    kName,
    kFirstname,
    kAddress,
    kHousenumber,
    kPostalcode,
    kCity,
    kTelephone,
    kMobile,
    kFax,
    kEmail,
    kWebsite,
    kFieldCount
};

using Fields = std::array<std::string, kFieldCount>;

static_assert(kFieldCount == store::address::kFields.size());

// The fields as the windows name them to the user.
inline constexpr std::array<const char *, kFieldCount> kCaptions = [] {
    std::array<const char *, kFieldCount> captions {};
    for (std::size_t i = 0; i < kFieldCount; ++i)
        captions[i] = store::address::kFields[i].caption;
    return captions;
}();

// Where a record starts in the file it was read from, counted from 1.
struct Place
{
    std::uint64_t line = 0;
    std::uint64_t record = 0;
};

std::string describe(const Place &place);

// One record read from a file; a record that could not be read has a problem and no fields.
struct SourceRecord
{
    Fields fields;
    Place place;
    std::string problem;
};

} // namespace exchange
