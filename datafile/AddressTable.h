#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace store {

// The one table of address records: its name, fields and indexes.
namespace address {

inline constexpr const char *kTableName = "mvkdata\\Kalvo2";
inline constexpr const char *kDirectory = "mvkdata";
inline constexpr const char *kDataFile = "mvkdata/Kalvo2.db";

inline constexpr const char *kNumber = "Number";
inline constexpr const char *kName = "Name";
inline constexpr const char *kFirstname = "Firstname";
inline constexpr const char *kAddress = "Address";
inline constexpr const char *kHousenumber = "Housenumber";
inline constexpr const char *kPostalcode = "Postalcode";
inline constexpr const char *kCity = "City";
inline constexpr const char *kTelephone = "Telephone";
inline constexpr const char *kMobile = "Mobile";
inline constexpr const char *kFax = "Fax";
inline constexpr const char *kEmail = "E-Mail";
inline constexpr const char *kWebsite = "Website";

// One of the eleven text fields: what the program knows of it besides its value. Where it
// stands in each window is forms/FieldPlaces.h, what the dialogs say of it
// forms/FieldMessages.h, its column in the export file exchange/DelimitedExport.h, all in
// the same order.
struct TextField
{
    const char *name;
    // How the windows, the import's summary and the command line name it to the user.
    const char *caption;
    // The length offered at the first start.
    std::uint16_t defaultSize;
    // An empty text is refused when a record is stored.
    bool required;
};

// The eleven text fields in table order, after Number. The record dialogs test the required
// ones in this order.
inline constexpr std::array<TextField, 11> kFields = { {
    { kName, "Name", 30, true },
    { kFirstname, "First name", 30, true },
    { kAddress, "Address", 50, false },
    { kHousenumber, "House number", 7, false },
    { kPostalcode, "Postal code", 5, true },
    { kCity, "City", 25, true },
    { kTelephone, "Telephone", 25, false },
    { kMobile, "Mobile", 25, false },
    { kFax, "Fax", 25, false },
    { kEmail, "E-Mail", 50, false },
    { kWebsite, "Website", 50, false },
} };

// The e-mail click asks for its field by this spelling. Field names are found without regard
// to case, so it finds kEmail; with the table closed, the engine's error names it as asked.
inline constexpr const char *kEmailAsAsked = "E-mail";

// The eleven field names in table order.
inline constexpr std::array<const char *, 11> kTextFields = [] {
    std::array<const char *, 11> names {};
    for (size_t i = 0; i < kFields.size(); ++i)
        names[i] = kFields[i].name;
    return names;
}();

inline constexpr const char *kIndexNumber = "Number";
inline constexpr const char *kIndexNameFirstname = "NameFirstname";
inline constexpr const char *kIndexName = "Name";
inline constexpr const char *kIndexFirstname = "Firstname";
inline constexpr const char *kIndexCity = "City";

using Sizes = std::array<std::uint16_t, 11>;

// The lengths offered at the first start.
inline constexpr Sizes kDefaultSizes = [] {
    Sizes sizes {};
    for (size_t i = 0; i < kFields.size(); ++i)
        sizes[i] = kFields[i].defaultSize;
    return sizes;
}();

} // namespace address
} // namespace store
