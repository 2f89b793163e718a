#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace store {

// The place of each record number in an order of records. The numbers of a table that has lost
// few records lie close together, so mostly a plain array does (4 bytes a number); numbers
// spread wider are kept as a sorted list of pairs.
class RecordPlaces
{
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    RecordPlaces() = default;
    // For numbers from lowest to highest (highest < lowest: none), about expected of them.
    RecordPlaces(std::int64_t lowest, std::int64_t highest, std::size_t expected);

    void set(std::int64_t number, std::uint32_t place);
    // Whether the numbers are kept in a plain array, where threads may set different numbers at
    // the same time.
    bool dense() const { return m_dense; }
    // Called once after the last set(), before the first look-up.
    void finish();
    // The place set for number; kNone when it has none. Inline: the export asks once a record.
    std::uint32_t operator()(std::int64_t number) const
    {
        if (m_dense) {
            const std::uint64_t at = offset(number);
            return number >= m_lowest && at < m_places.size() ? m_places[static_cast<size_t>(at)]
                                                              : kNone;
        }
        return sparsePlace(number);
    }

private:
    std::uint64_t offset(std::int64_t number) const
    {
        return static_cast<std::uint64_t>(number) - static_cast<std::uint64_t>(m_lowest);
    }
    std::uint32_t sparsePlace(std::int64_t number) const;

    std::int64_t m_lowest = 0;
    bool m_dense = true;
    std::vector<std::uint32_t> m_places;
    std::vector<std::pair<std::int64_t, std::uint32_t>> m_sparse;
};

} // namespace store
