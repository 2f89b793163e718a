#pragma once

#include "datafile/AddressTable.h"

#include <array>
#include <string_view>

// What the dialogs say about each of the eleven text fields, in the order of
// store::address::kFields (which has their names, sizes and required flags).
namespace fieldmessages {

struct FieldMessages
{
    const char *field;
    // What the record dialogs say when the field is required and left empty; nullptr for a
    // field that is not required.
    const char *missing;
    // What the field-size dialog says of a length out of range.
    const char *size;
};

namespace address = store::address;

inline constexpr std::array<FieldMessages, 11> kFieldMessages = { {
    { address::kName, "You did not enter a name!",
        "The field name must have 1 to 254 characters." },
    { address::kFirstname, "You did not enter a first name!",
        "The field First name must have 1 to 254 characters." },
    { address::kAddress, nullptr, "The field address must have 1 to 254 characters." },
    { address::kHousenumber, nullptr, "The field house number must have 1 to 254 characters." },
    { address::kPostalcode, "You did not enter a postal code!",
        "The field postal code must have 1 to 254 characters." },
    { address::kCity, "You did not enter a city!",
        "The field city must have 1 to 254 characters." },
    { address::kTelephone, nullptr, "The field telephone must have 1 to 254 characters." },
    { address::kMobile, nullptr, "The field mobile must have 1 to 254 characters." },
    { address::kFax, nullptr, "The field fax must have 1 to 254 characters." },
    { address::kEmail, nullptr, "The field email must have 1 to 254 characters." },
    { address::kWebsite, nullptr, "The field website must have 1 to 254 characters." },
} };

static_assert(
    [] {
        for (std::size_t i = 0; i < kFieldMessages.size(); ++i)
            if (std::string_view(kFieldMessages[i].field) != address::kFields[i].name
                || address::kFields[i].required != (kFieldMessages[i].missing != nullptr))
                return false;
        return true;
    }(),
    "the messages follow the order of the fields, and a required field, and only a required "
    "one, has its message");

} // namespace fieldmessages
