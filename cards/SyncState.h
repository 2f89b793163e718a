#pragma once

#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store {

// The eleven text fields of a record, in table order (Number left out).
using FieldValues = std::array<std::string, 11>;

// The one CardDAV account of a table: where its address book is and how to log in. The password
// is never kept: only the command that prints it.
struct SyncAccount
{
    std::string url; // as the user gave it
    std::string user; // empty: no credentials are sent
    std::string addressBook; // the address book's URL, as discovery found it
    std::string passwordCommand; // empty: asked for
    std::string syncToken; // empty before the first complete sync
};

// How far a record's card has come.
enum class CardState {
    Minted, // an href minted here for the record; its PUT not yet confirmed by the server
    Synced, // the card as both sides held it at the last sync
};

// What the table knows of one record's card on the server, as it was at the last sync.
struct SyncedCard
{
    std::int64_t number = 0; // the record's Number
    std::string href; // the card's path on the server
    std::string etag; // as the server gave it; empty when it gave none (or none yet)
    std::string uid;
    FieldValues base; // the eleven values at the last sync: the base of the three-way merge
    CardState state = CardState::Synced;
};

// A synced card beside the record as it is now.
struct SyncedRecord
{
    SyncedCard card;
    bool exists = false; // false: the record was deleted here since the last sync
    FieldValues current; // the record's values now (empty when !exists)
};

// A field changed to different values on both sides. The record holds the server's value; the
// value here is kept until the user decides.
struct SyncConflict
{
    std::int64_t number = 0;
    int field = 0; // 0..10, as in FieldValues
    std::string local;
    std::string server;
};

// A card the table cannot hold, with the reason; it is never changed or deleted on the server.
struct UnstoredCard
{
    std::string href;
    std::string etag;
    std::string name; // how the card names itself (FN, else N, else its href)
    std::string reason;
};

// The sync state of a table's data file, kept in tables of its own beside the records (the data
// table is unchanged, so other programs go on reading and writing it), on a connection of its
// own: usable on any one thread while the window or another program keeps the file open.
//
// Reads see the file as it is; writes happen only between begin() and commit(), in one write
// transaction, so that a sync killed at any moment leaves the records and their sync state as the
// last commit left them.
class SyncState
{
public:
    explicit SyncState(const DataFile &file);
    ~SyncState();
    SyncState(const SyncState &) = delete;
    SyncState &operator=(const SyncState &) = delete;

    // The account; nullopt when none is set.
    std::optional<SyncAccount> account();
    // Whether any record has a card on the server (sync state that belongs to the account).
    bool hasSyncedCards();
    // The minutes between two syncs that the window starts by itself (0: never); nullopt when
    // never set. Kept with the account, so that every data file has its own.
    std::optional<int> syncEvery();

    // Every synced card, with its record as it is now (records deleted here too).
    void forEachSynced(const std::function<void(const SyncedRecord &)> &sink);
    // Every record that has no card yet: new here since the last sync (or never synced).
    void forEachUnsynced(const std::function<void(std::int64_t, const FieldValues &)> &sink);
    // The synced card at href; nullopt when no record has it.
    std::optional<SyncedRecord> findByHref(const std::string &href);
    // The synced card of a record; nullopt when the record has none.
    std::optional<SyncedRecord> findByNumber(std::int64_t number);
    // The exact bytes of a record's card as last read from the server; empty when none.
    std::string keptCard(std::int64_t number);
    // Every conflict left open, in record order.
    std::vector<SyncConflict> conflicts();
    // Every card that was not stored, as the last sync found them.
    std::vector<UnstoredCard> unstoredCards();
    std::optional<UnstoredCard> findUnstored(const std::string &href);

    // The write transaction in which every change below happens.
    void begin();
    void commit();
    // Leaves the transaction without its changes.
    void rollback();

    void saveAccount(const SyncAccount &account);
    void saveToken(const std::string &token);
    void saveSyncEvery(int minutes);
    // Drops the account, "Sync every" and every piece of sync state; the records stay.
    void forget();

    // Records, with their sort keys kept true as the table keeps them. Values that the table
    // cannot hold (a required field empty, a value longer than its field) raise the engine's
    // error and store nothing: the engine checks them first, and a value is never cut.
    std::int64_t insertRecord(const FieldValues &values); // returns the new Number
    void updateRecord(std::int64_t number, const FieldValues &values);
    void deleteRecord(std::int64_t number);

    // Links a record to its card (inserting or replacing its sync state), keeping the card's
    // bytes as read from the server.
    void saveCard(const SyncedCard &card, const std::string &bytes);
    // The record has no card any more (deleted on both sides, or the card dropped).
    void dropCard(std::int64_t number);

    void addConflict(const SyncConflict &conflict); // replaces one for the same record and field
    void dropConflict(std::int64_t number, int field);
    void dropConflicts(std::int64_t number); // every one of the record

    void saveUnstored(const UnstoredCard &card); // replaces one for the same href
    void dropUnstored(const std::string &href);

private:
    void requireTransaction() const;
    void checkValues(const FieldValues &values) const;
    int bindRecord(Statement &stmt, const FieldValues &values);
    // A field's name in the file by its place in FieldValues, and back (-1: none of them).
    const std::string &fieldName(int field) const;
    int fieldIndex(const std::string &name) const;

    Connection m_db;
    DataFile m_file;
    std::optional<Transaction> m_transaction;
    struct Keys;
    std::unique_ptr<Keys> m_keys; // the collator and statements that keep the sort keys
};

} // namespace store
