#pragma once

#include "datafile/Sqlite.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace store {

class FindFold;
struct DataFile;

namespace findindex {

// Brings the find text up to date. Every record's text stands in _kalvo_find under a rank that
// follows the order of the ranking index (sort keys, then number), so that the find index
// yields its matches in that order; _kalvo_find_rank holds each record's rank. A stale record's
// old text is taken out first, so that every ranked record stands at its place; it is then
// ranked between its ranked neighbours in the order, and where those stand too close, a stretch
// of the order around them is spread out anew.
class FindIndexRefresh
{
public:
    // Records folded per write transaction.
    static constexpr int kBatch = 10000;

    FindIndexRefresh(Connection &db, const DataFile &file, const FindFold &fold);

    std::size_t run(const std::atomic<bool> *stop);

private:
    // One record to be ranked: its place in the order (sort keys, then number) and its find text.
    struct Member
    {
        std::vector<std::string> keys;
        std::int64_t record = 0;
        std::string text;
    };
    static bool before(const Member &a, const Member &b);

    // A ranked record as its find text row holds it.
    struct Ranked
    {
        std::int64_t rank = 0;
        std::int64_t record = 0;
        std::string text;
    };

    static bool stopped(const std::atomic<bool> *stop) { return stop && *stop; }

    Statement &prepared(Statement &slot, const std::string &sql);

    std::int64_t dataVersion();

    // Starts building the find text afresh: empty, no record stale, the walk's place before
    // the first record. Records changed from now on are marked stale by the triggers as ever.
    void beginFreshWalk();
    // Begins the fresh walk when most records are stale; whether it did.
    bool beginsAfresh(std::int64_t stale);
    // The stale records ranked among the ranked ones, a batch at a time in the order's sequence.
    void rankInOrder(const std::atomic<bool> *stop, std::size_t &folded);
    void rankByNumber(const std::atomic<bool> *stop, std::size_t &folded);
    // Keeps the walk's place ("-": before the first record).
    void keepWalkPlace(const std::string &text);

    // Builds the find text afresh from the walk's place on, a batch at a time, each record
    // ranked after the one before: the find index and its content grow at their ends, and no
    // table by record number is written until the end, when the rank map is made in one pass.
    // False when stopped before the end; the place is kept for the next refresh.
    bool freshWalk(const std::atomic<bool> *stop, std::size_t &folded);

    // During a fresh walk the rank map is empty: the text of records changed after the walk
    // passed them is found by number in the find index's content.
    void unrankWalked();

    // Takes the text of stale records out. Once this refresh has done so, only what another
    // connection wrote since can be new.
    void unrankStale();

    // A member from a row of the walk or the sweep (number, rankable, exists, keys, texts).
    Member member(const Statement &row) const;

    // The next stale records in the order, after resume (from the order's start when none).
    void readWalk(const std::optional<Member> &resume, std::vector<Member> &members);

    // The next stale records by number, after the number after; the members among them (sorted
    // in the order), the deleted ones no longer stale. The last number read; none at the end.
    std::optional<std::int64_t> readSweep(std::int64_t after, std::vector<Member> &members);

    // The rank of the nearest ranked record before m in the order.
    std::optional<std::int64_t> previousRank(const Member &m);

    // The ranked record after rank after (the first when none), as a member without text.
    std::optional<std::pair<std::int64_t, Member>> nextRanked(std::optional<std::int64_t> after);

    // Ranks the members, sorted in the order, each run of them between its ranked neighbours.
    void place(const std::vector<Member> &members);

    void write(std::int64_t rank, std::int64_t record, const std::string &text);

    void writeText(std::int64_t rank, std::int64_t record, const std::string &text);

    // Ranks members [from, to) between the ranks low and high (open where none). Where the two
    // stand too close, ranked neighbours on either side are taken out and put back with the
    // members, evenly spread over a stretch of the order wide enough for all of them.
    void placeBetween(const std::vector<Member> &members, size_t from, size_t to,
        std::optional<std::int64_t> low, std::optional<std::int64_t> high);

    // The ranked records from rank at on (itself included), at most reach of them, nearest
    // first: downwards when down, upwards otherwise.
    std::vector<Ranked> neighbours(std::int64_t at, std::int64_t reach, bool down);

    // Ranks for count records between low and high (open where none), kSpacing apart where
    // there is room for it; false when the two leave too little room.
    static bool spread(std::optional<std::int64_t> low, std::optional<std::int64_t> high,
        std::int64_t count, std::vector<std::int64_t> &ranks);

    Connection &m_db;
    const DataFile &m_file;
    const FindFold &m_fold;
    std::vector<std::string> m_keys; // the ranking index's key columns, as d.<column>
    size_t m_texts = 0;
    std::string m_rankable; // the condition on d of a record that has its sort keys
    std::string m_walkSql, m_freshSql, m_sweepSql, m_previousSql, m_nextSql;
    Statement m_walk, m_fresh, m_sweep, m_previous, m_next, m_done, m_removeText, m_removeRank,
        m_insertText, m_insertRank;
    std::optional<std::int64_t> m_seen; // data_version after this refresh's last commit
};

} // namespace findindex
} // namespace store
