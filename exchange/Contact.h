#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A contact as the address table holds it, without the engine, so that readers and writers of
// other formats can be tested and fuzzed alone.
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

// The fields as the windows name them to the user (and the export's header, but "Email").
inline constexpr std::array<const char *, kFieldCount> kCaptions = {
    "Name",
    "First name",
    "Address",
    "House number",
    "Postal code",
    "City",
    "Telephone",
    "Mobile",
    "Fax",
    "E-Mail",
    "Website",
};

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
