#pragma once

#include "datafile/AddressTable.h"
#include "vcard/Contact.h"
#include "vcard/RecordSource.h"

#include <array>
#include <cstddef>

namespace exchange {

// The contact's fields and a record read from a file, as the vCard floor defines them.
using vcard::Fields;
using vcard::Place;
using vcard::RecordSource;
using vcard::SourceRecord;
using enum vcard::FieldIndex;

static_assert(kFieldCount == store::address::kFields.size());

// The fields as the windows name them to the user.
inline constexpr std::array<const char *, kFieldCount> kCaptions = [] {
    std::array<const char *, kFieldCount> captions {};
    for (std::size_t i = 0; i < kFieldCount; ++i)
        captions[i] = store::address::kFields[i].caption;
    return captions;
}();

} // namespace exchange
