#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A contact as the eleven fields of the address table, which a card maps to, and a record as
// read from a file, without the engine: the readers and writers of every format can be tested
// and fuzzed alone. exchange/ContactFields.h checks that the table has these fields.
namespace vcard {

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

} // namespace vcard
