/*
 * Helpers for the find index: whether rows still wait in _kalvo_find_stale or a walk over all
 * records is under way, with its place kept in FileMeta; SQL conditions that pick the records a
 * walk in rank-key order has not reached yet; the refresh itself; and the folded text kept for a
 * record.
 */
#include "find/FindIndex.h"

#include "datafile/DataFile.h"
#include "datafile/FileMeta.h"
#include "datafile/Sqlite.h"
#include "find/FindFold.h"
#include "find/FindIndexRefresh.h"
#include "find/RankingOrder.h"

namespace store::findindex {

bool anyStale(Connection &db)
{
    return db.prepare("SELECT 1 FROM _kalvo_find_stale LIMIT 1").step()
        || FileMeta(db).has(FileMeta::kFindWalk);
}

bool muchStale(Connection &db)
{
    // With OFFSET kBatch a row comes back only when more than kBatch rows are stale.
    return FileMeta(db).has(FileMeta::kFindWalk)
        || db.prepare("SELECT 1 FROM _kalvo_find_stale LIMIT 1 OFFSET "
                 + std::to_string(FindIndexRefresh::kBatch))
               .step();
}

std::optional<WalkPlace> walkPlace(Connection &db, const DataFile &file)
{
    const std::optional<std::string> place = FileMeta(db).read(FileMeta::kFindWalk);
    if (!place)
        return std::nullopt;
    return readPlace(*place, rankKeys(file).size());
}

std::string pastPlace(const DataFile &file)
{
    std::string place;
    std::string params;
    const std::vector<std::string> keys = rankKeys(file);
    for (size_t i = 0; i < keys.size(); ++i) {
        place += keys[i] + ", ";
        // Appended piece by piece: GCC 12 misreads "?" + a temporary string (-Wrestrict).
        params.append("?").append(std::to_string(i + 1)).append(", ");
    }
    // With keys k1 and k2 this gives (k1, k2, d.rowid) > (?1, ?2, ?3), a row-value comparison in
    // which rowid orders records with equal keys.
    return "(" + place + "d.rowid) > (" + params + "?" + std::to_string(keys.size() + 1) + ")";
}

std::string withoutSortKeys(const DataFile &file)
{
    // As NOT hasSortKeys, but in terms an index on the key can answer: every value that is no
    // blob sorts before the empty blob.
    std::string condition = "0";
    // With no rank keys the condition is (0), which matches nothing.
    for (const std::string &key : rankKeys(file))
        condition += " OR " + key + " IS NULL OR " + key + " < x''";
    return "(" + condition + ")";
}

std::string notReached(const DataFile &file)
{
    return std::string("(")
        .append(withoutSortKeys(file))
        .append(" OR ")
        .append(pastPlace(file))
        .append(")");
}

void bindWalkPlace(Statement &stmt, const WalkPlace &place)
{
    bindPlace(stmt, place.keys, place.record);
}

std::size_t refresh(
    Connection &db, const DataFile &file, const FindFold &fold, const std::atomic<bool> *stop)
{
    return FindIndexRefresh(db, file, fold).run(stop);
}

std::string joinedText(const FindFold &fold, const std::string *values, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Fields are joined with a line break between them; no values give empty text.
        if (i > 0)
            text += '\n';
        fold.appendFolded(values[i], text);
    }
    return text;
}

} // namespace store::findindex
