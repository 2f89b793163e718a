#include "store/FindIndex.h"

#include "store/AddressTable.h"
#include "store/DataFile.h"
#include "store/FindFold.h"
#include "store/Sqlite.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace store::findindex {

namespace {

// Records folded per write transaction.
constexpr int kBatch = 10000;
// How far apart the ranks of neighbouring records are put where nothing crowds them.
constexpr std::int64_t kSpacing = 16;
// The fewest free ranks per record that a spread-out stretch of the order is given.
constexpr std::int64_t kLeastRoom = 4;

const char *const kStaleTable = "CREATE TABLE _kalvo_find_stale (record INTEGER PRIMARY KEY)";
const char *const kRankTable
    = "CREATE TABLE _kalvo_find_rank (record INTEGER PRIMARY KEY, rank INTEGER NOT NULL)";
const char *const kFindTable
    = "CREATE VIRTUAL TABLE _kalvo_find USING fts5(text, record UNINDEXED, "
      "tokenize='trigram case_sensitive 1', columnsize=0, detail=none)";

std::string triggerName(const std::string &table, const char *what)
{
    return table + "#find" + what;
}

// The text fields of the data table, in table order.
std::vector<std::string> textFields(Connection &db)
{
    std::vector<std::string> names;
    auto stmt
        = db.prepare("SELECT name FROM _kalvo_fields WHERE type = 'string' ORDER BY position");
    while (stmt.step())
        names.push_back(stmt.columnText(0));
    return names;
}

// The three triggers' text exactly as SQLite keeps it in sqlite_master, by name.
std::vector<std::pair<std::string, std::string>> triggers(Connection &db, const std::string &table)
{
    const std::string mark = " BEGIN INSERT OR IGNORE INTO _kalvo_find_stale VALUES (";
    std::string fields = "Number";
    for (const std::string &name : textFields(db))
        fields += ", " + quoted(name);
    return {
        { triggerName(table, "+"),
            "CREATE TRIGGER " + quoted(triggerName(table, "+")) + " AFTER INSERT ON "
                + quoted(table) + mark + "NEW.rowid); END" },
        { triggerName(table, "~"),
            "CREATE TRIGGER " + quoted(triggerName(table, "~")) + " AFTER UPDATE OF " + fields
                + " ON " + quoted(table) + mark + "OLD.rowid); INSERT OR IGNORE INTO "
                + "_kalvo_find_stale VALUES (NEW.rowid); END" },
        { triggerName(table, "-"),
            "CREATE TRIGGER " + quoted(triggerName(table, "-")) + " AFTER DELETE ON "
                + quoted(table) + mark + "OLD.rowid); END" },
    };
}

std::string storedFold(Connection &db)
{
    auto stmt = db.prepare("SELECT value FROM _kalvo_meta WHERE key = 'find-fold'");
    return stmt.step() ? stmt.columnText(0) : std::string();
}

std::int64_t countOf(Connection &db, const std::string &sql)
{
    auto stmt = db.prepare(sql);
    return stmt.step() ? stmt.columnInt(0) : 0;
}

// The key columns of the ranking index (that of "NameFirstname"), as d.<column>.
std::vector<std::string> rankKeys(const DataFile &file)
{
    std::vector<std::string> keys;
    if (const IndexInfo *info = file.findIndex(address::kIndexNameFirstname);
        info && !info->primary)
        for (int no : info->fields)
            keys.push_back("d." + keyColumn(file.fields.at(static_cast<size_t>(no)).name));
    return keys;
}

// The condition on d of a record that has every sort key of the ranking index.
std::string hasSortKeys(const std::vector<std::string> &keys)
{
    std::string condition = "1";
    for (const std::string &key : keys)
        condition += " AND typeof(" + key + ") = 'blob'";
    return condition;
}

// Binds a place in the ranking order to ?1... (the keys, then the number).
void bindPlace(Statement &stmt, const std::vector<std::string> &keys, std::int64_t record)
{
    for (size_t i = 0; i < keys.size(); ++i)
        stmt.bindBlob(static_cast<int>(i) + 1, keys[i]);
    stmt.bind(static_cast<int>(keys.size()) + 1, record);
}

// A place in the ranking order as _kalvo_meta keeps it: each key in hex, then the number,
// separated by dots.
std::string placeText(const std::vector<std::string> &keys, std::int64_t record)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::string &key : keys) {
        for (unsigned char c : key) {
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        text += '.';
    }
    return text + std::to_string(record);
}

// The place that text gives, or the place before the first record when text is not one (empty:
// a walk that has just begun; anything else that another program wrote).
WalkPlace readPlace(const std::string &text, size_t keyCount)
{
    WalkPlace start { std::vector<std::string>(keyCount),
        std::numeric_limits<std::int64_t>::min() };
    WalkPlace place;
    size_t at = 0;
    for (size_t i = 0; i < keyCount; ++i) {
        const size_t dot = text.find('.', at);
        if (dot == std::string::npos || (dot - at) % 2 != 0)
            return start;
        std::string key;
        for (size_t k = at; k < dot; k += 2) {
            const auto nibble = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int high = nibble(text[k]);
            const int low = nibble(text[k + 1]);
            if (high < 0 || low < 0)
                return start;
            key += static_cast<char>(high * 16 + low);
        }
        place.keys.push_back(std::move(key));
        at = dot + 1;
    }
    const std::string number = text.substr(at);
    if (number.empty() || number.size() > 20
        || number.find_first_not_of("-0123456789") != std::string::npos)
        return start;
    try {
        place.record = std::stoll(number);
    } catch (const std::exception &) {
        return start;
    }
    return place;
}

// Keeps the walk's place ("-": before the first record).
void setWalkPlace(Connection &db, const std::string &text)
{
    auto stmt = db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES ('find-walk', ?)");
    stmt.bindTextOrNull(1, text.empty() ? std::string_view("-") : std::string_view(text)).run();
}

// One record to be ranked: its place in the order (sort keys, then number) and its find text.
struct Member
{
    std::vector<std::string> keys;
    std::int64_t record = 0;
    std::string text;
};

bool before(const Member &a, const Member &b)
{
    return std::tie(a.keys, a.record) < std::tie(b.keys, b.record);
}

// A ranked record as its find text row holds it.
struct Ranked
{
    std::int64_t rank = 0;
    std::int64_t record = 0;
    std::string text;
};

// Brings the find text up to date. Every record's text stands in _kalvo_find under a rank that
// follows the order of the ranking index (sort keys, then number), so that the find index
// yields its matches in that order; _kalvo_find_rank holds each record's rank. A stale record's
// old text is taken out first, so that every ranked record stands at its place; it is then
// ranked between its ranked neighbours in the order, and where those stand too close, a stretch
// of the order around them is spread out anew.
class Refresh
{
public:
    Refresh(Connection &db, const DataFile &file, const FindFold &fold)
        : m_db(db), m_file(file), m_fold(fold)
    {
        m_keys = rankKeys(file);
        std::string keyList;
        std::string params;
        std::string descending;
        const std::string rankable = "d.rowid IS NOT NULL AND " + hasSortKeys(m_keys);
        for (size_t i = 0; i < m_keys.size(); ++i) {
            keyList += m_keys[i] + ", ";
            params += "?" + std::to_string(i + 1) + ", ";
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
        m_sweepSql = "SELECT s.record, " + row + " FROM _kalvo_find_stale s LEFT JOIN "
            + file.sqlTable() + " d ON d.rowid = s.record WHERE s.record > ?1 ORDER BY s.record "
            + "LIMIT " + std::to_string(kBatch);
        m_previousSql = "SELECT r.rank FROM " + file.sqlTable() + " d CROSS JOIN "
            + "_kalvo_find_rank r ON r.record = d.rowid WHERE " + place + " < " + params
            + " ORDER BY " + descending + "d.rowid DESC LIMIT 1";
        m_nextSql = "SELECT c.id, c.c1, " + keyList + "0 FROM _kalvo_find_content c CROSS JOIN "
            + file.sqlTable() + " d ON d.rowid = c.c1 WHERE c.id > ?1 ORDER BY c.id LIMIT 1";
    }

    std::size_t run(const std::atomic<bool> *stop)
    {
        if (storedFold(m_db) != FindFold::version()) {
            Transaction transaction(m_db);
            markAllStale(m_db, m_file.tableName);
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
        if (!walking && stale > kBatch) {
            // Mostly stale: building afresh is quicker than taking each record's old text out.
            const std::int64_t ranked = countOf(m_db, "SELECT count(*) FROM _kalvo_find_rank");
            if (ranked == 0 || stale * 2 >= ranked) {
                beginFreshWalk();
                walking = true;
            }
        }
        if (walking && !freshWalk(stop, folded))
            return folded;
        if (!walking && stale > kBatch) {
            std::optional<Member> resume;
            while (!stopped(stop)) {
                std::vector<Member> members;
                Transaction transaction(m_db);
                unrankStale();
                readWalk(resume, members);
                place(members);
                transaction.commit();
                m_seen = dataVersion();
                folded += members.size();
                if (members.size() < static_cast<size_t>(kBatch))
                    break;
                resume = std::move(members.back());
            }
        }
        // The rest by number: the few that no walk met, deleted records, and records whose sort
        // keys another program left empty (they stay stale until the table gives them keys at
        // its next opening; find reads them meanwhile).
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
            if (!last)
                break;
            after = *last;
        }
        return folded;
    }

private:
    static bool stopped(const std::atomic<bool> *stop) { return stop && *stop; }

    Statement &prepared(Statement &slot, const std::string &sql)
    {
        if (!slot)
            slot = m_db.prepare(sql);
        return slot;
    }

    std::int64_t dataVersion() { return countOf(m_db, "PRAGMA data_version"); }

    // Starts building the find text afresh: empty, no record stale, the walk's place before
    // the first record. Records changed from now on are marked stale by the triggers as ever.
    void beginFreshWalk()
    {
        Transaction transaction(m_db);
        m_db.exec(std::string("DROP TABLE _kalvo_find; DROP TABLE _kalvo_find_rank; ") + kFindTable
            + "; " + kRankTable + "; DELETE FROM _kalvo_find_stale;");
        setWalkPlace(m_db, std::string());
        transaction.commit();
        m_seen = dataVersion();
    }

    // Builds the find text afresh from the walk's place on, a batch at a time, each record
    // ranked after the one before: the find index and its content grow at their ends, and no
    // table by record number is written until the end, when the rank map is made in one pass.
    // False when stopped before the end; the place is kept for the next refresh.
    bool freshWalk(const std::atomic<bool> *stop, std::size_t &folded)
    {
        while (!stopped(stop)) {
            Transaction transaction(m_db);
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
            std::int64_t rank
                = countOf(m_db, "SELECT coalesce(max(id), 0) FROM _kalvo_find_content");
            Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
            for (const Member &m : members) {
                rank += kSpacing;
                writeText(rank, m.record, m.text);
                done.bind(1, m.record).run(); // changed since the walk began
            }
            const bool end = members.size() < static_cast<size_t>(kBatch);
            if (end) {
                m_db.exec("INSERT INTO _kalvo_find_rank SELECT c1, id FROM _kalvo_find_content "
                          "ORDER BY c1");
                m_db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT d.rowid FROM "
                    + m_file.sqlTable() + " d WHERE NOT (" + m_rankable + ")");
                m_db.exec("DELETE FROM _kalvo_meta WHERE key = 'find-walk'");
            } else {
                setWalkPlace(m_db, placeText(members.back().keys, members.back().record));
            }
            transaction.commit();
            m_seen = dataVersion();
            folded += members.size();
            if (end)
                return true;
        }
        return false;
    }

    // During a fresh walk the rank map is empty: the text of records changed after the walk
    // passed them is found by number in the find index's content.
    void unrankWalked()
    {
        if (m_seen && *m_seen == dataVersion())
            return;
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

    // Takes the text of stale records out. Once this refresh has done so, only what another
    // connection wrote since can be new.
    void unrankStale()
    {
        if (m_seen && *m_seen == dataVersion())
            return;
        const std::int64_t stale = countOf(m_db, "SELECT count(*) FROM _kalvo_find_stale");
        const bool fewStale
            = stale <= kBatch || stale < countOf(m_db, "SELECT count(*) FROM _kalvo_find_rank");
        auto both = m_db.prepare(fewStale
                ? "SELECT r.record, r.rank FROM _kalvo_find_stale s CROSS JOIN _kalvo_find_rank r "
                  "ON r.record = s.record"
                : "SELECT r.record, r.rank FROM _kalvo_find_rank r CROSS JOIN _kalvo_find_stale s "
                  "ON s.record = r.record");
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        while (both.step())
            found.emplace_back(both.columnInt(0), both.columnInt(1));
        both.reset();
        Statement &text = prepared(m_removeText, "DELETE FROM _kalvo_find WHERE rowid = ?");
        Statement &rank = prepared(m_removeRank, "DELETE FROM _kalvo_find_rank WHERE record = ?");
        for (const auto &[record, at] : found) {
            text.bind(1, at).run();
            rank.bind(1, record).run();
        }
    }

    // A member from a row of the walk or the sweep (number, rankable, exists, keys, texts).
    Member member(const Statement &row) const
    {
        Member m;
        m.record = row.columnInt(0);
        for (size_t i = 0; i < m_keys.size(); ++i)
            m.keys.emplace_back(row.columnBytesUntilNextStep(static_cast<int>(i) + 3));
        std::vector<std::string> values(m_texts);
        const int first = static_cast<int>(m_keys.size()) + 4;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = row.columnBytesUntilNextStep(first + static_cast<int>(i));
        m.text = joinedText(m_fold, values.data(), values.size());
        return m;
    }

    // The next stale records in the order, after resume (from the order's start when none).
    void readWalk(const std::optional<Member> &resume, std::vector<Member> &members)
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

    // The next stale records by number, after the number after; the members among them (sorted
    // in the order), the deleted ones no longer stale. The last number read; none at the end.
    std::optional<std::int64_t> readSweep(std::int64_t after, std::vector<Member> &members)
    {
        Statement &sweep = prepared(m_sweep, m_sweepSql);
        sweep.bind(1, after);
        std::vector<std::int64_t> gone;
        std::optional<std::int64_t> last;
        while (sweep.step()) {
            last = sweep.columnInt(0);
            if (sweep.columnInt(1) != 0)
                members.push_back(member(sweep));
            else if (sweep.columnInt(2) == 0)
                gone.push_back(*last);
        }
        sweep.reset();
        Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
        for (std::int64_t record : gone)
            done.bind(1, record).run();
        std::sort(members.begin(), members.end(), before);
        return last;
    }

    // The rank of the nearest ranked record before m in the order.
    std::optional<std::int64_t> previousRank(const Member &m)
    {
        Statement &stmt = prepared(m_previous, m_previousSql);
        bindPlace(stmt, m.keys, m.record);
        std::optional<std::int64_t> rank;
        if (stmt.step())
            rank = stmt.columnInt(0);
        stmt.reset();
        return rank;
    }

    // The ranked record after rank after (the first when none), as a member without text.
    std::optional<std::pair<std::int64_t, Member>> nextRanked(std::optional<std::int64_t> after)
    {
        Statement &stmt = prepared(m_next, m_nextSql);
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

    // Ranks the members, sorted in the order, each run of them between its ranked neighbours.
    void place(const std::vector<Member> &members)
    {
        Statement &done = prepared(m_done, "DELETE FROM _kalvo_find_stale WHERE record = ?");
        for (size_t from = 0; from < members.size();) {
            const std::optional<std::int64_t> low = previousRank(members[from]);
            const auto next = nextRanked(low);
            size_t to = from + 1;
            while (to < members.size() && (!next || before(members[to], next->second)))
                ++to;
            placeBetween(members, from, to, low,
                next ? std::optional<std::int64_t>(next->first) : std::nullopt);
            for (size_t k = from; k < to; ++k)
                done.bind(1, members[k].record).run();
            from = to;
        }
    }

    void write(std::int64_t rank, std::int64_t record, const std::string &text)
    {
        writeText(rank, record, text);
        prepared(m_insertRank, "INSERT OR REPLACE INTO _kalvo_find_rank VALUES (?, ?)")
            .bind(1, record)
            .bind(2, rank)
            .run();
    }

    void writeText(std::int64_t rank, std::int64_t record, const std::string &text)
    {
        prepared(m_insertText, "INSERT INTO _kalvo_find (rowid, text, record) VALUES (?, ?, ?)")
            .bind(1, rank)
            .bindTextOrNull(2, text)
            .bind(3, record)
            .run();
    }

    // Ranks members [from, to) between the ranks low and high (open where none). Where the two
    // stand too close, ranked neighbours on either side are taken out and put back with the
    // members, evenly spread over a stretch of the order wide enough for all of them.
    void placeBetween(const std::vector<Member> &members, size_t from, size_t to,
        std::optional<std::int64_t> low, std::optional<std::int64_t> high)
    {
        const auto count = static_cast<std::int64_t>(to - from);
        std::vector<std::int64_t> ranks;
        if (spread(low, high, count, ranks)) {
            for (size_t k = from; k < to; ++k)
                write(ranks[k - from], members[k].record, members[k].text);
            return;
        }
        for (std::int64_t reach = 64;; reach *= 8) {
            std::vector<Ranked> below = low ? neighbours(*low, reach, true) : std::vector<Ranked>();
            std::vector<Ranked> above
                = high ? neighbours(*high, reach, false) : std::vector<Ranked>();
            std::optional<std::int64_t> outerLow;
            std::optional<std::int64_t> outerHigh;
            if (static_cast<std::int64_t>(below.size()) == reach) {
                outerLow = below.back().rank;
                below.pop_back();
            }
            if (static_cast<std::int64_t>(above.size()) == reach) {
                outerHigh = above.back().rank;
                above.pop_back();
            }
            std::reverse(below.begin(), below.end());
            const auto total = static_cast<std::int64_t>(below.size() + above.size()) + count;
            if (!spread(outerLow, outerHigh, total, ranks))
                continue;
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

    // The ranked records from rank at on (itself included), at most reach of them, nearest
    // first: downwards when down, upwards otherwise.
    std::vector<Ranked> neighbours(std::int64_t at, std::int64_t reach, bool down)
    {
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

    // Ranks for count records between low and high (open where none), kSpacing apart where
    // there is room for it; false when the two leave too little room.
    static bool spread(std::optional<std::int64_t> low, std::optional<std::int64_t> high,
        std::int64_t count, std::vector<std::int64_t> &ranks)
    {
        using Wide = __int128;
        ranks.clear();
        Wide step = kSpacing;
        Wide first = kSpacing;
        if (low && high) {
            step = std::min<Wide>(kSpacing, (Wide(*high) - *low) / (count + 1));
            if (step < 1 || (count > 1 && step < kLeastRoom))
                return false;
            first = Wide(*low) + step;
        } else if (low) {
            first = Wide(*low) + step;
        } else if (high) {
            first = Wide(*high) - step * count;
        }
        const Wide last = first + step * (count - 1);
        if (first <= std::numeric_limits<std::int64_t>::min()
            || last >= std::numeric_limits<std::int64_t>::max())
            return false;
        for (std::int64_t k = 0; k < count; ++k)
            ranks.push_back(static_cast<std::int64_t>(first + step * k));
        return true;
    }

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

} // namespace

void markAllStale(Connection &db, const std::string &table)
{
    // Every record is ranked anew: whatever a walk built so far goes with the rest.
    db.exec(std::string("DROP TABLE IF EXISTS _kalvo_find; DROP TABLE IF EXISTS _kalvo_find_rank; ")
        + kFindTable + "; " + kRankTable + "; DELETE FROM _kalvo_meta WHERE key = 'find-walk';");
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table));
    auto stamp = db.prepare("INSERT OR REPLACE INTO _kalvo_meta VALUES ('find-fold', ?)");
    stamp.bindTextOrNull(1, FindFold::version()).run();
}

void install(Connection &db, const std::string &table)
{
    std::string sql;
    for (const auto &[name, text] : triggers(db, table))
        sql += "DROP TRIGGER IF EXISTS " + quoted(name) + "; ";
    db.exec(sql
        + "DROP TABLE IF EXISTS _kalvo_find; DROP TABLE IF EXISTS _kalvo_find_stale; "
          "DROP TABLE IF EXISTS _kalvo_find_rank; "
        + kStaleTable + "; " + kRankTable + "; " + kFindTable + ";");
    for (const auto &[name, text] : triggers(db, table))
        db.exec(text);
    markAllStale(db, table);
}

bool intact(Connection &db, const std::string &table)
{
    auto expected = triggers(db, table);
    expected.emplace_back("_kalvo_find_stale", kStaleTable);
    expected.emplace_back("_kalvo_find_rank", kRankTable);
    expected.emplace_back("_kalvo_find", kFindTable);
    auto stored = db.prepare("SELECT sql FROM sqlite_master WHERE name = ?");
    for (const auto &[name, text] : expected) {
        stored.bindTextOrNull(1, name);
        const bool same = stored.step() && stored.columnText(0) == text;
        stored.reset();
        if (!same)
            return false;
    }
    return true;
}

bool suspendInsertMark(Connection &db, const std::string &table)
{
    if (!intact(db, table))
        return false;
    db.exec("DROP TRIGGER " + quoted(triggerName(table, "+")));
    return true;
}

void resumeInsertMark(Connection &db, const std::string &table)
{
    // In the order of the numbers, so that the stale table grows at its end (an index would
    // give them in its own order).
    db.exec("INSERT OR IGNORE INTO _kalvo_find_stale SELECT rowid FROM " + quoted(table)
        + " NOT INDEXED");
    db.exec(triggers(db, table).front().second);
}

bool anyStale(Connection &db)
{
    auto stmt = db.prepare("SELECT 1 FROM _kalvo_find_stale UNION ALL SELECT 1 FROM _kalvo_meta "
                           "WHERE key = 'find-walk' LIMIT 1");
    return stmt.step();
}

bool muchStale(Connection &db)
{
    auto stmt = db.prepare("SELECT 1 FROM _kalvo_meta WHERE key = 'find-walk' UNION ALL "
                           "SELECT * FROM (SELECT 1 FROM _kalvo_find_stale LIMIT 1 OFFSET "
        + std::to_string(kBatch) + ")");
    return stmt.step();
}

std::optional<WalkPlace> walkPlace(Connection &db, const DataFile &file)
{
    auto stmt = db.prepare("SELECT value FROM _kalvo_meta WHERE key = 'find-walk'");
    if (!stmt.step())
        return std::nullopt;
    return readPlace(stmt.columnText(0), rankKeys(file).size());
}

std::string pastPlace(const DataFile &file)
{
    std::string place;
    std::string params;
    const std::vector<std::string> keys = rankKeys(file);
    for (size_t i = 0; i < keys.size(); ++i) {
        place += keys[i] + ", ";
        params += "?" + std::to_string(i + 1) + ", ";
    }
    return "(" + place + "d.rowid) > (" + params + "?" + std::to_string(keys.size() + 1) + ")";
}

std::string withoutSortKeys(const DataFile &file)
{
    // As NOT hasSortKeys, but in terms an index on the key can answer: every value that is no
    // blob sorts before the empty blob.
    std::string condition = "0";
    for (const std::string &key : rankKeys(file))
        condition += " OR " + key + " IS NULL OR " + key + " < x''";
    return "(" + condition + ")";
}

std::string notReached(const DataFile &file)
{
    return "(" + withoutSortKeys(file) + " OR " + pastPlace(file) + ")";
}

void bindWalkPlace(Statement &stmt, const WalkPlace &place)
{
    bindPlace(stmt, place.keys, place.record);
}

std::size_t refresh(
    Connection &db, const DataFile &file, const FindFold &fold, const std::atomic<bool> *stop)
{
    return Refresh(db, file, fold).run(stop);
}

std::string joinedText(const FindFold &fold, const std::string *values, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '\n';
        fold.appendFolded(values[i], text);
    }
    return text;
}

} // namespace store::findindex
