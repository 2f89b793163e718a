#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace store {

// Record numbers in the order of an index, as the table keeps them: four bytes a record while
// every number lies in 0 to 2^32 - 1 (the numbers SQLite gives a table's records, unless another
// program stores larger or negative ones), eight bytes a record from the first number that does
// not: that one widens the whole order, so that no number is ever cut short.
//
// The numbers lie in blocks: as read, each holds the block size (its memory exactly that); a
// block that inserts grow to twice that is split in two, one that erases shrink to a quarter
// is merged with a neighbour when the two fit. Inserting or erasing a record moves the numbers
// of one block and the starts of the blocks behind it, not the rest of the order (which is
// 40 MB at 10,000,000 records); a row is found by a binary search over the blocks' starts.
//
// Each block may keep the sort keys of a record as a search read them (its fence), so that the
// next searches find the block without reading the file and read keys within one block only
// (lowerBoundBy). A fence is a bound, not a copy: no record of the blocks before sorts after it,
// and none of its own block sorts before it. Erasing keeps that true; inserting at the start of
// a block forgets the block's fence, which the next search reads again.
class RecordOrder
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Records a block holds as read: 8 KB of narrow numbers. Searches read the keys of about
    // log2 of it (11 to 12) records, whatever the size of the order.
    static constexpr std::size_t kBlockRecords = 2048;

    // The sort keys of a record, with its number, as a search compares them.
    struct Fence
    {
        std::vector<std::string> keys;
        std::int64_t id = 0;
    };

    // blockRecords: the block size (at least 4); tests take small ones to reach the edges.
    explicit RecordOrder(std::size_t blockRecords = kBlockRecords)
        : m_blockRecords(std::max<std::size_t>(blockRecords, 4))
    { }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::int64_t operator[](std::size_t row) const
    {
        const std::size_t b = blockOf(row);
        return at(m_blocks[b], row - m_starts[b]);
    }

    void reserve(std::size_t records);
    void push_back(std::int64_t id)
    {
        if (!m_wide && !fits(id))
            widen();
        if (m_blocks.empty() || count(m_blocks.back()) >= m_blockRecords)
            addBlock();
        Block &last = m_blocks.back();
        if (m_wide)
            last.wide.push_back(id);
        else
            last.narrow.push_back(static_cast<std::uint32_t>(id));
        ++m_size;
    }
    void insert(std::size_t row, std::int64_t id);
    void erase(std::size_t row);
    // Takes out every entry of that number.
    void eraseNumber(std::int64_t id);
    // Takes out every entry whose number gone(number) calls gone.
    template<class Gone> void eraseIf(Gone &&gone);
    // Empties the order and gives its memory back.
    void release() { *this = RecordOrder(m_blockRecords); }

    // The first row holding that number, npos when none does.
    std::size_t find(std::int64_t id) const;
    // In an order by number (ascending): the first row whose number is id or above.
    std::size_t lowerBound(std::int64_t id) const;
    // In an order by sort keys: the first row whose record does not sort before the one the
    // probe looks for. The probe answers
    //   bool before(std::int64_t number)   whether that record sorts before (reads its keys;
    //                                      false when the record is gone),
    //   bool read(std::int64_t number, Fence &keys)   reads its keys (false when it is gone),
    //   bool before(const Fence &keys)     whether keys read earlier sort before.
    // The blocks' fences stand in for the first probes; those missing are read and kept.
    template<class Probe> std::size_t lowerBoundBy(Probe &probe);
    // Whether every row of rows stands in this order from row on, in the same order.
    bool holdsAt(std::size_t row, const RecordOrder &rows) const;
    // Calls f(number) for every row, in order.
    template<class F> void forEach(F &&f) const;

    // The blocks as they stand, for the tests of their edges.
    std::size_t blockCount() const { return m_blocks.size(); }
    std::size_t blockSize(std::size_t block) const { return count(m_blocks[block]); }

private:
    struct Block
    {
        std::vector<std::uint32_t> narrow;
        std::vector<std::int64_t> wide;
        bool fenced = false;
        Fence fence;
    };

    static bool fits(std::int64_t id)
    {
        return id >= 0
            && id <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    }
    std::size_t count(const Block &block) const
    {
        return m_wide ? block.wide.size() : block.narrow.size();
    }
    std::int64_t at(const Block &block, std::size_t i) const
    {
        return m_wide ? block.wide[i] : static_cast<std::int64_t>(block.narrow[i]);
    }
    // The block holding row (row < size()).
    std::size_t blockOf(std::size_t row) const
    {
        return static_cast<std::size_t>(
                   std::upper_bound(m_starts.begin(), m_starts.end(), row) - m_starts.begin())
            - 1;
    }
    void widen();
    void addBlock();
    void split(std::size_t block);
    void mergeAround(std::size_t block);
    // Sets the starts of the blocks from block on.
    void restart(std::size_t block);

    std::size_t m_blockRecords;
    bool m_wide = false;
    std::size_t m_size = 0;
    std::vector<Block> m_blocks;
    std::vector<std::size_t> m_starts; // the row each block starts at
};

template<class Gone> void RecordOrder::eraseIf(Gone &&gone)
{
    for (Block &block : m_blocks) {
        if (m_wide)
            block.wide.erase(
                std::remove_if(block.wide.begin(), block.wide.end(), gone), block.wide.end());
        else
            block.narrow.erase(
                std::remove_if(block.narrow.begin(), block.narrow.end(),
                    [&](std::uint32_t id) { return gone(static_cast<std::int64_t>(id)); }),
                block.narrow.end());
    }
    m_blocks.erase(std::remove_if(m_blocks.begin(), m_blocks.end(),
                       [&](const Block &block) { return count(block) == 0; }),
        m_blocks.end());
    m_starts.resize(m_blocks.size());
    restart(0);
}

template<class F> void RecordOrder::forEach(F &&f) const
{
    for (const Block &block : m_blocks) {
        if (m_wide)
            for (std::int64_t id : block.wide)
                f(id);
        else
            for (std::uint32_t id : block.narrow)
                f(static_cast<std::int64_t>(id));
    }
}

template<class Probe> std::size_t RecordOrder::lowerBoundBy(Probe &probe)
{
    if (m_blocks.empty())
        return 0;
    // The last block whose fence sorts before the record looked for (the first block when
    // none does): the record's place lies in it or right behind it. The first block needs no
    // fence.
    std::size_t lo = 1, hi = m_blocks.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        Block &block = m_blocks[mid];
        if (!block.fenced) {
            const std::int64_t first = at(block, 0);
            block.fence.keys.clear();
            block.fenced = probe.read(first, block.fence);
            block.fence.id = first;
        }
        // A record that is gone sorts after, as in the probes within a block.
        if (block.fenced && probe.before(static_cast<const Fence &>(block.fence)))
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t b = lo - 1;
    const Block &block = m_blocks[b];
    std::size_t first = 0, last = count(block);
    while (first < last) {
        const std::size_t mid = first + (last - first) / 2;
        if (probe.before(at(block, mid)))
            first = mid + 1;
        else
            last = mid;
    }
    return m_starts[b] + first;
}

} // namespace store
