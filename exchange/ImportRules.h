#pragma once

#include "exchange/ContactFields.h"

#include <array>
#include <cstdint>
#include <string>

// What a record must be to be imported: nothing is cut to fit and nothing is made up.
namespace exchange {

using FieldSizes = std::array<int, kFieldCount>;

// Why the record cannot be stored as it is; empty when it can. The first reason in field order:
// a required field empty, a value longer than its field (in characters), a control character.
std::string recordProblem(const Fields &fields, const FieldSizes &sizes);

// The skip reason of a record equal in all eleven fields to a stored one.
inline constexpr const char *kAlreadyThere = "already there";

// A hash of all eleven fields, for finding equal records without comparing each with all.
std::uint64_t fieldsHash(const Fields &fields);

} // namespace exchange
