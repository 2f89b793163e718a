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

} // namespace carddav
