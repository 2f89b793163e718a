/*
 * Brings the kept find text up to date, one write transaction per batch, choosing in run among
 * three passes: a fresh walk that rebuilds the tables in the ranking order, rankInOrder that walks
 * the stale records in that order, and rankByNumber that sweeps whatever is still stale by number.
 * Before each batch the old text of stale records is taken out (unrankStale, unrankWalked), then
 * place finds each run of members' ranked neighbours (previousRank, nextRanked) and placeBetween
 * gives them ranks through spread, re-spreading a widening stretch of neighbours when the gap is
 * too narrow. m_seen, read after each commit, lets a batch skip the take-out when no other
 * connection has written since.
 */
#include "find/FindIndexRefresh.h"

#include "datafile/DataFile.h"
#include "datafile/FileMeta.h"
#include "datafile/FindTables.h"
#include "find/FindFold.h"
#include "find/RankingOrder.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace store::findindex {

namespace {

// How far apart the ranks of neighbouring records are put where nothing crowds them.
constexpr std::int64_t kSpacing = 16;
// The fewest free ranks per record that a spread-out stretch of the order is given.
constexpr std::int64_t kLeastRoom = 4;

// The first column of the first row, or 0 when the statement yields no row.
std::int64_t countOf(Connection &db, const std::string &sql)
{
    auto stmt = db.prepare(sql);
    return stmt.step() ? stmt.columnInt(0) : 0;
}

} // namespace

// Keys compare as byte strings one after another, then by number: records A(["x"], 7) and B(["x"],
// 9) put A first.
bool FindIndexRefresh::before(const Member &a, const Member &b)
{
    return std::tie(a.keys, a.record) < std::tie(b.keys, b.record);
}

// Each query is built once here and prepared lazily. A member's row holds the number at column 0,
// rankable at 1, exists at 2, the keys from 3, a literal 0 that closes keyList's trailing ", ",
// and the texts from keys.size() + 4. With two keys, place is "(d.k1, d.k2, d.rowid)" and params
// "(?1, ?2, ?3)", compared as row values.
FindIndexRefresh::FindIndexRefresh(Connection &db, const DataFile &file, const FindFold &fold)
    : m_db(db), m_file(file), m_fold(fold)
{
    m_keys = rankKeys(file);
    std::string keyList;
    std::string params;
    std::string descending;
    const std::string rankable = "d.rowid IS NOT NULL AND " + hasSortKeys(m_keys);
    for (size_t i = 0; i < m_keys.size(); ++i) {
        keyList += m_keys[i] + ", ";
        // Appended piece by piece: GCC 12 misreads "?" + a temporary string (-Wrestrict).
        params.append("?").append(std::to_string(i + 1)).append(", ");
        descending += m_keys[i] + " DESC, ";
    }
    const std::string place = "(" + keyList + "d.rowid)";
    params = "(" + params + "?" + std::to_string(m_keys.size() + 1) + ")";
    std::string columns;
    for (size_t i = 0; i < file.fields.size(); ++i)
        if (file.fields[i].type == FieldType::String) {
            columns += ", d." + file.valueColumn(static_cast<int>(i));
            ++m_texts;
        }
    // A member's row: number, rankable, exists, keys, texts.
    const std::string row = rankable + ", d.rowid IS NOT NULL, " + keyList + "0" + columns;
    m_walkSql = "SELECT d.rowid, " + row + " FROM " + file.sqlTable() + " d WHERE " + rankable
        + " AND " + place + " > " + params
        + " AND EXISTS (SELECT 1 FROM _kalvo_find_stale s WHERE s.record = d.rowid) ORDER BY "
        + keyList + "d.rowid LIMIT " + std::to_string(kBatch);
    m_rankable = rankable;
    m_freshSql = "SELECT d.rowid, " + row + " FROM " + file.sqlTable() + " d WHERE "
        + notReached(file) + " AND " + rankable + " ORDER BY " + keyList + "d.rowid LIMIT "
        + std::to_string(kBatch);
    // The LEFT JOIN keeps the stale numbers of deleted records, whose rankable and exists columns
    // then read as 0.
    m_sweepSql = "SELECT s.record, " + row + " FROM _kalvo_find_stale s LEFT JOIN "
        + file.sqlTable() + " d ON d.rowid = s.record WHERE s.record > ?1 ORDER BY s.record "
        + "LIMIT " + std::to_string(kBatch);
    // CROSS JOIN keeps SQLite from reordering the join, so d is walked backwards in the order from
    // the place to the first record that has a rank.
    m_previousSql = "SELECT r.rank FROM " + file.sqlTable() + " d CROSS JOIN "
        + "_kalvo_find_rank r ON r.record = d.rowid WHERE " + place + " < " + params + " ORDER BY "
        + descending + "d.rowid DESC LIMIT 1";
    m_nextSql = "SELECT c.id, c.c1, " + keyList + "0 FROM _kalvo_find_content c CROSS JOIN "
        + file.sqlTable() + " d ON d.rowid = c.c1 WHERE c.id > ?1 ORDER BY c.id LIMIT 1";
}

std::size_t FindIndexRefresh::run(const std::atomic<bool> *stop)
{
    // A fold made by other rules would leave every kept text unlike what lookups now fold, so all
    // are refolded.
    if (FileMeta(m_db).read(FileMeta::kFindFold) != FindFold::version()) {
        Transaction transaction(m_db);
        findtables::markAllStale(m_db, m_file.tableName);
        transaction.commit();
    }
    if (!anyStale(m_db))
        return 0;
    std::size_t folded = 0;
    // Most records stale (a new or migrated file, an import into an empty table): with none
    // ranked, the find text is built afresh in the order's sequence (freshWalk); else the
    // stale records are ranked in that sequence among the ranked ones, a batch at a time.
    bool walking = walkPlace(m_db, m_file).has_value();
    const std::int64_t stale = countOf(m_db, "SELECT count(*) FROM _kalvo_find_stale");
    // Example: 30,000 stale among 100,000 ranked keeps the ranks (rankInOrder); 60,000 stale, or
    // any count above kBatch with none ranked, starts afresh; 5,000 stale goes straight to
    // rankByNumber.
    if (!walking && stale > kBatch)
        walking = beginsAfresh(stale);
    // A stopped walk returns at once: its place is kept, and the sweep by number would rank
    // records out of the walk's sequence.
    if (walking && !freshWalk(stop, folded))
        return folded;
    if (!walking && stale > kBatch)
        rankInOrder(stop, folded);
    // Runs after either path too, for records marked stale during it and those without sort keys.
    rankByNumber(stop, folded);
    return folded;
}

// Mostly stale: building afresh is quicker than taking each record's old text out.
bool FindIndexRefresh::beginsAfresh(std::int64_t stale)
{
    const std::int64_t ranked = countOf(m_db, "SELECT count(*) FROM _kalvo_find_rank");
    // None ranked always starts afresh; otherwise it starts afresh only when stale is at least
    // half of ranked.
    if (ranked != 0 && stale * 2 < ranked)
        return false;
    beginFreshWalk();
    return true;
}

void FindIndexRefresh::rankInOrder(const std::atomic<bool> *stop, std::size_t &folded)
{
    std::optional<Member> resume;
    while (!stopped(stop)) {
        std::vector<Member> members;
        Transaction transaction(m_db);
        // Without this, a stale record's old text and rank would still count as a neighbour while
        // placing.
        unrankStale();
        readWalk(resume, members);
        place(members);
        transaction.commit();
        m_seen = dataVersion();
        folded += members.size();
        if (members.size() < static_cast<size_t>(kBatch))
            break;
        // Resuming after the last member moves the walk past the batch just placed; a batch
        // shorter than kBatch means the walk reached the end.
        resume = std::move(members.back());
    }
}

// The rest by number: the few that no walk met, deleted records, and records whose sort keys
// another program left empty (they stay stale until the table gives them keys at its next
// opening; find reads them meanwhile).
void FindIndexRefresh::rankByNumber(const std::atomic<bool> *stop, std::size_t &folded)
{
    // The lowest number, so the first sweep starts at the first stale record.
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (!stopped(stop)) {
        std::vector<Member> members;
        Transaction transaction(m_db);
        unrankStale();
        const std::optional<std::int64_t> last = readSweep(after, members);
        place(members);
        transaction.commit();
        m_seen = dataVersion();
        folded += members.size();
        // Only an empty batch ends the sweep; records left stale (no sort keys) are passed by
        // after and not read again in this run.
        if (!last)
            break;
        after = *last;
    }
}

// An empty slot is prepared on first use and kept for later batches; callers reset it after
// stepping.
Statement &FindIndexRefresh::prepared(Statement &slot, const std::string &sql)
{
    if (!slot)
        slot = m_db.prepare(sql);
    return slot;
}

void FindIndexRefresh::beginFreshWalk()
{
    Transaction transaction(m_db);
    // Emptying _kalvo_find_stale leaves the walk place, through notReached, to tell which records
    // still lack text.
    m_db.exec(std::string("DROP TABLE _kalvo_find; DROP TABLE _kalvo_find_rank; ")
        + findtables::kFindTable + "; " + findtables::kRankTable
        + "; DELETE FROM _kalvo_find_stale;");
    keepWalkPlace(std::string());
    transaction.commit();
    m_seen = dataVersion();
}

bool FindIndexRefresh::freshWalk(const std::atomic<bool> *stop, std::size_t &folded)
{
    while (!stopped(stop)) {
        Transaction transaction(m_db);
        // Read inside the transaction, so a place advanced or ended by another connection is taken
        // up here.
        const std::optional<WalkPlace> from = walkPlace(m_db, m_file);
        if (!from) { // another connection ended it
            transaction.commit();
            return true;
        }
        unrankWalked();
        Statement &walk = prepared(m_fresh, m_freshSql);
        bindWalkPlace(walk, *from);
        std::vector<Member> members;
        while (walk.step())
            members.push_back(member(walk));
        walk.reset();
        // Ranks continue from the highest one written: with ids up to 160, a batch of three gets
        // 176, 192 and 208.
        std::int64_t rank = countOf(m_db, "SELECT coalesce(max(id), 0) FROM _kalvo_find_content");
        Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
        for (const Member &m : members) {
            rank += kSpacing;
            writeText(rank, m.record, m.text);
            // A record marked stale after the walk began now has fresh text, so it is no longer
            // stale.
            done.bind(1, m.record).run(); // changed since the walk began
        }
        const bool end = members.size() < static_cast<size_t>(kBatch);
        if (end) {
            // The rank map is made in one pass from the content once every text has been written.
            m_db.exec("INSERT INTO _kalvo_find_rank SELECT c1, id FROM _kalvo_find_content "
                      "ORDER BY c1");
            // Records without sort keys are not in the walk's sequence, so they are left for the
            // sweep by number.
            m_db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT d.rowid FROM "
                + m_file.sqlTable() + " d WHERE NOT (" + m_rankable + ")");
            FileMeta(m_db).erase(FileMeta::kFindWalk);
        } else {
            keepWalkPlace(placeText(members.back().keys, members.back().record));
        }
        transaction.commit();
        m_seen = dataVersion();
        folded += members.size();
        if (end)
            return true;
    }
    return false;
}

void FindIndexRefresh::unrankWalked()
{
    // data_version changes only when another connection commits, so equal to m_seen means nothing
    // new has been marked stale since this refresh last committed.
    if (m_seen && *m_seen == dataVersion())
        return;
    // Records already taken out have no content row left, so a later call does not find them
    // again.
    auto walked = m_db.prepare("SELECT id FROM _kalvo_find_content WHERE c1 IN (SELECT record "
                               "FROM _kalvo_find_stale)");
    std::vector<std::int64_t> ranks;
    while (walked.step())
        ranks.push_back(walked.columnInt(0));
    walked.reset();
    Statement &text = prepared(m_removeText, "DELETE FROM _kalvo_find WHERE rowid = ?");
    for (std::int64_t at : ranks)
        text.bind(1, at).run();
}

void FindIndexRefresh::unrankStale()
{
    if (m_seen && *m_seen == dataVersion())
        return;
    const std::int64_t stale = countOf(m_db, "SELECT count(*) FROM _kalvo_find_stale");
    // The smaller table drives the join: stale is scanned and ranks looked up when few are stale,
    // otherwise the ranks are scanned.
    const bool fewStale
        = stale <= kBatch || stale < countOf(m_db, "SELECT count(*) FROM _kalvo_find_rank");
    auto both = m_db.prepare(fewStale
            ? "SELECT r.record, r.rank FROM _kalvo_find_stale s CROSS JOIN _kalvo_find_rank r "
              "ON r.record = s.record"
            : "SELECT r.record, r.rank FROM _kalvo_find_rank r CROSS JOIN _kalvo_find_stale s "
              "ON s.record = r.record");
    // Gathered first and the statement reset before any row is deleted.
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    while (both.step())
        found.emplace_back(both.columnInt(0), both.columnInt(1));
    both.reset();
    Statement &text = prepared(m_removeText, "DELETE FROM _kalvo_find WHERE rowid = ?");
    Statement &rank = prepared(m_removeRank, "DELETE FROM _kalvo_find_rank WHERE record = ?");
    // Text is removed by its rank, the FTS rowid; the rank row is removed by number.
    for (const auto &[record, at] : found) {
        text.bind(1, at).run();
        rank.bind(1, record).run();
    }
}

FindIndexRefresh::Member FindIndexRefresh::member(const Statement &row) const
{
    Member m;
    m.record = row.columnInt(0);
    for (size_t i = 0; i < m_keys.size(); ++i)
        m.keys.emplace_back(row.columnBytesUntilNextStep(static_cast<int>(i) + 3));
    // Texts start after the keys and the closing 0: with two keys, at column 6.
    std::vector<std::string> values(m_texts);
    const int first = static_cast<int>(m_keys.size()) + 4;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = row.columnBytesUntilNextStep(first + static_cast<int>(i));
    m.text = joinedText(m_fold, values.data(), values.size());
    return m;
}

void FindIndexRefresh::readWalk(const std::optional<Member> &resume, std::vector<Member> &members)
{
    Statement &walk = prepared(m_walk, m_walkSql);
    if (resume)
        bindPlace(walk, resume->keys, resume->record);
    else // empty keys and a number below every number: before the first record
        bindPlace(walk, std::vector<std::string>(m_keys.size()),
            std::numeric_limits<std::int64_t>::min());
    while (walk.step())
        members.push_back(member(walk));
    walk.reset();
}

std::optional<std::int64_t> FindIndexRefresh::readSweep(
    std::int64_t after, std::vector<Member> &members)
{
    Statement &sweep = prepared(m_sweep, m_sweepSql);
    sweep.bind(1, after);
    std::vector<std::int64_t> gone;
    std::optional<std::int64_t> last;
    while (sweep.step()) {
        last = sweep.columnInt(0);
        // Rankable records are folded; deleted ones (exists 0) leave the stale table; those that
        // exist without sort keys stay stale.
        if (sweep.columnInt(1) != 0)
            members.push_back(member(sweep));
        else if (sweep.columnInt(2) == 0)
            gone.push_back(*last);
    }
    sweep.reset();
    Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
    for (std::int64_t record : gone)
        done.bind(1, record).run();
    // Sorted so that place can gather runs that share neighbours.
    std::sort(members.begin(), members.end(), before);
    return last;
}

std::optional<std::int64_t> FindIndexRefresh::previousRank(const Member &m)
{
    Statement &stmt = prepared(m_previous, m_previousSql);
    bindPlace(stmt, m.keys, m.record);
    std::optional<std::int64_t> rank;
    // None when m comes before every ranked record.
    if (stmt.step())
        rank = stmt.columnInt(0);
    stmt.reset();
    return rank;
}

std::optional<std::pair<std::int64_t, FindIndexRefresh::Member>> FindIndexRefresh::nextRanked(
    std::optional<std::int64_t> after)
{
    Statement &stmt = prepared(m_next, m_nextSql);
    // With no rank below, the first ranked record is taken.
    stmt.bind(1, after ? *after : std::numeric_limits<std::int64_t>::min());
    std::optional<std::pair<std::int64_t, Member>> next;
    if (stmt.step()) {
        Member m;
        m.record = stmt.columnInt(1);
        for (size_t i = 0; i < m_keys.size(); ++i)
            m.keys.emplace_back(stmt.columnBytesUntilNextStep(static_cast<int>(i) + 2));
        next.emplace(stmt.columnInt(0), std::move(m));
    }
    stmt.reset();
    return next;
}

void FindIndexRefresh::place(const std::vector<Member> &members)
{
    Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
    for (size_t from = 0; from < members.size();) {
        // Members placed earlier in this call are already ranked, so later runs see them as
        // neighbours.
        const std::optional<std::int64_t> low = previousRank(members[from]);
        const auto next = nextRanked(low);
        size_t to = from + 1;
        // The run grows while members still come before the next ranked record: with ranked X(32)
        // and Y(48), and members A and B before Y and C after it, A and B share the gap 32 to 48
        // and C is placed after 48.
        while (to < members.size() && (!next || before(members[to], next->second)))
            ++to;
        placeBetween(
            members, from, to, low, next ? std::optional<std::int64_t>(next->first) : std::nullopt);
        for (size_t k = from; k < to; ++k)
            done.bind(1, members[k].record).run();
        from = to;
    }
}

void FindIndexRefresh::write(std::int64_t rank, std::int64_t record, const std::string &text)
{
    writeText(rank, record, text);
    // OR REPLACE, because a neighbour moved by placeBetween already has a rank row.
    prepared(m_insertRank, "INSERT OR REPLACE INTO _kalvo_find_rank VALUES (?, ?)")
        .bind(1, record)
        .bind(2, rank)
        .run();
}

void FindIndexRefresh::writeText(std::int64_t rank, std::int64_t record, const std::string &text)
{
    // The rank is the FTS rowid, so matches come out in the ranking order.
    prepared(m_insertText, "INSERT INTO _kalvo_find (rowid, text, record) VALUES (?, ?, ?)")
        .bind(1, rank)
        .bindTextOrNull(2, text)
        .bind(3, record)
        .run();
}

void FindIndexRefresh::placeBetween(const std::vector<Member> &members, size_t from, size_t to,
    std::optional<std::int64_t> low, std::optional<std::int64_t> high)
{
    const auto count = static_cast<std::int64_t>(to - from);
    std::vector<std::int64_t> ranks;
    if (spread(low, high, count, ranks)) {
        for (size_t k = from; k < to; ++k)
            write(ranks[k - from], members[k].record, members[k].text);
        return;
    }
    // Each round takes up to 64, then 512, then 4,096 neighbours a side.
    for (std::int64_t reach = 64;; reach *= 8) {
        std::vector<Ranked> below = low ? neighbours(*low, reach, true) : std::vector<Ranked>();
        std::vector<Ranked> above = high ? neighbours(*high, reach, false) : std::vector<Ranked>();
        std::optional<std::int64_t> outerLow;
        std::optional<std::int64_t> outerHigh;
        // A full side keeps its farthest neighbour in place as a fixed bound; a side that came
        // back short reaches the table's end and is left open.
        if (static_cast<std::int64_t>(below.size()) == reach) {
            outerLow = below.back().rank;
            below.pop_back();
        }
        if (static_cast<std::int64_t>(above.size()) == reach) {
            outerHigh = above.back().rank;
            above.pop_back();
        }
        // below came back nearest first; reversed, it runs upwards like the ranks being written.
        std::reverse(below.begin(), below.end());
        const auto total = static_cast<std::int64_t>(below.size() + above.size()) + count;
        if (!spread(outerLow, outerHigh, total, ranks))
            continue;
        // Only the text is removed here; write replaces the rank rows.
        Statement &remove = prepared(m_removeText, "DELETE FROM _kalvo_find WHERE rowid = ?");
        for (const std::vector<Ranked> *side : { &below, &above })
            for (const Ranked &r : *side)
                remove.bind(1, r.rank).run();
        size_t n = 0;
        for (const Ranked &r : below)
            write(ranks[n++], r.record, r.text);
        for (size_t k = from; k < to; ++k)
            write(ranks[n++], members[k].record, members[k].text);
        for (const Ranked &r : above)
            write(ranks[n++], r.record, r.text);
        return;
    }
}

std::vector<FindIndexRefresh::Ranked> FindIndexRefresh::neighbours(
    std::int64_t at, std::int64_t reach, bool down)
{
    // The row at rank at itself is included; down returns ranks descending, so the nearest comes
    // first in both directions.
    auto stmt = m_db.prepare(down ? "SELECT id, c1, c0 FROM _kalvo_find_content WHERE id <= ?1 "
                                    "ORDER BY id DESC LIMIT ?2"
                                  : "SELECT id, c1, c0 FROM _kalvo_find_content WHERE id >= ?1 "
                                    "ORDER BY id LIMIT ?2");
    stmt.bind(1, at).bind(2, reach);
    std::vector<Ranked> found;
    while (stmt.step())
        found.push_back({ stmt.columnInt(0), stmt.columnInt(1), stmt.columnText(2) });
    return found;
}

bool FindIndexRefresh::spread(std::optional<std::int64_t> low, std::optional<std::int64_t> high,
    std::int64_t count, std::vector<std::int64_t> &ranks)
{
    using Wide = __int128;
    // Example with both bounds: low 0, high 100, count 3 gives step min(16, 100 / 4) = 16 and
    // ranks 16, 32, 48; high 20 gives step 5 and ranks 5, 10, 15; high 12 gives step 3, below
    // kLeastRoom, so false.
    ranks.clear();
    Wide step = kSpacing;
    Wide first = kSpacing;
    // A single record may take a gap as narrow as 2: low 0, high 2 gives step 1 and rank 1.
    if (low && high) {
        step = std::min<Wide>(kSpacing, (Wide(*high) - *low) / (count + 1));
        if (step < 1 || (count > 1 && step < kLeastRoom))
            return false;
        first = Wide(*low) + step;
    } else if (low) {
        first = Wide(*low) + step;
    } else if (high) {
        // Below high the ranks end at high - 16, each 16 below the next.
        first = Wide(*high) - step * count;
    }
    const Wide last = first + step * (count - 1);
    // __int128 holds high - low and the last rank without overflow; ranks touching either end of
    // int64 are refused.
    if (first <= std::numeric_limits<std::int64_t>::min()
        || last >= std::numeric_limits<std::int64_t>::max())
        return false;
    for (std::int64_t k = 0; k < count; ++k)
        ranks.push_back(static_cast<std::int64_t>(first + step * k));
    return true;
}

std::int64_t FindIndexRefresh::dataVersion()
{
    return countOf(m_db, "PRAGMA data_version");
}

void FindIndexRefresh::keepWalkPlace(const std::string &text)
{
    // An empty text is stored as "-", so the place before the first record is still written.
    FileMeta(m_db).write(FileMeta::kFindWalk, text.empty() ? std::string("-") : text);
}

} // namespace store::findindex
