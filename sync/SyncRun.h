#pragma once

#include "cards/SyncState.h"
#include "exchange/ImportRules.h"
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

// One sync of a table with its account's address book, in the order that keeps both sides
// whole when it is stopped at any moment:
//  1. the server's changes since the stored token (or the whole listing), fetched in batches and
//     merged into the records, each batch in one transaction;
//  2. the server's deletions;
//  3. the records deleted here, deleted on the server with If-Match;
//  4. the records changed here, written into their kept cards with If-Match and read back;
//  5. the records new here, each with an href minted from a new UID and committed before its
//     PUT (If-None-Match: *), so that a PUT repeated after a crash finds its own card;
//  6. the new token, stored only once everything before it is committed.
class SyncRun
{
public:
    SyncRun(const store::DataFile &file, const SyncRequest &request);
    SyncSummary run();

private:
    // A synced record as read at the start, and as this sync has left it.
    struct Local
    {
        store::SyncedCard card;
        bool exists = false;
        store::FieldValues current;
    };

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
        std::vector<QString> deleted;
        QString token;
        bool full = false; // every card of the book was listed
        std::size_t listed = 0; // how many cards the server listed or changed
    };

    store::SyncAccount resolveAccount();
    QUrl chooseBook(DavClient &client, const store::SyncAccount &account);
    void readLocal();
    void applyPreference();
    Listing listChanges(const store::SyncAccount &account);
    void guardAgainstWipe(const Listing &listing) const;
    void receive(const std::vector<QString> &hrefs);
    void receiveCard(ServerCard &&card);
    void receiveKnown(const Local &local, const Parsed &parsed, const ServerCard &card);
    void receiveNew(const Parsed &parsed, const ServerCard &card);
    void applyServerDeletion(const QString &href);
    void sendDeletion(const Local &local);
    void sendNewRecords();
    bool put(std::int64_t number, const std::string &href, const std::string &uid,
        const store::FieldValues &values, std::string etag);
    void storeReadBack(std::int64_t number, const std::string &href, const std::string &uid,
        const store::FieldValues &values);
    void report();

    Parsed parse(const ServerCard &card) const;
    void progress(const std::string &text) const;
    // A record being edited in a window: left alone, and the token kept so that its server
    // changes come again next time.
    bool held(std::int64_t number);

    store::DataFile m_file;
    SyncRequest m_request;
    store::SyncState m_state;
    std::unique_ptr<DavClient> m_client;
    exchange::FieldSizes m_sizes {};
    QUrl m_book;
    bool m_firstSync = false;
    std::map<std::string, Local> m_local; // by href
    std::set<std::int64_t> m_touched; // records already brought in step in this sync
    // First sync only: the records here without a card, by their values, to link to equal cards.
    std::map<store::FieldValues, std::vector<std::int64_t>> m_unlinked;
    SyncSummary m_summary;
    bool m_deferred = false; // a held record's server change waits for the next sync
};

} // namespace carddav
