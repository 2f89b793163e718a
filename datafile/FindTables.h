#pragma once

#include <string>

namespace store {

class Connection;

// The find text's tables as the file keeps them: each record's folded text in an FTS5 table with
// the trigram tokenizer (_kalvo_find), its rank (_kalvo_find_rank), and the records whose text
// is stale (_kalvo_find_stale), which three triggers on the data table mark. Other programs write
// the data table with any SQLite, which may have neither FTS5 nor our fold, so the triggers only
// mark; the find floor folds and ranks (find/FindIndex.h). Here live what the file's versions,
// its repairs and the import's batch need of them.
namespace findtables {

extern const char *const kStaleTable;
extern const char *const kRankTable;
extern const char *const kFindTable;

// The rules the kept texts are folded by (find/FindFold): texts folded by other rules are made
// anew.
inline constexpr const char *kFoldVersion = "nfd-casefold-nfd-nomarks-1";

// Adds the find tables and triggers, or replaces incomplete ones, with every record marked
// stale. Runs in the caller's write transaction.
void install(Connection &db, const std::string &table);

// Whether the file holds the triggers, the stale table and the find table exactly as install
// makes them.
bool intact(Connection &db, const std::string &table);

// For many records added at once to a table that held none, in the caller's write transaction:
// takes the insert trigger off, so that the records are marked stale by one statement at the
// end instead of one trigger run per record. False, leaving everything as it is, when the find
// text is not intact.
bool suspendInsertMark(Connection &db, const std::string &table);
// Marks every record of the table stale and puts the trigger back as it was.
void resumeInsertMark(Connection &db, const std::string &table);

// Marks every record's find text stale (sort keys made by other rules change the order, a fold
// by other rules the text), and the texts as folded by today's rules. Runs in the caller's
// write transaction.
void markAllStale(Connection &db, const std::string &table);

} // namespace findtables
} // namespace store
