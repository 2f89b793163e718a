#include "store/TableImpl.h"

#include "base/Utf8.h"
#include "store/Errors.h"
#include "store/Messages.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace store {

using base::sameName;

std::string quoted(const std::string &identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::string keyColumn(const std::string &fieldName)
{
    return quoted(fieldName + "#key");
}

std::vector<std::string> splitFields(const std::string &list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The first row of the order whose record sorts at or after (wanted, id) in the index whose
// keys readKeys reads: a binary search in which each probe reads one record's keys by its id.
size_t Table::Impl::lowerBound(const std::vector<std::int64_t> &order, const Key &wanted,
                               std::int64_t id, Statement &readKeys)
{
    size_t lo = 0, hi = order.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        readKeys.bind(1, order[mid]);
        bool less = false;
        if (readKeys.step()) {
            int cmp = 0;
            for (size_t i = 0; i < wanted.size() && cmp == 0; ++i)
                cmp = readKeys.columnBytesUntilNextStep(static_cast<int>(i)).compare(wanted[i]);
            less = cmp < 0 || (cmp == 0 && order[mid] < id);
        }
        readKeys.reset();
        if (less)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Reads the sort keys of one record for an index on text fields.
Statement Table::Impl::keysOf(const IndexInfo &info,
                              const std::vector<std::unique_ptr<Field>> &fields)
{
    std::string keys;
    for (int no : info.fields)
        keys += (keys.empty() ? "" : ", ") + keyColumn(fields[static_cast<size_t>(no)]->fieldName());
    return db.prepare("SELECT " + keys + " FROM " + sqlTable + " WHERE rowid = ?");
}

const IndexInfo *Table::Impl::findIndex(const std::string &name) const
{
    for (const IndexInfo &info : indexes)
        if (sameName(info.name, name))
            return &info;
    return nullptr;
}

std::vector<std::int64_t> Table::Impl::readOrder(const IndexInfo *info,
                                                 const std::vector<std::unique_ptr<Field>> &fields,
                                                 size_t expected)
{
    std::vector<std::int64_t> order;
    order.reserve(expected);
    if (!info || info->primary) {
        auto stmt = db.prepare("SELECT rowid FROM " + sqlTable + " ORDER BY rowid");
        while (stmt.step())
            order.push_back(stmt.columnInt(0));
        return order;
    }
    std::string orderBy;
    std::string keyed;
    for (int no : info->fields) {
        const std::string key = keyColumn(fields[static_cast<size_t>(no)]->fieldName());
        orderBy += key + ", ";
        keyed += (keyed.empty() ? "" : " AND ") + key + " IS NOT NULL";
    }
    {
        auto stmt = db.prepare("SELECT rowid FROM " + sqlTable + " WHERE " + keyed + " ORDER BY "
                               + orderBy + "rowid");
        while (stmt.step())
            order.push_back(stmt.columnInt(0));
    }

    // Records without a key: one look per key column, which its own index answers when the
    // table has one.
    std::vector<std::int64_t> stale;
    for (int no : info->fields) {
        auto stmt = db.prepare("SELECT rowid FROM " + sqlTable + " WHERE "
                               + keyColumn(fields[static_cast<size_t>(no)]->fieldName())
                               + " IS NULL");
        while (stmt.step())
            stale.push_back(stmt.columnInt(0));
    }
    if (stale.empty())
        return order;
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());

    // Each is placed among the records with keys (whose keys the search reads from the file);
    // then all are inserted at once, so that no probe meets a record without a key.
    std::string texts;
    for (int no : info->fields)
        texts += (texts.empty() ? "" : ", ") + quoted(fields[static_cast<size_t>(no)]->fieldName());
    auto readTexts = db.prepare("SELECT " + texts + " FROM " + sqlTable + " WHERE rowid = ?");
    Statement keysOfIndex = keysOf(*info, fields);
    std::vector<std::tuple<size_t, Key, std::int64_t>> places;
    for (std::int64_t id : stale) {
        Key wanted;
        readTexts.bind(1, id);
        if (readTexts.step())
            for (size_t i = 0; i < info->fields.size(); ++i)
                wanted.push_back(collator.sortKey(readTexts.columnText(static_cast<int>(i))));
        readTexts.reset();
        places.emplace_back(lowerBound(order, wanted, id, keysOfIndex), std::move(wanted), id);
    }
    std::sort(places.begin(), places.end());
    std::vector<std::int64_t> merged;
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

// Loads the order of the named index into m_order (empty name: the primary order).
void Table::selectOrder(const std::string &indexName)
{
    Impl &impl = *m_impl;
    const IndexInfo *info = nullptr;
    if (!indexName.empty()) {
        info = impl.findIndex(indexName);
        if (!info)
            throw DatabaseError(messages::indexNotFound(m_name, indexName));
    }

    std::vector<std::int64_t> order;
    auto cached = impl.orderCache.find(info ? info->name : std::string());
    if (cached != impl.orderCache.end()) {
        order = std::move(cached->second);
        impl.orderCache.erase(cached);
    } else {
        // Every order holds every record: the one in use tells the size without counting them,
        // which would cost a tenth of the reading at a million records.
        size_t expected = m_order.size() + 16;
        if (m_order.empty()) {
            auto count = impl.db.prepare("SELECT count(*) FROM " + impl.sqlTable);
            expected = count.step() ? static_cast<size_t>(count.columnInt(0)) : 0;
        }
        order = impl.readOrder(info, m_fields, expected);
    }
    Statement readKeys;
    if (info && !info->primary)
        readKeys = impl.keysOf(*info, m_fields);

    // Keep every order left (at most one per index, 8 bytes a record each), so that going
    // between the three search edits reads each order from the file only once.
    if (!m_order.empty() || impl.index)
        impl.orderCache[impl.index ? impl.index->name : std::string()] = std::move(m_order);
    m_order = std::move(order);
    impl.index = info;
    impl.readKeys = std::move(readKeys);
}

// Puts a record that a post stored at its place in every order kept: the one in use and those
// left from earlier switches. An order over fields that the post did not write keeps the record
// where it was, without reading anything. The new orders are built aside and take effect only
// when every one of them could be built, so a failed read leaves all of them as they were.
void Table::placeRecord(std::int64_t id, bool inserted, const std::vector<int> &written,
                        const Key &keys)
{
    Impl &impl = *m_impl;
    auto isWritten = [&](int no) {
        return std::find(written.begin(), written.end(), no) != written.end();
    };
    // The record's keys for an index: those just written, the others as stored.
    auto wantedFor = [&](const IndexInfo &info, Statement &readKeys) {
        Key wanted;
        bool stored = false;
        for (size_t i = 0; i < info.fields.size(); ++i) {
            const int no = info.fields[i];
            if (isWritten(no)) {
                wanted.push_back(keys[static_cast<size_t>(no)]);
                continue;
            }
            if (!stored) {
                readKeys.bind(1, id);
                stored = readKeys.step();
            }
            wanted.push_back(stored ? std::string(readKeys.columnBytesUntilNextStep(static_cast<int>(i)))
                                    : std::string());
        }
        readKeys.reset();
        return wanted;
    };
    auto placed = [&](const std::vector<std::int64_t> &order, const IndexInfo *info,
                      Statement &readKeys) -> std::optional<std::vector<std::int64_t>> {
        const bool byNumber = !info || info->primary;
        if (!inserted
            && (byNumber || std::none_of(info->fields.begin(), info->fields.end(), isWritten)))
            return std::nullopt; // the record stays where it is
        std::vector<std::int64_t> result = order;
        if (!inserted)
            result.erase(std::remove(result.begin(), result.end(), id), result.end());
        size_t at = 0;
        if (byNumber)
            at = static_cast<size_t>(std::lower_bound(result.begin(), result.end(), id)
                                     - result.begin());
        else
            at = Impl::lowerBound(result, wantedFor(*info, readKeys), id, readKeys);
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), id);
        return result;
    };

    std::optional<std::vector<std::int64_t>> selected = placed(m_order, impl.index, impl.readKeys);
    std::vector<std::pair<std::vector<std::int64_t> *, std::vector<std::int64_t>>> others;
    for (auto &[name, order] : impl.orderCache) {
        const IndexInfo *info = name.empty() ? nullptr : impl.findIndex(name);
        Statement readKeys;
        if (info && !info->primary)
            readKeys = impl.keysOf(*info, m_fields);
        if (auto result = placed(order, info, readKeys))
            others.emplace_back(&order, std::move(*result));
    }
    if (selected)
        m_order = std::move(*selected);
    for (auto &[order, result] : others)
        *order = std::move(result);
}

} // namespace store
