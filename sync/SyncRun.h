#pragma once

#include "cards/SyncState.h"
#include "exchange/ImportRules.h"
#include "sync/CardPlan.h"
#include "sync/ConflictRule.h"
#include "sync/DavClient.h"
#include "sync/SyncEngine.h"
#include "vcard/VCard.h"

#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace carddav {

// One sync of a table with its account's address book. Every card is planned once by
// planCard from what is kept of it, the record here and the server's version, and the run
// carries out the plan, in the order that keeps both sides whole when it is stopped at any
// moment:
//  1. the server's changes since the stored token (or the whole listing), fetched in batches and
//     carried out on the records, each batch in one transaction;
//  2. the server's deletions;
//  3. the records deleted here, deleted on the server with If-Match;
//  4. the records changed here, written into their kept cards with If-Match and read back;
//  5. the records new here, each with an href minted from a new UID and committed before its
//     PUT (If-None-Match: *), so that a PUT repeated after a crash finds its own card;
//  6. the new token, stored only once everything before it is committed.
// A write that the server refuses (412, 404) plans the card again with the server's answer.
class SyncRun
{
public:
    SyncRun(const store::DataFile &file, const SyncRequest &request);
    SyncSummary run();

private:
    // A server's card read and mapped.
    struct Parsed
    {
        store::FieldValues fields;
        std::string name;
        std::string uid;
        std::string problem; // why the table cannot hold it; empty when it can
    };

    // The server's changes since the token.
    struct Listing
    {
        std::vector<CardVersion> changed;
        std::vector<std::string> deleted;
        std::string token;
        bool full = false; // every card of the book was listed
        std::size_t listed = 0; // how many cards the server listed or changed
    };

    // One card being carried out: what is kept of it now (nullopt: nothing), and the server's
    // card when it has been fetched.
    struct Target
    {
        std::string href;
        std::optional<store::SyncedRecord> kept;
        const ServerCard *card = nullptr;
        const Parsed *parsed = nullptr;
        std::int64_t pairedWith = 0; // first sync: the equal record here without a card
    };

    store::SyncAccount resolveAccount();
    ServerSettings serverSettings(const store::SyncAccount &account) const;
    QUrl chooseBook(DavClient &client, const store::SyncAccount &account);
    void settleConflicts();
    ConflictChoice choiceFor() const;
    void readLocal();
    Listing listChanges(const store::SyncAccount &account);
    std::vector<std::string> unlisted(const std::vector<CardVersion> &listing);
    std::vector<CardVersion> unseen(std::vector<CardVersion> listed);
    void guardAgainstWipe(const Listing &listing) const;

    void receive(const std::vector<CardVersion> &changed);
    void fetchBatch(const std::vector<std::string> &hrefs);
    void receiveCard(const ServerCard &card);
    void receiveDeletion(const std::string &href);
    void planTheRest();
    void sendNewRecords();
    void send(const std::string &href);

    CardFacts factsOf(const Target &target, Side server);
    CardAction carryOut(CardAction action, const Target &target);
    bool applyHere(CardAction action, const Target &target);
    void takeServers(const Target &target);
    void createHere(const Target &target);
    bool merge(const Target &target);
    void deleteHere(const Target &target);
    store::SyncedCard cardFrom(const Target &target, std::int64_t number);
    std::optional<WriteOutcome> write(const store::SyncedRecord &kept, CardAction action);
    WriteOutcome erase(const store::SyncedRecord &kept);
    void storeReadBack(const store::SyncedCard &sent);
    void report();

    Parsed parse(const ServerCard &card) const;
    void progress(const std::string &text) const;
    // A record being edited in a window: left alone, and the token kept so that its server
    // changes come again next time.
    bool held(std::int64_t number) const;

    store::DataFile m_file;
    SyncRequest m_request;
    store::SyncState m_state;
    std::unique_ptr<DavClient> m_client;
    exchange::FieldSizes m_sizes {};
    QUrl m_book;
    bool m_firstSync = false;
    // The synced cards as read at the start, by href; a card leaves once it is planned.
    std::map<std::string, store::SyncedRecord> m_kept;
    // First sync only: the records here without a card, by their values, to link to equal cards.
    std::map<store::FieldValues, std::vector<std::int64_t>> m_unlinked;
    // What the plans send, in the order they go: deletions first, then writes.
    std::vector<std::string> m_deletions;
    std::vector<std::string> m_writes;
    SyncSummary m_summary;
    bool m_deferred = false; // a held record waits for the next sync
};

} // namespace carddav
