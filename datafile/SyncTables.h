#pragma once

#include <string>

namespace store {

class Connection;

// The tables that keep a table's CardDAV sync state in its data file, beside the data table
// (which stays as it is, so that other programs go on reading and writing it):
// - _kalvo_sync_account: the one account (address, user, address book, password command, token);
// - _kalvo_sync_cards: per synced record, by its Number, the card's href, ETag, UID, its state
//   ('minted': the href made here, its PUT not confirmed; 'synced', from version 5), its exact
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
// Adds each card's state to the tables that install made, in the caller's transaction: what
// an older file implied by an empty ETag (minted, not confirmed) becomes 'minted', every other
// card 'synced'.
void addCardStates(Connection &db);

// For many records added at once to a table that held none, in the caller's write transaction:
// takes off the trigger that forgets the sync state of a number given again, so that it runs once
// over all the records at the end instead of once per record. False, leaving everything as it
// is, when the file holds no such trigger exactly as install makes it.
bool suspendNumberReused(Connection &db, const std::string &table);
// Forgets the sync state of every number the table holds, as the trigger does for each record
// inserted, and puts the trigger back as it was.
void resumeNumberReused(Connection &db, const std::string &table);

} // namespace synctables
} // namespace store
