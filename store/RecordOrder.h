#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace store {

// Record numbers in the order of an index, as the table keeps them: four bytes a record while
// every number lies in 0 to 2^32 - 1 (the numbers SQLite gives a table's records, unless another
// program stores larger or negative ones), eight bytes a record from the first number that does
// not: that one widens the whole order, so that no number is ever cut short.
class RecordOrder
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t size() const { return m_wide ? m_wideIds.size() : m_narrow.size(); }
    bool empty() const { return size() == 0; }
    std::int64_t operator[](std::size_t row) const
    {
        return m_wide ? m_wideIds[row] : static_cast<std::int64_t>(m_narrow[row]);
    }

    void reserve(std::size_t records);
    void push_back(std::int64_t id)
    {
        if (!m_wide && !fits(id))
            widen();
        if (m_wide)
            m_wideIds.push_back(id);
        else
            m_narrow.push_back(static_cast<std::uint32_t>(id));
    }
    void insert(std::size_t row, std::int64_t id);
    void erase(std::size_t row);
    // Takes out every entry of that number.
    void eraseNumber(std::int64_t id);
    // Takes out every entry whose number gone(number) calls gone.
    template<class Gone> void eraseIf(Gone &&gone);
    // Empties the order and gives its memory back.
    void release() { *this = RecordOrder(); }

    // The first row holding that number, npos when none does.
    std::size_t find(std::int64_t id) const;
    // In an order by number (ascending): the first row whose number is id or above.
    std::size_t lowerBound(std::int64_t id) const;
    // Whether every row of rows stands in this order from row on, in the same order.
    bool holdsAt(std::size_t row, const RecordOrder &rows) const;
    // Calls f(number) for every row, in order.
    template<class F> void forEach(F &&f) const;

private:
    static bool fits(std::int64_t id)
    {
        return id >= 0
            && id <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    }
    void widen();

    bool m_wide = false;
    std::vector<std::uint32_t> m_narrow;
    std::vector<std::int64_t> m_wideIds;
};

template<class Gone> void RecordOrder::eraseIf(Gone &&gone)
{
    if (m_wide)
        m_wideIds.erase(std::remove_if(m_wideIds.begin(), m_wideIds.end(), gone), m_wideIds.end());
    else
        m_narrow.erase(std::remove_if(m_narrow.begin(), m_narrow.end(),
                           [&](std::uint32_t id) { return gone(static_cast<std::int64_t>(id)); }),
            m_narrow.end());
}

template<class F> void RecordOrder::forEach(F &&f) const
{
    if (m_wide)
        for (std::int64_t id : m_wideIds)
            f(id);
    else
        for (std::uint32_t id : m_narrow)
            f(static_cast<std::int64_t>(id));
}

} // namespace store
