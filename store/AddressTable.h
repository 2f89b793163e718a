#pragma once

#include <array>
#include <cstdint>

namespace store {

class Table;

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

// The eleven text fields in table order, after Number.
inline constexpr std::array<const char *, 11> kTextFields = {
    kName, kFirstname, kAddress, kHousenumber, kPostalcode, kCity,
    kTelephone, kMobile, kFax, kEmail, kWebsite,
};

inline constexpr const char *kIndexNumber = "Number";
inline constexpr const char *kIndexNameFirstname = "NameFirstname";
inline constexpr const char *kIndexName = "Name";
inline constexpr const char *kIndexFirstname = "Firstname";
inline constexpr const char *kIndexCity = "City";

using Sizes = std::array<std::uint16_t, 11>;

// The lengths offered at the first start.
inline constexpr Sizes kDefaultSizes = { 30, 30, 50, 7, 5, 25, 25, 25, 25, 50, 50 };

// Makes the data directory, defines the twelve fields and five indexes on the closed table and
// creates it, replacing an earlier table of the same name. The table is left closed.
void createAddressTable(Table &table, const Sizes &sizes);

} // namespace address
} // namespace store
