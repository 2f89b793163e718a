/*
 * Maps record numbers to places: the constructor keeps a plain array when the numbers span less
 * than four times the expected count plus 1024, otherwise set() appends pairs, finish() sorts them
 * once, and look-ups binary-search that list.
 */
#include "table/RecordPlaces.h"

#include <algorithm>

namespace store {

RecordPlaces::RecordPlaces(std::int64_t lowest, std::int64_t highest, std::size_t expected)
    : m_lowest(lowest)
{
    if (highest < lowest)
        return;
    // Unsigned: the numbers may lie anywhere in 64 bits.
    const std::uint64_t spread = offset(highest);
    // Example: lowest 1, highest 5000, expected 1000 gives spread 4999, below 5024, so the array
    // has 5000 slots.
    m_dense = spread < 4 * static_cast<std::uint64_t>(expected) + 1024;
    if (m_dense)
        m_places.assign(static_cast<size_t>(spread) + 1, kNone);
}

void RecordPlaces::set(std::int64_t number, std::uint32_t place)
{
    if (m_dense)
        m_places[static_cast<size_t>(offset(number))] = place;
    else
        m_sparse.emplace_back(number, place);
}

void RecordPlaces::finish()
{
    // sparsePlace() finds numbers only in a sorted list; in the dense case the list is empty.
    std::sort(m_sparse.begin(), m_sparse.end());
}

std::uint32_t RecordPlaces::sparsePlace(std::int64_t number) const
{
    // Pairing the number with place 0 lands on that number's first pair, if it has one.
    const auto it = std::lower_bound(
        m_sparse.begin(), m_sparse.end(), std::pair<std::int64_t, std::uint32_t>(number, 0));
    return it != m_sparse.end() && it->first == number ? it->second : kNone;
}

} // namespace store
