#pragma once

#include "exchange/ContactFields.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace store {
class RecordBatch;
class Table;
} // namespace store

namespace exchange {

struct SkippedRecord
{
    Place place;
    std::string reason;
};

struct ImportSummary
{
    int added = 0;
    std::vector<SkippedRecord> skipped;
    std::vector<std::string> notes;
    // The number the engine gave the first record added; 0 when none was.
    std::int64_t firstAdded = 0;
    bool cancelled = false;
};

// Called now and then with how far the reading has got; false cancels the import.
using ImportProgress = std::function<bool(std::uint64_t bytesRead)>;

// Reads every record of source into table, an open address table, in one transaction: either
// every record that may be stored is, or (on an error, a cancel or a crash) none. A record that
// misses a required field, does not fit its field, or equals a stored one in all eleven fields
// is skipped with its reason. The table is refreshed afterwards.
ImportSummary importRecords(
    RecordSource &source, store::Table &table, const ImportProgress &progress = {});

// The same into batch, made for the table beforehand, which touches neither the table nor
// anything else of the thread it was made on: for a worker. The caller refreshes the table
// afterwards, unless the import was cancelled.
ImportSummary importRecords(
    RecordSource &source, store::RecordBatch &batch, const ImportProgress &progress = {});

} // namespace exchange
