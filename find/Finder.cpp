#include "find/Finder.h"

#include "base/Utf8.h"
#include "datafile/AddressTable.h"
#include "datafile/Database.h"
#include "datafile/Errors.h"
#include "datafile/FindTables.h"
#include "datafile/RecordCounter.h"
#include "find/FindIndex.h"

#include <sqlite3.h>

#include <limits>
#include <optional>

namespace store {

namespace {

// One FTS5 string of the text as it stands, every character its own (quotes doubled).
std::string quotedString(std::string_view text)
{
    std::string quotedText = "\"";
    for (char c : text) {
        quotedText += c;
        if (c == '"')
            quotedText += c;
    }
    return quotedText + "\"";
}

// The stale records that hold the text sought, as findStale() leaves them.
constexpr const char *kFreshRecords = "SELECT record FROM temp._kalvo_find_fresh";

} // namespace

// The find index keeps which trigrams a record's text holds, not where (detail=none), so a text
// of three characters or more is looked up as the records that hold a few of its trigrams which
// together cover it: one at every third character and the last. Unless the text is one trigram,
// those records are candidates only, and each one's kept text is read to see whether it holds
// the text itself.
Finder::Lookup Finder::lookup(const std::string &folded)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < folded.size(); ++i)
        if ((static_cast<unsigned char>(folded[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const size_t characters = starts.size();
    starts.push_back(folded.size());
    Lookup found;
    const auto add = [&](size_t at) {
        if (!found.match.empty())
            found.match += ' ';
        found.match += quotedString(
            std::string_view(folded).substr(starts[at], starts[at + 3] - starts[at]));
    };
    for (size_t at = 0; at + 3 <= characters; at += 3)
        add(at);
    if (characters % 3 != 0)
        add(characters - 3);
    found.exact = characters == 3;
    found.text = folded;
    return found;
}

// The records that hold the text, as "FROM ... WHERE ...": each its rank as f.rowid and its
// number as c.c1. The kept text is read in the plain table beside the index (FTS5 would read it
// for each row through a statement of its own, twice as slow).
std::string Finder::Lookup::from(int matchParameter, int textParameter) const
{
    std::string sql = "FROM _kalvo_find f CROSS JOIN _kalvo_find_content c ON c.id = f.rowid "
                      "WHERE f._kalvo_find MATCH ?"
        + std::to_string(matchParameter);
    if (!exact)
        sql += " AND instr(c.c0, ?" + std::to_string(textParameter) + ") > 0";
    return sql;
}

void Finder::Lookup::bind(Statement &stmt, int matchParameter, int textParameter) const
{
    stmt.bindTextOrNull(matchParameter, match);
    if (!exact)
        stmt.bindTextOrNull(textParameter, text);
}

namespace {

bool busyOrReadOnly(const DatabaseError &e)
{
    const int rc = e.primaryResultCode();
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_READONLY
        || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM;
}

} // namespace

Finder::Finder(const DataFile &file, const std::string &indexName) : m_file(file)
{
    Database::connect(m_db, m_file, Database::Access::Write);
    // The index's order on the data table as "d", which the queries join to the find text.
    if (const IndexInfo *info = m_file.findIndex(indexName); info && !info->primary)
        for (int no : info->fields)
            m_orderBy += "d." + keyColumn(m_file.fields.at(static_cast<size_t>(no)).name) + ", ";
    m_orderBy += "d.rowid";
    const IndexInfo *ranking = m_file.findIndex(address::kIndexNameFirstname);
    m_ranked = ranking
        ? m_file.findIndex(indexName) == ranking
        : indexName.empty() || !m_file.findIndex(indexName) || m_file.findIndex(indexName)->primary;
    for (size_t i = 0; i < m_file.fields.size(); ++i)
        if (m_file.fields[i].type == FieldType::String)
            m_textFields.push_back(static_cast<int>(i));
}

bool Finder::refresh(const std::atomic<bool> *stop)
{
    // Without waiting: a write that waited for a long reader (the background order reads) would
    // hold every new reader of the file off meanwhile, the window's own among them.
    waitWhenBusy(0);
    try {
        const bool done = findtables::intact(m_db, m_file.tableName)
            && (findindex::refresh(m_db, m_file, m_fold, stop), true);
        waitWhenBusy(m_file.busyTimeoutMs);
        return done;
    } catch (const DatabaseError &e) {
        waitWhenBusy(m_file.busyTimeoutMs);
        if (!busyOrReadOnly(e))
            throw;
        return false;
    }
}

std::string Finder::columns(const std::string &prefix) const
{
    std::string list;
    for (size_t i = 0; i < m_file.fields.size(); ++i)
        list += (i == 0 ? "" : ", ") + prefix + m_file.valueColumn(static_cast<int>(i));
    return list;
}

FindResult Finder::find(std::string_view text, int limit)
{
    FindResult result;
    result.total
        = find(text, limit, [&](const Values &values) { result.records.push_back(values); });
    return result;
}

std::int64_t Finder::findImpl(std::string_view text, int limit, const Found &sink, bool counted)
{
    // The first matches (a keystroke in the Find dialog) bring only a few stale records up to
    // date themselves: the rest of a fresh build takes minutes at millions of records, and the
    // refresher's thread does it meanwhile; until then the stale records are read instead.
    if (counted || !findtables::intact(m_db, m_file.tableName) || !findindex::muchStale(m_db))
        refresh();
    const std::string folded = m_fold.fold(text);
    Transaction read(m_db, Transaction::Kind::Read);
    const std::int64_t total = findtables::intact(m_db, m_file.tableName)
        ? findKept(folded, limit, sink, counted)
        : findByReading(folded, limit, sink);
    read.commit();
    return total;
}

bool Finder::contains(const std::string &folded, const std::vector<std::string> &texts) const
{
    return findindex::joinedText(m_fold, texts.data(), texts.size()).find(folded)
        != std::string::npos;
}

// Of the records whose kept text is stale (it could not be brought up to date), those that
// match go into a table of this connection's own, which find takes in place of their stale
// text; while the find text is built afresh, unless onlyMarked, the records the walk has not
// reached too. False when none is stale.
bool Finder::findStale(const std::string &folded, bool onlyMarked)
{
    if (!findindex::anyStale(m_db))
        return false;
    m_db.exec("CREATE TEMP TABLE IF NOT EXISTS _kalvo_find_fresh (record INTEGER PRIMARY KEY); "
              "DELETE FROM temp._kalvo_find_fresh");
    const std::optional<findindex::WalkPlace> walk
        = onlyMarked ? std::nullopt : findindex::walkPlace(m_db, m_file);
    auto stale = m_db.prepare(
        textsOf("_kalvo_find_stale s JOIN " + m_file.sqlTable() + " d ON d.rowid = s.record", "1")
        + (walk ? " UNION ALL " + textsOf(m_file.sqlTable() + " d", findindex::notReached(m_file))
                : ""));
    if (walk)
        findindex::bindWalkPlace(stale, *walk);
    addMatches(folded, stale, std::numeric_limits<std::int64_t>::max());
    return true;
}

// "SELECT" of each record's number and texts (as d) from from where condition holds.
std::string Finder::textsOf(const std::string &from, const std::string &condition) const
{
    std::string sql = "SELECT d.rowid";
    for (int no : m_textFields)
        sql += ", d." + m_file.valueColumn(no);
    return sql + " FROM " + from + " WHERE " + condition;
}

// Of the records that rows gives (textsOf), those whose texts contain folded go into
// temp._kalvo_find_fresh, until limit of them. True when rows ended before.
bool Finder::addMatches(const std::string &folded, Statement &rows, std::int64_t limit)
{
    auto fresh = m_db.prepare("INSERT OR IGNORE INTO temp._kalvo_find_fresh VALUES (?)");
    std::vector<std::string> texts(m_textFields.size());
    std::int64_t added = 0;
    while (added < limit) {
        if (!rows.step())
            return true;
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = rows.columnBytesUntilNextStep(static_cast<int>(i) + 1);
        if (contains(folded, texts)) {
            fresh.bind(1, rows.columnInt(0)).run();
            fresh.reset();
            ++added;
        }
    }
    return false;
}

// The first matches while the find text is built afresh, walking the order (walk: its place).
// The walk has ranked every record before its place that was not changed since, so when the
// kept text gives limit matches, the first limit matches come before every record it has not
// reached: they are the first of those, of the stale records and of those without sort keys that
// match. Only when the kept text gives fewer are the records past the place read, in the order,
// until limit of them match. kUncounted unless every match was met.
std::int64_t Finder::firstWhileBuilt(
    const std::string &folded, int limit, const Found &sink, const findindex::WalkPlace &walk)
{
    findStale(folded, true);
    std::int64_t kept = 0;
    {
        const bool shortText = base::utf8Length(folded) < 3;
        const Lookup lookedUp = shortText ? Lookup() : lookup(folded);
        const std::string notStale = " AND c.c1 NOT IN (SELECT record FROM _kalvo_find_stale)";
        auto ranks = m_db.prepare(shortText
                ? "SELECT c.c1 FROM _kalvo_find_content c WHERE instr(c.c0, ?1) > 0" + notStale
                    + " ORDER BY c.id LIMIT ?2"
                : "SELECT c.c1 " + lookedUp.from(1, 3) + notStale + " ORDER BY f.rowid LIMIT ?2");
        if (shortText)
            ranks.bindTextOrNull(1, folded);
        else
            lookedUp.bind(ranks, 1, 3);
        ranks.bind(2, limit);
        auto fresh = m_db.prepare("INSERT OR IGNORE INTO temp._kalvo_find_fresh VALUES (?)");
        while (ranks.step()) {
            fresh.bind(1, ranks.columnInt(0)).run();
            fresh.reset();
            ++kept;
        }
    }
    auto keyless
        = m_db.prepare(textsOf(m_file.sqlTable() + " d", findindex::withoutSortKeys(m_file)));
    addMatches(folded, keyless, std::numeric_limits<std::int64_t>::max());
    bool all = false;
    if (kept < limit) {
        auto past = m_db.prepare(textsOf(m_file.sqlTable() + " d", findindex::pastPlace(m_file))
            + " ORDER BY " + m_orderBy);
        findindex::bindWalkPlace(past, walk);
        all = addMatches(folded, past, limit);
    }
    auto rows = m_db.prepare("SELECT " + columns("d.") + " FROM " + m_file.sqlTable()
        + " d WHERE d.rowid IN (SELECT record FROM temp._kalvo_find_fresh) ORDER BY " + m_orderBy
        + " LIMIT ?1");
    rows.bind(1, limit);
    readRows(rows, sink);
    return all ? countOf("SELECT count(*) FROM temp._kalvo_find_fresh", "") : kUncounted;
}

void Finder::readRows(Statement &stmt, const Found &sink)
{
    Values values(m_file.fields.size());
    while (stmt.step()) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = stmt.columnBytesUntilNextStep(static_cast<int>(i));
        sink(values);
    }
}

std::int64_t Finder::countRecords()
{
    if (std::optional<std::int64_t> kept = recordcounter::read(m_db, m_file.tableName))
        return *kept;
    auto count = m_db.prepare("SELECT count(*) FROM " + m_file.sqlTable());
    return count.step() ? count.columnInt(0) : 0;
}

// The count that sql gives with bound as its parameter (none when empty).
std::int64_t Finder::countOf(const std::string &sql, const std::string &bound)
{
    auto count = m_db.prepare(sql);
    if (!bound.empty())
        count.bindTextOrNull(1, bound);
    return count.step() ? count.columnInt(0) : 0;
}

// From the kept find text, with the stale records read instead of their kept text. The count
// of all is kUncounted when not counted and more than limit match.
std::int64_t Finder::findKept(const std::string &folded, int limit, const Found &sink, bool counted)
{
    const std::string select = "SELECT " + columns("d.") + " FROM " + m_file.sqlTable() + " d";
    const std::string order = " ORDER BY " + m_orderBy + " LIMIT ?2";
    if (folded.empty()) {
        auto rows = m_db.prepare(select + order);
        rows.bind(2, limit);
        readRows(rows, sink);
        return countRecords();
    }
    if (!counted && m_ranked)
        if (const std::optional<findindex::WalkPlace> walk = findindex::walkPlace(m_db, m_file))
            return firstWhileBuilt(folded, limit, sink, *walk);
    const bool stale = findStale(folded, false);
    if (!stale && m_ranked)
        return findInRankOrder(folded, limit, sink, counted, select);
    if (base::utf8Length(folded) < 3)
        return findShort(folded, limit, sink, stale, order);
    return findByTrigrams(folded, limit, sink, stale, select, order);
}

// The kept text in rank order is the order asked for: the first matches end the walk.
std::int64_t Finder::findInRankOrder(const std::string &folded, int limit, const Found &sink,
    bool counted, const std::string &select)
{
    const bool shortText = base::utf8Length(folded) < 3;
    const Lookup kept = shortText ? Lookup() : lookup(folded);
    auto ranks = m_db.prepare(shortText
            ? "SELECT c1 FROM _kalvo_find_content WHERE instr(c0, ?1) > 0 ORDER BY id LIMIT ?2"
            : "SELECT c.c1 " + kept.from(1, 3) + " ORDER BY f.rowid LIMIT ?2");
    if (shortText)
        ranks.bindTextOrNull(1, folded);
    else
        kept.bind(ranks, 1, 3);
    ranks.bind(2, limit);
    auto record = m_db.prepare(select + " WHERE d.rowid = ?1");
    std::int64_t shown = 0;
    while (ranks.step()) {
        record.bind(1, ranks.columnInt(0));
        readRows(record, sink);
        record.reset();
        ++shown;
    }
    if (shown < limit)
        return shown;
    return counted ? countKept(folded, false) : kUncounted;
}

// Too short for a trigram: the kept texts themselves (FTS5 keeps them in its plain table
// _kalvo_find_content) are read, for the first few by walking the order until the limit, for
// many by reading them all and sorting what matched.
std::int64_t Finder::findShort(
    const std::string &folded, int limit, const Found &sink, bool stale, const std::string &order)
{
    const bool walk = limit <= 10'000 || stale;
    std::string match = "instr(c.c0, ?1) > 0";
    if (stale)
        match = "(d.rowid NOT IN (SELECT record FROM _kalvo_find_stale) AND " + match
            + ") OR d.rowid IN (" + kFreshRecords + ")";
    const std::string from = walk
        ? " FROM " + m_file.sqlTable()
            + " d LEFT JOIN _kalvo_find_rank r ON r.record = d.rowid LEFT JOIN "
              "_kalvo_find_content c ON c.id = r.rank"
        : " FROM _kalvo_find_content c CROSS JOIN " + m_file.sqlTable() + " d ON d.rowid = c.c1";
    auto rows = m_db.prepare("SELECT " + columns("d.") + from + " WHERE " + match + order);
    rows.bindTextOrNull(1, folded).bind(2, limit);
    readRows(rows, sink);
    return countKept(folded, stale);
}

std::int64_t Finder::findByTrigrams(const std::string &folded, int limit, const Found &sink,
    bool stale, const std::string &select, const std::string &order)
{
    const Lookup kept = lookup(folded);
    std::string matches = "SELECT c.c1 " + kept.from(1, 3);
    if (stale) {
        matches += " AND c.c1 NOT IN (SELECT record FROM _kalvo_find_stale) UNION ALL ";
        matches += kFreshRecords;
    }
    const std::int64_t total = countKept(folded, stale);
    // Few matches are read by number and sorted; many are found by walking the order, which
    // meets the first of them soon. The walk costs about limit * records / total steps of an
    // index, each some ten times cheaper than a read by number.
    const double records = static_cast<double>(countRecords());
    const double found = static_cast<double>(total);
    const bool walk = found * found * 10 > static_cast<double>(limit) * records;
    auto rows = m_db.prepare(
        select + " WHERE " + (walk ? "+d.rowid" : "d.rowid") + " IN (" + matches + ")" + order);
    kept.bind(rows, 1, 3);
    rows.bind(2, limit);
    readRows(rows, sink);
    return total;
}

// How many records contain folded, by the kept text; stale: the matches among the stale
// records are in temp._kalvo_find_fresh (findStale).
std::int64_t Finder::countKept(const std::string &folded, bool stale)
{
    const std::int64_t fresh
        = stale ? countOf("SELECT count(*) FROM temp._kalvo_find_fresh", "") : 0;
    const std::string notStale
        = stale ? " AND c.c1 NOT IN (SELECT record FROM _kalvo_find_stale)" : "";
    if (base::utf8Length(folded) < 3)
        return fresh
            + countOf(
                "SELECT count(*) FROM _kalvo_find_content c WHERE instr(c.c0, ?1) > 0" + notStale,
                folded);
    const Lookup kept = lookup(folded);
    // A text of one trigram is counted from the index alone.
    auto count = m_db.prepare(kept.exact && !stale
            ? "SELECT count(*) FROM _kalvo_find WHERE _kalvo_find MATCH ?1"
            : "SELECT count(*) " + kept.from(1, 2) + notStale);
    kept.bind(count, 1, 2);
    return fresh + (count.step() ? count.columnInt(0) : 0);
}

std::int64_t Finder::count(std::string_view text)
{
    const std::string folded = m_fold.fold(text);
    Transaction read(m_db, Transaction::Kind::Read);
    std::int64_t total = 0;
    if (!findtables::intact(m_db, m_file.tableName))
        total = findByReading(folded, 0, Found { [](void *, const Values &) {}, nullptr });
    else if (folded.empty())
        total = countRecords();
    else
        total = countKept(folded, findStale(folded, false));
    read.commit();
    return total;
}

void Finder::cancelWhen(const std::atomic<bool> *cancel)
{
    m_cancel = cancel;
    // Asked every thousand steps of SQLite's machine: a count over millions of matches is
    // thousands of them a millisecond.
    sqlite3_progress_handler(
        m_db.handle(), cancel ? 1000 : 0,
        [](void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool> *>(cancel));
    waitWhenBusy(m_file.busyTimeoutMs);
}

// Waits for another connection's lock up to milliseconds, but gives up as soon as the cancel
// flag is set: the progress handler is not asked while SQLite waits for a lock.
void Finder::waitWhenBusy(int milliseconds)
{
    const std::atomic<bool> *cancel = m_cancel;
    m_db.waitWhenBusy(milliseconds, [cancel] { return cancel && cancel->load(); });
}

// From the records themselves, when the kept find text is not there (another program dropped
// it and the file could not be written since).
std::int64_t Finder::findByReading(const std::string &folded, int limit, const Found &sink)
{
    auto rows = m_db.prepare(
        "SELECT " + columns("d.") + " FROM " + m_file.sqlTable() + " d ORDER BY " + m_orderBy);
    Values values(m_file.fields.size());
    std::vector<std::string> texts(m_textFields.size());
    std::int64_t total = 0;
    while (rows.step()) {
        for (size_t i = 0; i < m_textFields.size(); ++i)
            texts[i] = rows.columnBytesUntilNextStep(m_textFields[i]);
        if (!contains(folded, texts))
            continue;
        if (total < limit) {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = rows.columnBytesUntilNextStep(static_cast<int>(i));
            sink(values);
        }
        ++total;
    }
    return total;
}

} // namespace store
