/*
 * Entry points for the sync command and the window. A whole sync is handed to SyncRun, while
 * listing address books works on a DavClient of its own, and forgetting the account or settling
 * conflicts works on the store's sync state inside one begin/commit. The store calls need no
 * server.
 */
#include "sync/SyncEngine.h"

#include "sync/ConflictRule.h"
#include "sync/SyncError.h"
#include "sync/SyncRun.h"

namespace carddav {

SyncSummary synchronize(const store::DataFile &file, const SyncRequest &request)
{
    return SyncRun(file, request).run();
}

std::vector<std::string> addressBookNames(const SyncRequest &request)
{
    ServerSettings settings;
    settings.url = serverAddress(request.url);
    settings.user = QString::fromStdString(request.user);
    settings.caFile = QString::fromStdString(request.caFile);
    settings.timeoutMs = request.timeoutMs;
    settings.stopped = request.stopRequested;
    // The password is asked for only when the server calls for it. Unlike a sync, no password
    // command is run here; with no askPassword the call throws Authentication.
    settings.password = [ask = request.askPassword, user = request.user, url = request.url] {
        if (!ask)
            throw SyncError(SyncError::Kind::Authentication, "the server asks for a password");
        return QString::fromStdString(ask(user, url));
    };
    DavClient client(settings);
    std::vector<std::string> names;
    // A book without a display name is listed by its URL path.
    for (const AddressBook &book : client.discover())
        names.push_back(
            (book.displayName.isEmpty() ? book.url.path() : book.displayName).toStdString());
    return names;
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
    decideConflicts(file, { { number, field, keepMine } });
}

void decideConflicts(const store::DataFile &file, const std::vector<ConflictDecision> &decisions)
{
    if (decisions.empty())
        return;
    store::SyncState state(file);
    state.begin();
    // Each open conflict is checked against every decision by record number and field, so a
    // decision that names no open conflict changes nothing. All the settlements share the one
    // transaction committed below.
    for (const store::SyncConflict &conflict : state.conflicts())
        for (const ConflictDecision &decision : decisions)
            if (decision.number == conflict.number && decision.field == conflict.field)
                settleConflict(state, conflict,
                    decision.keepMine ? ConflictChoice::Mine : ConflictChoice::Servers);
    state.commit();
}

} // namespace carddav
