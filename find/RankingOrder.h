#pragma once

#include "find/FindIndex.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace store {

class Statement;
struct DataFile;

// The order the find text is ranked by, that of the index "NameFirstname": a place in it is the
// record's sort keys, then its number.
namespace findindex {

// The key columns of the ranking index, as d.<column>.
std::vector<std::string> rankKeys(const DataFile &file);
// The condition on d of a record that has every sort key of the ranking index.
std::string hasSortKeys(const std::vector<std::string> &keys);
// Binds a place in the ranking order to ?1... (the keys, then the number).
void bindPlace(Statement &stmt, const std::vector<std::string> &keys, std::int64_t record);
// A place in the ranking order as the file's facts keep it: each key in hex, then the number,
// separated by dots.
std::string placeText(const std::vector<std::string> &keys, std::int64_t record);
// The place that text gives, or the place before the first record when text is not one (empty:
// a walk that has just begun; anything else that another program wrote).
WalkPlace readPlace(const std::string &text, std::size_t keyCount);

} // namespace findindex
} // namespace store
