#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace store {

class Connection;

// The number of records of the data table, kept in the file (table _kalvo_count) by two triggers,
// so that it costs nothing to read and stays true whichever program adds or removes records.
// Files of version 2 and later hold it from their migration on; a counter that another program
// dropped or damaged is put back when the file is opened for writing.
namespace recordcounter {

// The kept count, or nullopt when the file holds no counter or one that is not exactly ours
// (a trigger missing or changed, no single row).
std::optional<std::int64_t> read(Connection &db, const std::string &table);

// Adds the counter, or replaces an incomplete one, set to the records the table holds. Runs in
// the caller's write transaction.
void install(Connection &db, const std::string &table);

// For many records added at once in the caller's write transaction: takes the insert trigger
// off, so that the count is raised once at the end instead of once per record. False, leaving
// everything as it is, when the file holds no counter that is exactly ours.
bool suspendInsertCount(Connection &db, const std::string &table);
// Adds the records inserted meanwhile to the count and puts the trigger back as it was.
void resumeInsertCount(Connection &db, const std::string &table, std::int64_t added);

} // namespace recordcounter
} // namespace store
