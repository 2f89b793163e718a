#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace store {

class Connection;
class Statement;
class FindFold;
struct DataFile;

// What find keeps in the file (its tables: datafile/FindTables.h): each record's folded text
// (FindFold) in an FTS5 table with the trigram tokenizer (_kalvo_find), so that any three
// characters or more are an index lookup (of the trigrams a text holds, not where: each
// candidate's kept text is checked). Its rowid is the
// record's rank: ranks rise with the order of the index "NameFirstname" (by number where the table
// has none), so that the lookup yields matches in that order and the first of many come without
// reading the rest; the record's number is the column "record", and _kalvo_find_rank maps the
// number to the rank. Other programs write the data table with any SQLite, which may have neither
// FTS5 nor our fold: the triggers on the data table only mark a record's find text stale
// (_kalvo_find_stale), and the program folds and ranks it anew before it finds. A record is found
// by its kept text only while it is not stale.
namespace findindex {

// Folds and ranks the stale records anew, a batch of them per write transaction, so that
// another program's writes and the table's own posts wait at most for one batch, until none is
// stale or stop is set. Returns how many records were folded. A fold made by other rules
// (FindFold::version) marks every record stale first. A record whose sort keys another program
// left empty stays stale until the table gives it keys.
std::size_t refresh(Connection &db, const DataFile &file, const FindFold &fold,
    const std::atomic<bool> *stop = nullptr);

// Whether a record's find text is stale (or not there yet: a fresh walk goes on).
bool anyStale(Connection &db);
// Whether more is stale than one batch of a refresh folds (or a fresh walk goes on): more than
// a keystroke should wait for.
bool muchStale(Connection &db);

// While the find text is built afresh in the ranking order (a file whose records were all
// stale), the place up to which it is built: the sort keys of "NameFirstname", then the number.
// The records beyond it, and those without sort keys, have no kept text; records changed since
// the walk began are marked stale as ever.
struct WalkPlace
{
    std::vector<std::string> keys;
    std::int64_t record = 0;
};
std::optional<WalkPlace> walkPlace(Connection &db, const DataFile &file);
// The condition on the data table as d of the records that a walk has not reached, with the
// place's parameters ?1... as bindWalkPlace binds them: those without sort keys
// (withoutSortKeys) and those past the place in the order (pastPlace).
std::string notReached(const DataFile &file);
std::string withoutSortKeys(const DataFile &file);
std::string pastPlace(const DataFile &file);
void bindWalkPlace(Statement &stmt, const WalkPlace &place);

// The record's find text: the folded texts of its fields joined by line breaks, which no
// search text typed into one edit holds.
std::string joinedText(const FindFold &fold, const std::string *values, std::size_t count);

} // namespace findindex
} // namespace store
