#pragma once

#include "cards/SyncState.h"
#include "datafile/DataFile.h"
#include "sync/DavClient.h"

#include <functional>
#include <string>
#include <vector>

namespace carddav {

// The user's choice for one open conflict, as "Conflicts" in the window takes it.
struct ConflictDecision
{
    std::int64_t number = 0;
    int field = 0;
    bool keepMine = false;
};

// What the user asked for this sync.
struct SyncRequest
{
    // From the command line; empty: the stored account's.
    std::string url;
    std::string user;
    std::string addressBook; // display name or path
    std::string passwordCommand;
    std::string caFile;
    enum class Prefer { Ask, Local, Server } prefer = Prefer::Ask;
    bool forceDelete = false;
    // Gives the password of user at url when the server asks for one and no password command
    // is set; throws SyncError (Authentication) when there is none.
    std::function<std::string(const std::string &user, const std::string &url)> askPassword;
    // Whether a record is being edited in a window now (called on the sync's thread): its
    // server changes wait for the next sync, and nothing of it is sent.
    std::function<bool(std::int64_t)> held;
    // Told how far the sync has got; returns false to stop it (what was committed stays).
    std::function<bool(const std::string &)> progress;
    // Asked on the sync's thread while it waits for the server: true stops it at once, the
    // request it waits for aborted (what was committed stays). Empty: only progress stops it.
    std::function<bool()> stopRequested;
    int timeoutMs = 30000;
};

// A field that differs on both sides, for the report.
struct ConflictLine
{
    std::string record; // how the record names itself: "Name, First name (No. N)"
    std::string field; // the field's caption
    std::string local;
    std::string server;
};

// A card the table cannot hold, for the report.
struct NotStoredLine
{
    std::string card;
    std::string reason;
};

struct SyncSummary
{
    int received = 0; // records added or changed from the server
    int sent = 0; // cards added or changed on the server
    int deletedHere = 0;
    int deletedOnServer = 0;
    std::vector<ConflictLine> conflicts; // open after this sync
    std::vector<NotStoredLine> notStored;
};

// Brings a table and one CardDAV address book in step, as the sync command and the window do.
// Runs on one thread, with a connection of its own to the file, while the window or another
// program has it open. Throws SyncError on anything that stops it; what was committed stays.
SyncSummary synchronize(const store::DataFile &file, const SyncRequest &request);

// The server's address as the sync takes it: an http or https URL with a host; anything else
// throws SyncError (Usage, Cause::NotAnHttpAddress).
QUrl serverAddress(const std::string &address);

// The names of the address books at request's url (a book's path where it has no name), as
// the sync would find them: the password asked for, and the stop heeded, as in synchronize.
std::vector<std::string> addressBookNames(const SyncRequest &request);

// Drops the account and the sync state; every record stays.
void forgetAccount(const store::DataFile &file);

// Decides an open conflict by the rule of settleConflict: keepMine puts the value here back into
// the record, to be sent by the next sync; otherwise the server's value, which the record holds,
// stays. A value changed here since the conflict was reported stays as it is.
void decideConflict(const store::DataFile &file, std::int64_t number, int field, bool keepMine);
// The same for each decision, in one transaction (none: nothing is opened).
void decideConflicts(const store::DataFile &file, const std::vector<ConflictDecision> &decisions);

} // namespace carddav
