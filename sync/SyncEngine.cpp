#include "sync/SyncEngine.h"

#include "sync/SyncRun.h"

namespace carddav {

SyncSummary synchronize(const store::DataFile &file, const SyncRequest &request)
{
    return SyncRun(file, request).run();
}

void forgetAccount(const store::DataFile &file)
{
    store::SyncState state(file);
    state.begin();
    state.forget();
    state.commit();
}

void decideConflict(const store::DataFile &file, std::int64_t number, int field, bool keepMine)
{
    store::SyncState state(file);
    state.begin();
    for (const store::SyncConflict &conflict : state.conflicts()) {
        if (conflict.number != number || conflict.field != field)
            continue;
        if (keepMine) {
            const std::optional<store::SyncedRecord> record = state.findByNumber(number);
            if (record && record->exists) {
                store::FieldValues values = record->current;
                values[static_cast<std::size_t>(field)] = conflict.local;
                state.updateRecord(number, values);
            }
        }
        state.dropConflict(number, field);
    }
    state.commit();
}

} // namespace carddav
