/*
 * Decides what becomes of one open field conflict and carries it out. conflictOutcome judges the
 * choice against the record as it stands now. settleConflict reads that record from the sync
 * state, writes the local value back for TakeMine, and then drops the conflict unless it stays
 * Open.
 */
#include "sync/ConflictRule.h"

namespace carddav {

ConflictOutcome conflictOutcome(const store::SyncConflict &conflict,
    const std::optional<store::FieldValues> &record, ConflictChoice choice)
{
    // A record that is gone, or whose field no longer equals the server's value, was decided here
    // after the conflict was reported, so every choice closes it.
    if (!record || (*record)[static_cast<std::size_t>(conflict.field)] != conflict.server)
        return ConflictOutcome::Closed;
    switch (choice) {
    case ConflictChoice::None:
        return ConflictOutcome::Open;
    case ConflictChoice::Mine:
        return ConflictOutcome::TakeMine;
    case ConflictChoice::Servers:
        break;
    }
    return ConflictOutcome::Closed;
}

void settleConflict(
    store::SyncState &state, const store::SyncConflict &conflict, ConflictChoice choice)
{
    const std::optional<store::SyncedRecord> synced = state.findByNumber(conflict.number);
    std::optional<store::FieldValues> record;
    if (synced && synced->exists)
        record = synced->current;
    switch (conflictOutcome(conflict, record, choice)) {
    case ConflictOutcome::Open:
        return;
    case ConflictOutcome::TakeMine:
        (*record)[static_cast<std::size_t>(conflict.field)] = conflict.local;
        state.updateRecord(conflict.number, *record);
        break;
    case ConflictOutcome::Closed:
        break;
    }
    state.dropConflict(conflict.number, conflict.field);
}

} // namespace carddav
