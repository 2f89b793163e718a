#pragma once

#include "datafile/DataFile.h"

#include <string>
#include <vector>

// How every writer of records (the table's post, the import's batch, sync) stores them, so that
// each keeps the sort keys, and with them the orders, true.
namespace store::recordwrite {

// The text fields' numbers (every field but the counter), in field order.
std::vector<int> textFields(const DataFile &file);

// The statement that stores the fields written (by number) with the sort keys of those that
// have one: an INSERT of a new record, or an UPDATE of the record whose number is its last
// parameter. Its parameters are the values in the order written, then the sort keys in the
// same order.
std::string sql(const DataFile &file, bool inserting, const std::vector<int> &written);

} // namespace store::recordwrite
