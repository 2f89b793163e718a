#pragma once

#include <string>

namespace store {

class Connection;

// The tables that keep a table's CardDAV sync state in its data file, beside the data table
// (which stays as it is, so that other programs go on reading and writing it):
// - _kalvo_sync_account: the one account (address, user, address book, password command, token);
// - _kalvo_sync_cards: per synced record, by its Number, the card's href, ETag, UID, its exact
//   bytes and the record's text fields as they were at the last sync, in columns named as the
//   fields are;
// - _kalvo_sync_conflicts: per record and field, the value here and the server's;
// - _kalvo_sync_unstored: the server's cards that the table cannot hold, with the reason.
// A synced card whose record is gone was deleted here. Numbers are never given twice (the data
// table counts with AUTOINCREMENT); a program that inserts a record with the number of a deleted
// one, or renumbers one, is followed by triggers, so that a card is never taken for another
// record's.
namespace synctables {

inline constexpr const char *kAccount = "_kalvo_sync_account";
inline constexpr const char *kCards = "_kalvo_sync_cards";
inline constexpr const char *kConflicts = "_kalvo_sync_conflicts";
inline constexpr const char *kUnstored = "_kalvo_sync_unstored";

// Adds the tables, empty, and their triggers on the data table, in the caller's transaction.
void install(Connection &db, const std::string &table);

} // namespace synctables
} // namespace store
