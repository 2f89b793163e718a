#pragma once

#include "cards/SyncState.h"

#include <optional>

namespace carddav {

// Who is to win an open conflict; None leaves it open.
enum class ConflictChoice { None, Mine, Servers };

// What becomes of an open conflict.
enum class ConflictOutcome {
    Open, // still to be decided
    Closed, // decided: the record stays as it is
    TakeMine, // decided for the value here: it goes back into the record, to be sent
};

// The one rule for a conflict, whoever decides it (the window's "Keep mine" and "Keep the
// server's", --prefer, the sync of its own): the choice counts only while the record holds the
// server's value, as the sync that reported the conflict left it. A value changed here since
// (typed after the conflict was reported) has decided it, and no choice overwrites it; a record
// deleted here has nothing left to decide. Pure: record is the record now (nullopt: gone).
ConflictOutcome conflictOutcome(const store::SyncConflict &conflict,
    const std::optional<store::FieldValues> &record, ConflictChoice choice);

// Applies the rule to one open conflict in state's open transaction.
void settleConflict(
    store::SyncState &state, const store::SyncConflict &conflict, ConflictChoice choice);

} // namespace carddav
