#pragma once

#include "datafile/AddressTable.h"

#include <array>
#include <cstdint>
#include <string>

namespace bench {

// The eleven text fields of one address record, in table order.
using AddressRecord = std::array<std::string, store::address::kTextFields.size()>;

// A small, fixed pseudo-random sequence (splitmix64), so that every run and every machine makes
// the same records from the same seed.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) { }
    std::uint64_t next();
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // True with the given share, in percent.
    bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }

private:
    std::uint64_t m_state;
};

// Realistic German address records: frequent family names come often, some are double names or
// start in lower case ("van der Berg"), and the optional fields are often empty.
class AddressMaker
{
public:
    explicit AddressMaker(std::uint64_t seed = 20260101) : m_random(seed) { }
    AddressRecord next();

private:
    std::string familyName();
    Random m_random;
};

// Writes <dir>/mvkdata/Kalvo2.db with n generated records, as the program itself would store
// them (table created by the address table's own procedure, sort keys from the engine's
// collator), replacing an earlier file. Returns the path of the data file.
std::string generateAddressFile(const std::string &dir, int n);

// The data file for n records in the benchmarks' cache below root (root/<n>), generated when it
// is missing or does not hold n records.
std::string cachedAddressFile(const std::string &root, int n);

// The table name that makes store::Table open the given data file.
std::string tableNameFor(const std::string &dataFile);

} // namespace bench
