/*
 * Builds the header's three-way merge one field at a time, then notes whether the result changes
 * the record here or the server's card.
 */
#include "sync/FieldMerge.h"

namespace carddav {

FieldMerge::FieldMerge(const store::FieldValues &base, const store::FieldValues &here,
    const store::FieldValues &server)
{
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const bool changedHere = here[i] != base[i];
        const bool changedThere = server[i] != base[i];
        if (changedHere && changedThere && here[i] != server[i])
            conflicts.push_back(static_cast<int>(i));
        // Only a change made here alone wins; every other case takes the server's value.
        merged[i] = changedHere && !changedThere ? here[i] : server[i];
    }
    changesRecord = merged != here;
    changesServer = merged != server;
}

} // namespace carddav
