#pragma once

#include "cards/SyncState.h"

#include <vector>

namespace carddav {

// The three-way merge of one record, field by field: a field changed on one side only takes
// that side's value; changed on both sides to the same value, it is that value; changed on both
// sides to different values, it is a conflict, and the merge takes the server's value (the
// caller keeps the value here).
struct FieldMerge
{
    store::FieldValues merged;
    std::vector<int> conflicts; // the fields in conflict, in field order
    bool changesRecord = false; // merged differs from the record here
    bool changesServer = false; // merged differs from the server's card

    FieldMerge(const store::FieldValues &base, const store::FieldValues &here,
        const store::FieldValues &server);
};

} // namespace carddav
