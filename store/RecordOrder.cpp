/*
 * Implements RecordOrder's out-of-line operations, each working on the narrow or wide vector per
 * m_wide. Adding a number that does not fit first widens the whole order, while lookups treat such
 * numbers as absent from a narrow order.
 */
#include "store/RecordOrder.h"

namespace store {

void RecordOrder::reserve(std::size_t records)
{
    if (m_wide)
        m_wideIds.reserve(records);
    else
        m_narrow.reserve(records);
}

void RecordOrder::widen()
{
    std::vector<std::int64_t> wide;
    // Keeps at least the old capacity and room for the number that triggered the widening, so that
    // push or insert does not regrow at once.
    wide.reserve(std::max(m_narrow.capacity(), m_narrow.size() + 1));
    wide.assign(m_narrow.begin(), m_narrow.end());
    m_wideIds = std::move(wide);
    // Assigning a fresh vector gives the narrow memory back, which clear would not.
    m_narrow = std::vector<std::uint32_t>();
    m_wide = true;
}

void RecordOrder::insert(std::size_t row, std::int64_t id)
{
    // Widening comes first so the new number is stored whole, not cut to 32 bits.
    if (!m_wide && !fits(id))
        widen();
    if (m_wide)
        m_wideIds.insert(m_wideIds.begin() + static_cast<std::ptrdiff_t>(row), id);
    else
        m_narrow.insert(
            m_narrow.begin() + static_cast<std::ptrdiff_t>(row), static_cast<std::uint32_t>(id));
}

void RecordOrder::erase(std::size_t row)
{
    if (m_wide)
        m_wideIds.erase(m_wideIds.begin() + static_cast<std::ptrdiff_t>(row));
    else
        m_narrow.erase(m_narrow.begin() + static_cast<std::ptrdiff_t>(row));
}

void RecordOrder::eraseNumber(std::int64_t id)
{
    if (!m_wide && !fits(id))
        return; // not among the numbers of a narrow order
    eraseIf([id](std::int64_t number) { return number == id; });
}

std::size_t RecordOrder::find(std::int64_t id) const
{
    if (m_wide) {
        const auto it = std::find(m_wideIds.begin(), m_wideIds.end(), id);
        return it == m_wideIds.end() ? npos : static_cast<std::size_t>(it - m_wideIds.begin());
    }
    if (!fits(id))
        return npos;
    const auto it = std::find(m_narrow.begin(), m_narrow.end(), static_cast<std::uint32_t>(id));
    return it == m_narrow.end() ? npos : static_cast<std::size_t>(it - m_narrow.begin());
}

std::size_t RecordOrder::lowerBound(std::int64_t id) const
{
    if (m_wide)
        return static_cast<std::size_t>(
            std::lower_bound(m_wideIds.begin(), m_wideIds.end(), id) - m_wideIds.begin());
    // A negative number sorts before every narrow entry and one above 2^32 - 1 after all: -1 gives
    // 0, 2^32 gives size().
    if (id < 0)
        return 0;
    if (!fits(id))
        return m_narrow.size();
    return static_cast<std::size_t>(
        std::lower_bound(m_narrow.begin(), m_narrow.end(), static_cast<std::uint32_t>(id))
        - m_narrow.begin());
}

bool RecordOrder::holdsAt(std::size_t row, const RecordOrder &rows) const
{
    // Checked without adding row and rows.size(), which could overflow: size 5, row 3, rows of 3
    // fails since 3 > 2.
    if (row > size() || rows.size() > size() - row)
        return false;
    if (m_wide == rows.m_wide)
        return m_wide ? std::equal(rows.m_wideIds.begin(), rows.m_wideIds.end(),
                   m_wideIds.begin() + static_cast<std::ptrdiff_t>(row))
                      : std::equal(rows.m_narrow.begin(), rows.m_narrow.end(),
                          m_narrow.begin() + static_cast<std::ptrdiff_t>(row));
    // Orders of different widths are compared number by number through operator[], which widens
    // narrow entries.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != (*this)[row + i])
            return false;
    return true;
}

} // namespace store
