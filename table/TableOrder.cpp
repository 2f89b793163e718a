#include "table/TableImpl.h"

#include "base/Utf8.h"
#include "datafile/Errors.h"
#include "datafile/Messages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

namespace store {

using base::sameName;

namespace {

// Records read to estimate the place of a seek's rows in an order still being read: the share
// of the records before a key comes out within about 0.5 / sqrt(512), 2.2 % of the order. They
// are read once for every index, in runs of neighbours: 64 look-ups by number, not 512, which
// matters while the background reading keeps the disk busy.
const std::int64_t kSampledRecords = 512;
const std::int64_t kSampledRun = 8;
// Records a seek counts, per row it reads, on either side of the record found before it
// estimates: a count walks the index at about 50 ns a record.
const int kCountedPerRowRead = 2;

} // namespace

namespace {

// The probes of a search for (wanted, id) in an order of an index, through the statement that
// reads a record's sort keys of that index by its number.
class KeyProbe
{
public:
    KeyProbe(const Key &wanted, std::int64_t id, Statement &readKeys)
        : m_wanted(wanted), m_id(id), m_readKeys(readKeys)
    { }

    bool before(std::int64_t number)
    {
        m_readKeys.bind(1, number);
        bool less = false;
        if (m_readKeys.step()) {
            int cmp = 0;
            for (size_t i = 0; i < m_wanted.size() && cmp == 0; ++i)
                cmp = m_readKeys.columnBytesUntilNextStep(static_cast<int>(i)).compare(m_wanted[i]);
            less = cmp < 0 || (cmp == 0 && number < m_id);
        }
        m_readKeys.reset();
        return less;
    }

    bool read(std::int64_t number, RecordOrder::Fence &fence)
    {
        m_readKeys.bind(1, number);
        const bool stored = m_readKeys.step();
        if (stored)
            for (size_t i = 0; i < m_wanted.size(); ++i)
                fence.keys.emplace_back(m_readKeys.columnBytesUntilNextStep(static_cast<int>(i)));
        m_readKeys.reset();
        return stored;
    }

    bool before(const RecordOrder::Fence &fence) const
    {
        int cmp = 0;
        for (size_t i = 0; i < m_wanted.size() && i < fence.keys.size() && cmp == 0; ++i)
            cmp = fence.keys[i].compare(m_wanted[i]);
        return cmp < 0 || (cmp == 0 && fence.id < m_id);
    }

private:
    const Key &m_wanted;
    std::int64_t m_id;
    Statement &m_readKeys;
};

// The first row of the order whose record sorts at or after (wanted, id) in the index whose
// keys readKeys reads: a binary search in which each probe reads one record's keys by its id,
// but for the blocks' fences that the order keeps from earlier searches.
size_t keyedLowerBound(RecordOrder &order, const Key &wanted, std::int64_t id, Statement &readKeys)
{
    KeyProbe probe(wanted, id, readKeys);
    return order.lowerBoundBy(probe);
}

} // namespace

size_t Table::Impl::lowerBound(
    RecordOrder &order, const Key &wanted, std::int64_t id, Statement &readKeys)
{
    return keyedLowerBound(order, wanted, id, readKeys);
}

// Reads the sort keys of one record for an index on text fields.
Statement Table::Impl::keysOf(
    const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields)
{
    std::string keys;
    for (int no : info.fields)
        keys
            += (keys.empty() ? "" : ", ") + keyColumn(fields[static_cast<size_t>(no)]->fieldName());
    return db.prepare("SELECT " + keys + " FROM " + sqlTable + " WHERE rowid = ?");
}

Statement &Table::Impl::keysReader(
    const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields)
{
    auto it = keyReaders.find(info.name);
    if (it == keyReaders.end())
        it = keyReaders.emplace(info.name, keysOf(info, fields)).first;
    return it->second;
}

std::vector<size_t> Table::Impl::rowsInKept(std::int64_t id,
    const std::vector<std::unique_ptr<Field>> &fields, const std::vector<int> *written)
{
    std::vector<size_t> rows(orderCache.size(), RecordOrder::npos);
    auto moves = [&](const IndexInfo *info) {
        if (!written)
            return true;
        return info && !info->primary
            && std::any_of(info->fields.begin(), info->fields.end(), [&](int no) {
                   return std::find(written->begin(), written->end(), no) != written->end();
               });
    };
    if (std::none_of(orderCache.begin(), orderCache.end(), [&](const auto &entry) {
            return moves(entry.first.empty() ? nullptr : file.findIndex(entry.first));
        }))
        return rows;
    try {
        Transaction probes(db, Transaction::Kind::Read);
        size_t i = 0;
        for (auto &[name, order] : orderCache) {
            const IndexInfo *info = name.empty() ? nullptr : file.findIndex(name);
            size_t at = RecordOrder::npos;
            if (!moves(info)) {
                // not looked for
            } else if (!info || info->primary) {
                at = order.lowerBound(id);
            } else {
                Statement &keys = keysReader(*info, fields);
                keys.bind(1, id);
                Key wanted;
                if (keys.step())
                    for (size_t f = 0; f < info->fields.size(); ++f)
                        wanted.emplace_back(keys.columnBytesUntilNextStep(static_cast<int>(f)));
                keys.reset();
                if (!wanted.empty())
                    at = lowerBound(order, wanted, id, keys);
            }
            if (at < order.size() && order[at] == id)
                rows[i] = at;
            ++i;
        }
        probes.commit();
    } catch (const DatabaseError &) {
        // Every order is walked instead.
        rows.assign(orderCache.size(), RecordOrder::npos);
    }
    return rows;
}

void Table::Impl::eraseFromKept(std::int64_t id, const std::vector<size_t> &rows)
{
    size_t i = 0;
    for (auto &entry : orderCache) {
        RecordOrder &order = entry.second;
        const size_t at = i < rows.size() ? rows[i] : RecordOrder::npos;
        ++i;
        if (at < order.size() && order[at] == id)
            order.erase(at);
        else
            order.eraseNumber(id);
    }
}

const IndexInfo &Table::Impl::requireIndex(const std::string &table, const std::string &name) const
{
    const IndexInfo *info = file.findIndex(name);
    if (!info)
        throw DatabaseError(messages::indexNotFound(table, name));
    return *info;
}

OrderQuery Table::Impl::orderQuery(
    const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields) const
{
    OrderQuery query;
    if (!info || info->primary) {
        query.keyed = "SELECT rowid FROM " + sqlTable + " ORDER BY rowid";
        return query;
    }
    std::string orderBy;
    std::string keyed;
    for (int no : info->fields) {
        const std::string key = keyColumn(fields[static_cast<size_t>(no)]->fieldName());
        orderBy += key + ", ";
        keyed += (keyed.empty() ? "" : " AND ") + key + " IS NOT NULL";
        // One look per key column, which its own index answers when the table has one.
        query.unkeyed.push_back("SELECT rowid FROM " + sqlTable + " WHERE " + key + " IS NULL");
    }
    query.keyed
        = "SELECT rowid FROM " + sqlTable + " WHERE " + keyed + " ORDER BY " + orderBy + "rowid";
    return query;
}

RecordOrder Table::Impl::readOrder(
    const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields, size_t expected)
{
    const OrderQuery query = orderQuery(info, fields);
    RecordOrder order;
    order.reserve(expected);
    {
        auto stmt = db.prepare(query.keyed);
        while (stmt.step())
            order.push_back(stmt.columnInt(0));
    }
    std::vector<std::int64_t> unkeyed;
    for (const std::string &sql : query.unkeyed) {
        auto stmt = db.prepare(sql);
        while (stmt.step())
            unkeyed.push_back(stmt.columnInt(0));
    }
    if (unkeyed.empty())
        return order;
    return placeUnkeyed(std::move(order), std::move(unkeyed), *info, fields);
}

RecordOrder Table::Impl::placeUnkeyed(RecordOrder order, std::vector<std::int64_t> stale,
    const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields)
{
    if (stale.empty())
        return order;
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());

    // Each is placed among the records with keys (whose keys the search reads from the file);
    // then all are inserted at once, so that no probe meets a record without a key.
    std::string texts;
    for (int no : info.fields)
        texts += (texts.empty() ? "" : ", ") + quoted(fields[static_cast<size_t>(no)]->fieldName());
    auto readTexts = db.prepare("SELECT " + texts + " FROM " + sqlTable + " WHERE rowid = ?");
    Statement keysOfIndex = keysOf(info, fields);
    std::vector<std::tuple<size_t, Key, std::int64_t>> places;
    for (std::int64_t id : stale) {
        Key wanted;
        readTexts.bind(1, id);
        if (readTexts.step())
            for (size_t i = 0; i < info.fields.size(); ++i)
                wanted.push_back(collator.sortKey(readTexts.columnText(static_cast<int>(i))));
        readTexts.reset();
        places.emplace_back(lowerBound(order, wanted, id, keysOfIndex), std::move(wanted), id);
    }
    std::sort(places.begin(), places.end());
    RecordOrder merged;
    merged.reserve(order.size() + places.size());
    size_t next = 0;
    for (const auto &[at, wanted, id] : places) {
        while (next < at)
            merged.push_back(order[next++]);
        merged.push_back(id);
    }
    while (next < order.size())
        merged.push_back(order[next++]);
    return merged;
}

// The records that the table's own commits touched after the snapshot leave the order and go
// back in at their place as the file holds them now (not at all when they are gone). The other
// records have kept their keys since then, so the order they leave is sorted by the keys of
// today and the binary search holds.
RecordOrder Table::Impl::adopt(
    ReadOrder read, const IndexInfo *info, const std::vector<std::unique_ptr<Field>> &fields)
{
    std::vector<std::int64_t> touched;
    for (const OwnChange &change : changes)
        if (change.commit > read.commits)
            touched.push_back(change.id);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    auto isTouched
        = [&](std::int64_t id) { return std::binary_search(touched.begin(), touched.end(), id); };
    RecordOrder order = std::move(read.ids);
    if (!touched.empty()) {
        order.eraseIf(isTouched);
        read.unkeyed.erase(std::remove_if(read.unkeyed.begin(), read.unkeyed.end(), isTouched),
            read.unkeyed.end());
    }
    const bool byNumber = !info || info->primary;
    if (!byNumber)
        order = placeUnkeyed(std::move(order), std::move(read.unkeyed), *info, fields);
    if (touched.empty())
        return order;
    Statement keys = byNumber ? db.prepare("SELECT 1 FROM " + sqlTable + " WHERE rowid = ?")
                              : keysOf(*info, fields);
    for (std::int64_t id : touched) {
        keys.bind(1, id);
        const bool stored = keys.step();
        Key wanted;
        if (stored && !byNumber)
            for (size_t i = 0; i < info->fields.size(); ++i)
                wanted.emplace_back(keys.columnBytesUntilNextStep(static_cast<int>(i)));
        keys.reset();
        if (!stored)
            continue;
        order.insert(byNumber ? order.lowerBound(id) : lowerBound(order, wanted, id, keys), id);
    }
    return order;
}

RecordOrder Table::Impl::takeOrder(
    const IndexInfo *info, size_t expected, const std::vector<std::unique_ptr<Field>> &fields)
{
    const std::string name = info ? info->name : std::string();
    auto cached = orderCache.find(name);
    if (cached != orderCache.end()) {
        RecordOrder order = std::move(cached->second);
        orderCache.erase(cached);
        return order;
    }
    if (reader)
        if (std::optional<ReadOrder> read = reader->take(name))
            return adopt(std::move(*read), info, fields);
    return readOrder(info, fields, expected);
}

// The statements of the seeks in one index, made at its first seek. Level j of a side holds
// the records whose first j keys equal the key sought and whose next key (the number, at the
// last level) lies before it, or at or after it; the levels from the last to the first give
// the side's records in the order of the index, from the key outwards. Each level is one seek
// in the index: a row-value comparison over all keys and the number seeks by the keys only
// and then steps over every record that shares them (a city's thousands) to reach the number.
// A record without a key (another program's) stays out, as in the keyed order.
SeekQueries::SeekQueries(
    Connection &db, const std::string &sqlTable, const std::vector<std::string> &keys)
{
    const size_t levels = keys.size() + 1;
    for (int side = 0; side < 2; ++side) {
        const bool before = side == 0;
        std::string order;
        for (const std::string &key : keys)
            order += key + (before ? " DESC, " : ", ");
        order += before ? "rowid DESC" : "rowid";
        for (size_t j = levels; j-- > 0;) {
            std::string where;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (!where.empty())
                    where += " AND ";
                where += keys[i]
                    + (i < j         ? " = ?"
                            : i == j ? (before ? " < ?" : " > ?")
                                     : " IS NOT NULL");
            }
            if (j == keys.size())
                where += std::string(where.empty() ? "" : " AND ")
                    + (before ? "rowid < ?" : "rowid >= ?");
            rows[side].push_back(db.prepare("SELECT rowid FROM " + sqlTable + " WHERE " + where
                + " ORDER BY " + order + " LIMIT ?"));
            counts[side].push_back(db.prepare("SELECT count(*) FROM (SELECT 1 FROM " + sqlTable
                + " WHERE " + where + " LIMIT ?)"));
        }
    }
}

void SeekQueries::bindLevel(
    Statement &stmt, size_t level, int limit, const Key &wanted, std::int64_t id) const
{
    const size_t equal = rows[0].size() - 1 - level;
    stmt.reset(); // left stepping only by a failure
    int p = 1;
    for (size_t i = 0; i < equal; ++i)
        stmt.bindBlob(p++, wanted[i]);
    if (equal < wanted.size())
        stmt.bindBlob(p++, wanted[equal]);
    else
        stmt.bind(p++, id);
    stmt.bind(p, static_cast<std::int64_t>(limit));
}

std::vector<std::int64_t> SeekQueries::seek(int side, int limit, const Key &wanted, std::int64_t id)
{
    const size_t levels = rows[0].size();
    std::vector<std::int64_t> ids;
    for (size_t level = 0; level < levels && static_cast<int>(ids.size()) < limit; ++level) {
        Statement &stmt = rows[side][level];
        bindLevel(stmt, level, limit - static_cast<int>(ids.size()), wanted, id);
        while (stmt.step())
            ids.push_back(stmt.columnInt(0));
        stmt.reset();
    }
    return ids;
}

int SeekQueries::count(int side, int limit, const Key &wanted, std::int64_t id)
{
    const size_t levels = rows[0].size();
    int counted = 0;
    for (size_t level = 0; level < levels && counted < limit; ++level) {
        Statement &stmt = counts[side][level];
        bindLevel(stmt, level, limit - counted, wanted, id);
        if (stmt.step())
            counted += static_cast<int>(stmt.columnInt(0));
        stmt.reset();
    }
    return counted;
}

SeekQueries &Table::Impl::seekQueriesOf(
    const IndexInfo &info, const std::vector<std::unique_ptr<Field>> &fields)
{
    auto made = seekQueries.find(info.name);
    if (made == seekQueries.end()) {
        std::vector<std::string> keys;
        for (int no : info.fields)
            keys.push_back(keyColumn(fields[static_cast<size_t>(no)]->fieldName()));
        made = seekQueries.emplace(info.name, SeekQueries(db, sqlTable, keys)).first;
    }
    return made->second;
}

Table::Impl::Window Table::Impl::seekRows(const IndexInfo &info, const Key &wanted, std::int64_t id,
    int before, int after, int records, const std::vector<std::unique_ptr<Field>> &fields)
{
    SeekQueries &queries = seekQueriesOf(info, fields);
    // Both seeks and the place see one state of the file.
    Transaction snapshot(db, Transaction::Kind::Read);
    const std::vector<std::int64_t> earlier = queries.seek(0, before, wanted, id);
    const std::vector<std::int64_t> later = queries.seek(1, after, wanted, id);
    const int ahead = static_cast<int>(earlier.size());
    const int size = ahead + static_cast<int>(later.size());
    // Near an end of the order the place is counted. Elsewhere it is estimated, and kept off
    // row 0 and the last row, so that only the order's true ends ever stand there.
    Window window;
    const int counted = std::max(before + after, 1) * kCountedPerRowRead;
    if (ahead < before) {
        window.start = 0;
    } else if (const int preceding = queries.count(0, counted, wanted, id); preceding < counted) {
        window.start = preceding - ahead;
    } else if (static_cast<int>(later.size()) < after) {
        window.start = std::max(1, records - size);
    } else if (const int following = queries.count(1, counted, wanted, id); following < counted) {
        window.start = std::max(1, records - following - ahead);
    } else {
        const double share = shareBefore(info, wanted, id, fields);
        window.start = std::clamp(static_cast<int>(std::lround(share * records)) - ahead, 1,
            std::max(1, records - size - 1));
    }
    snapshot.commit();

    window.rows.reserve(static_cast<size_t>(size));
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it)
        window.rows.push_back(*it);
    for (std::int64_t number : later)
        window.rows.push_back(number);
    if (size > 0)
        window.current = window.start + (later.empty() ? size - 1 : ahead);
    return window;
}

std::vector<int> Table::Impl::keyedFields() const
{
    std::vector<int> keyed;
    for (size_t no = 0; no < file.hasKey.size(); ++no)
        if (file.hasKey[no])
            keyed.push_back(static_cast<int>(no));
    return keyed;
}

std::vector<SampleRow> Table::Impl::readSampleRows(
    Connection &db, const DataFile &file, const std::vector<int> &keyed)
{
    std::string columns;
    for (int no : keyed)
        columns += keyColumn(file.fields[static_cast<size_t>(no)].name) + ", ";
    const std::string table = file.sqlTable();
    Transaction snapshot(db, Transaction::Kind::Read);
    std::int64_t low = 0, high = 0;
    {
        auto range = db.prepare("SELECT min(rowid), max(rowid) FROM " + table);
        if (range.step()) {
            low = range.columnInt(0);
            high = range.columnInt(1);
        }
    }
    // Runs of neighbouring numbers spread evenly from the lowest to the highest: neighbours
    // share a page of the file, and a record's number says nothing of where it sorts. A number
    // without a record (one deleted) is left out, which favours no part of the order.
    const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    const auto step = static_cast<std::int64_t>(std::max<std::uint64_t>(
        kSampledRun, span / static_cast<std::uint64_t>(kSampledRecords / kSampledRun)));
    auto stmt = db.prepare("WITH RECURSIVE picked(n) AS (SELECT ?1 UNION ALL SELECT n + ?2 FROM "
                           "picked WHERE n <= ?3 - ?2) SELECT "
        + columns + "record.rowid FROM picked JOIN " + table
        + " AS record ON record.rowid BETWEEN n AND n + ?4 - 1");
    stmt.bind(1, low + (step - kSampledRun) / 2).bind(2, step).bind(3, high).bind(4, kSampledRun);
    std::vector<SampleRow> rows;
    while (stmt.step()) {
        SampleRow row; // a key that another program left out is empty
        for (size_t i = 0; i < keyed.size(); ++i)
            row.keys.emplace_back(stmt.columnBytesUntilNextStep(static_cast<int>(i)));
        row.id = stmt.columnInt(static_cast<int>(keyed.size()));
        rows.push_back(std::move(row));
    }
    snapshot.commit();
    return rows;
}

void Table::Impl::startSample()
{
    if (sampled || sampleRead || !reader)
        return;
    sampleRead = std::make_shared<SampleRead>();
    reader->runFirst(
        [read = sampleRead, copy = DataFile(file), keyed = keyedFields()](Connection *own) {
            std::vector<SampleRow> rows;
            try {
                if (own)
                    rows = readSampleRows(*own, copy, keyed);
            } catch (const DatabaseError &) {
                // The places stay estimated by the keys' values.
            }
            std::lock_guard lock(read->mutex);
            read->rows = std::move(rows);
            read->done = true;
        });
}

bool Table::Impl::takeSample()
{
    if (sampled)
        return true;
    if (!sampleRead)
        return false;
    std::vector<SampleRow> rows;
    {
        std::lock_guard lock(sampleRead->mutex);
        if (!sampleRead->done)
            return false;
        rows = std::move(sampleRead->rows);
    }
    sampleRead.reset();
    const std::vector<int> keyed = keyedFields();
    for (const IndexInfo &info : file.indexes) {
        if (info.primary)
            continue;
        std::vector<std::pair<Key, std::int64_t>> &sample = samples[info.name];
        for (const SampleRow &row : rows) {
            Key key;
            for (int no : info.fields)
                key.push_back(row.keys[static_cast<size_t>(
                    std::find(keyed.begin(), keyed.end(), no) - keyed.begin())]);
            sample.emplace_back(std::move(key), row.id);
        }
        std::sort(sample.begin(), sample.end());
    }
    sampled = true;
    return true;
}

namespace {

// The first bytes of a sort key as a number from 0 to 1, in the keys' order.
double keyValue(std::string_view key)
{
    double value = 0, unit = 1;
    for (size_t i = 0; i < std::min<size_t>(key.size(), 6); ++i) {
        unit /= 256;
        value += unit * static_cast<unsigned char>(key[i]);
    }
    return value;
}

} // namespace

double Table::Impl::shareBefore(const IndexInfo &info, const Key &wanted, std::int64_t id,
    const std::vector<std::unique_ptr<Field>> &fields)
{
    if (takeSample()) {
        const std::vector<std::pair<Key, std::int64_t>> &sample = samples[info.name];
        if (sample.empty())
            return 0.0;
        const auto at = std::lower_bound(sample.begin(), sample.end(), std::make_pair(wanted, id));
        return static_cast<double>(at - sample.begin()) / static_cast<double>(sample.size());
    }
    // Until the sample is in: where the key's value lies between the first and the last key of
    // the index, as if the keys were spread evenly.
    const std::string key = keyColumn(fields[static_cast<size_t>(info.fields[0])]->fieldName());
    auto end = [&](const char *direction) {
        auto stmt = db.prepare("SELECT " + key + " FROM " + sqlTable + " WHERE " + key
            + " IS NOT NULL ORDER BY " + key + direction + " LIMIT 1");
        return stmt.step() ? keyValue(stmt.columnBytesUntilNextStep(0)) : 0.0;
    };
    const double first = end(""), last = end(" DESC");
    if (last <= first || wanted.empty())
        return 0.0;
    return std::clamp((keyValue(wanted[0]) - first) / (last - first), 0.0, 1.0);
}

void Table::Impl::noteOwnCommit(std::int64_t id)
{
    ++clock.commits;
    if (reader && !reader->holdsNothing())
        changes.push_back({ clock.commits, id });
    else
        changes.clear();
}

// Makes the named index's order the selected one, whole (empty name: the primary order).
void Table::selectOrder(const std::string &indexName)
{
    Impl &impl = *m_impl;
    const IndexInfo *info = indexName.empty() ? nullptr : &impl.requireIndex(m_name, indexName);
    // Every order holds every record: the one in use (or the file's count) tells the size
    // without counting them, which would cost a tenth of the reading at a million records.
    RecordOrder order = impl.takeOrder(info, static_cast<size_t>(storedRows()) + 16, m_fields);
    Statement readKeys;
    if (info && !info->primary)
        readKeys = impl.keysOf(*info, m_fields);

    // Keep every whole order left (at most one per index, 4 bytes a record each, see RecordOrder),
    // so that going between the three search edits reads each order from the file only once. The
    // first rows of an order not read yet are dropped: the background read brings the rest.
    if (m_orderComplete)
        impl.orderCache[impl.index ? impl.index->name : std::string()] = std::move(m_order);
    m_order = std::move(order);
    m_orderComplete = true;
    m_orderStart = 0;
    impl.index = info;
    impl.readKeys = std::move(readKeys);
}

bool Table::orderArriving(const IndexInfo *info) const
{
    const Impl &impl = *m_impl;
    return info && !info->primary && impl.reader && !impl.orderCache.count(info->name)
        && impl.reader->pending(info->name);
}

// The index's order stays what the background brings; only the rows around the record are read
// now (an index seek, where reading the whole order would wait for the background or take as
// long). The first rows of an order still being read are dropped, as in selectOrder.
void Table::seekWindow(const IndexInfo &info, const Key &wanted, std::int64_t id)
{
    Impl &impl = *m_impl;
    const int records = storedRows();
    const int before = m_rowsReadAtOpen / 2;
    Impl::Window window
        = impl.seekRows(info, wanted, id, before, m_rowsReadAtOpen - before, records, m_fields);
    Statement readKeys
        = impl.index == &info ? std::move(impl.readKeys) : impl.keysOf(info, m_fields);
    if (m_orderComplete)
        impl.orderCache[impl.index ? impl.index->name : std::string()] = std::move(m_order);
    m_order = std::move(window.rows);
    m_orderComplete = false;
    m_orderStart = window.start;
    m_rows = std::max(records, window.start + static_cast<int>(m_order.size()));
    m_row = window.current;
    impl.index = &info;
    impl.readKeys = std::move(readKeys);
    impl.reader->prefer(info.name);
}

void Table::takeReadOrder()
{
    if (!active() || m_orderComplete || m_state != TableState::Browse || !m_impl->reader)
        return;
    if (m_impl->reader->hasRead(m_impl->index ? m_impl->index->name : std::string()))
        completeOrder(true);
}

// Opening reads only the first rows of the selected order, through its index: enough for the
// first screen; the scroll bar comes from the file's record counter (m_rows).
void Table::readFirstRows()
{
    Impl &impl = *m_impl;
    const IndexInfo *info = m_indexName.empty() ? nullptr : &impl.requireIndex(m_name, m_indexName);
    RecordOrder first;
    first.reserve(static_cast<size_t>(m_rowsReadAtOpen));
    {
        auto stmt = impl.db.prepare(impl.orderQuery(info, m_fields).keyed + " LIMIT ?");
        stmt.bind(1, static_cast<std::int64_t>(m_rowsReadAtOpen));
        while (stmt.step())
            first.push_back(stmt.columnInt(0));
    }
    Statement readKeys;
    if (info && !info->primary)
        readKeys = impl.keysOf(*info, m_fields);
    // Fewer rows than asked for: that is the whole order (records without a key aside, which
    // opening has just given keys).
    m_orderComplete = static_cast<int>(first.size()) < m_rowsReadAtOpen;
    m_rows = static_cast<int>(std::clamp<std::int64_t>(impl.database.recordsAtOpen(),
        static_cast<std::int64_t>(first.size()), std::numeric_limits<int>::max() - 1));
    m_order = std::move(first);
    m_orderStart = 0;
    impl.index = info;
    impl.readKeys = std::move(readKeys);
}

// Makes the selected order whole, waiting for the background read if it is under way. The
// current record stays current. announce false: the observers are told at the next operation
// (the caller is painting).
void Table::completeOrder(bool announce)
{
    if (m_orderComplete)
        return;
    Impl &impl = *m_impl;
    const bool rowInOrder = rowRead(m_row);
    const std::int64_t current = rowInOrder ? idAt(m_row) : -1;
    const int start = m_orderStart;
    RecordOrder whole = impl.takeOrder(impl.index, static_cast<size_t>(m_rows) + 16, m_fields);
    // The rows read may lie elsewhere: their place was estimated, or another program changed
    // the file since they were read.
    const bool samePlace = whole.holdsAt(static_cast<size_t>(start), m_order);
    const bool changed = !samePlace || static_cast<int>(whole.size()) != m_rows;
    m_order = std::move(whole);
    m_orderComplete = true;
    m_orderStart = 0;
    int shift = 0;
    if (!samePlace && rowInOrder) {
        const int row = rowOf(current);
        if (row >= 0 && start > 0)
            shift = row - m_row;
        m_row = row >= 0 ? row : std::min(m_row, static_cast<int>(m_order.size()) - 1);
    }
    if (changed) {
        m_unannounced = true;
        if (announce) {
            if (shift != 0)
                notifyShifted(shift);
            announceOrder();
        }
    }
}

// Tells the observers of an order that turned out to differ from what they were shown.
void Table::announceOrder()
{
    if (!m_unannounced)
        return;
    m_unannounced = false;
    if (m_state == TableState::Browse)
        loadCurrent();
    notifyDataSet();
}

void Table::readOrdersAhead(const std::vector<std::string> &indexNames)
{
    checkActive();
    Impl &impl = *m_impl;
    for (const std::string &name : indexNames) {
        const IndexInfo *info = &impl.requireIndex(m_name, name);
        if (std::find(impl.readAhead.begin(), impl.readAhead.end(), info) == impl.readAhead.end())
            impl.readAhead.push_back(info);
    }
    if (!impl.reader)
        impl.reader = std::make_unique<OrderReader>(dataFile(), impl.clock, m_readHooks);
    queueReadAhead();
}

bool Table::readingAhead() const
{
    return m_impl && m_impl->reader && m_impl->reader->reading();
}

// The selected order first, if it is not whole yet, then every order asked for and not kept.
void Table::queueReadAhead()
{
    Impl &impl = *m_impl;
    if (!impl.reader)
        return;
    impl.startSample();
    auto job = [&](const IndexInfo *info) {
        OrderQuery query = impl.orderQuery(info, m_fields);
        return OrderReader::Job { info ? info->name : std::string(), std::move(query.keyed),
            std::move(query.unkeyed), static_cast<size_t>(storedRows()) };
    };
    if (!m_orderComplete)
        impl.reader->add(job(impl.index));
    for (const IndexInfo *info : impl.readAhead)
        if (info != impl.index && !impl.orderCache.count(info->name))
            impl.reader->add(job(info));
}

// A background read's snapshot lies wholly before or after the commit, and the count it reads
// says which. The record is noted even when COMMIT fails: it may have reached the file all the
// same, and the order it is placed in is taken from what the file holds.
void Table::commitChange(Transaction &transaction, std::int64_t id)
{
    Impl &impl = *m_impl;
    std::lock_guard lock(impl.clock.mutex);
    try {
        transaction.commit();
    } catch (...) {
        impl.noteOwnCommit(id);
        throw;
    }
    impl.noteOwnCommit(id);
}

namespace {

// One posted record placed in one order after the other, with what was done to each, so that
// undo() puts every order back as it was.
class PostPlacing
{
public:
    PostPlacing(std::int64_t id, bool inserted, const std::vector<int> &written, const Key &keys,
        size_t orders)
        : m_id(id), m_inserted(inserted), m_written(written), m_keys(keys)
    {
        m_steps.reserve(orders);
    }

    // The record's row in the order (npos: it stays where it is); knownRow: where it stood,
    // when known.
    size_t place(RecordOrder &order, const IndexInfo *info, Statement &readKeys, size_t knownRow)
    {
        const bool byNumber = !info || info->primary;
        if (!m_inserted
            && (byNumber || std::none_of(info->fields.begin(), info->fields.end(), [this](int no) {
                   return isWritten(no);
               })))
            return RecordOrder::npos;
        m_steps.push_back({ &order });
        Step &step = m_steps.back();
        if (!m_inserted) {
            step.erasedAt
                = knownRow < order.size() && order[knownRow] == m_id ? knownRow : order.find(m_id);
            if (step.erasedAt != RecordOrder::npos)
                order.erase(step.erasedAt);
        }
        const size_t at = byNumber
            ? order.lowerBound(m_id)
            : keyedLowerBound(order, wantedFor(*info, readKeys), m_id, readKeys);
        order.insert(at, m_id);
        step.insertedAt = at;
        return at;
    }

    // Erasing needs no memory, and putting back what was erased fits the room it left.
    void undo()
    {
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            if (it->insertedAt != RecordOrder::npos)
                it->order->erase(it->insertedAt);
            if (it->erasedAt != RecordOrder::npos)
                it->order->insert(it->erasedAt, m_id);
        }
    }

private:
    struct Step
    {
        RecordOrder *order;
        std::size_t erasedAt = RecordOrder::npos;
        std::size_t insertedAt = RecordOrder::npos;
    };

    bool isWritten(int no) const
    {
        return std::find(m_written.begin(), m_written.end(), no) != m_written.end();
    }

    // The record's keys for an index: those just written, the others as stored.
    Key wantedFor(const IndexInfo &info, Statement &readKeys) const
    {
        Key wanted;
        bool stored = false;
        for (size_t i = 0; i < info.fields.size(); ++i) {
            const int no = info.fields[i];
            if (isWritten(no)) {
                wanted.push_back(m_keys[static_cast<size_t>(no)]);
                continue;
            }
            if (!stored) {
                readKeys.bind(1, m_id);
                stored = readKeys.step();
            }
            wanted.push_back(stored
                    ? std::string(readKeys.columnBytesUntilNextStep(static_cast<int>(i)))
                    : std::string());
        }
        readKeys.reset();
        return wanted;
    }

    const std::int64_t m_id;
    const bool m_inserted;
    const std::vector<int> &m_written;
    const Key &m_keys;
    std::vector<Step> m_steps;
};

} // namespace

// Puts a record that a post stored at its place in every order kept: the one in use and those
// left from earlier switches. An order over fields that the post did not write keeps the record
// where it was, without reading anything. Each order is changed in place (a copy would cost a
// fresh allocation of the whole order at every post); when a read fails, the orders already
// changed are put back, so a failed read leaves all of them as they were. Returns the record's
// row in the order in use, or npos when that is not known without looking for it.
std::size_t Table::placeRecord(std::int64_t id, bool inserted, const std::vector<int> &written,
    const Key &keys, const std::vector<size_t> &keptRows)
{
    Impl &impl = *m_impl;
    PostPlacing placing(id, inserted, written, keys, 1 + impl.orderCache.size());
    size_t row = RecordOrder::npos;
    try {
        // The probes of all orders in one read transaction (see gotoNearest).
        Transaction probes(impl.db, Transaction::Kind::Read);
        const size_t currentRow = m_row >= 0 ? static_cast<size_t>(m_row) : RecordOrder::npos;
        row = placing.place(m_order, impl.index, impl.readKeys, currentRow);
        if (row == RecordOrder::npos && m_row >= 0 && static_cast<size_t>(m_row) < m_order.size()
            && m_order[static_cast<size_t>(m_row)] == id)
            row = static_cast<size_t>(m_row);
        size_t kept = 0;
        for (auto &[name, order] : impl.orderCache) {
            const IndexInfo *info = name.empty() ? nullptr : impl.file.findIndex(name);
            Statement none;
            placing.place(order, info,
                info && !info->primary ? impl.keysReader(*info, m_fields) : none,
                kept < keptRows.size() ? keptRows[kept] : RecordOrder::npos);
            ++kept;
        }
        probes.commit();
    } catch (...) {
        placing.undo();
        throw;
    }
    return row;
}

} // namespace store
