#include "store/TableImpl.h"

#include "base/Utf8.h"
#include "store/Errors.h"
#include "store/Messages.h"

#include <algorithm>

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

// Puts a stored record at its place in an order of the given index (nullptr: by number).
size_t Table::Impl::place(std::vector<std::int64_t> &order, const IndexInfo *info,
                          const Key &fieldKeys, std::int64_t id, Statement &readKeys)
{
    size_t at = 0;
    if (!info || info->primary) {
        at = static_cast<size_t>(std::lower_bound(order.begin(), order.end(), id) - order.begin());
    } else {
        Key wanted;
        for (int no : info->fields)
            wanted.push_back(fieldKeys[static_cast<size_t>(no)]);
        at = lowerBound(order, wanted, id, readKeys);
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
    return at;
}

const IndexInfo *Table::Impl::findIndex(const std::string &name) const
{
    for (const IndexInfo &info : indexes)
        if (sameName(info.name, name))
            return &info;
    return nullptr;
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
    std::string orderBy;
    if (info && !info->primary)
        for (int no : info->fields)
            orderBy += keyColumn(m_fields[no]->fieldName()) + ", ";
    orderBy += "rowid";

    std::vector<std::int64_t> order;
    auto cached = impl.orderCache.find(info ? info->name : std::string());
    if (cached != impl.orderCache.end()) {
        order = std::move(cached->second);
        impl.orderCache.erase(cached);
    } else {
        auto stmt = impl.db.prepare("SELECT rowid FROM " + impl.sqlTable + " ORDER BY " + orderBy);
        // Every order holds every record: the one in use tells the size without counting them,
        // which would cost a tenth of the reading at a million records.
        if (!m_order.empty()) {
            order.reserve(m_order.size() + 16);
        } else {
            auto count = impl.db.prepare("SELECT count(*) FROM " + impl.sqlTable);
            if (count.step())
                order.reserve(static_cast<size_t>(count.columnInt(0)));
        }
        while (stmt.step())
            order.push_back(stmt.columnInt(0));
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

} // namespace store
