#include "table/RecordOrder.h"

namespace store {

namespace {

// Makes room for one more number without doubling the block's memory: a block grown by inserts
// keeps at most an eighth of its numbers spare.
template<class T> void makeRoom(std::vector<T> &numbers)
{
    if (numbers.size() == numbers.capacity())
        numbers.reserve(numbers.size() + std::max<std::size_t>(16, numbers.size() / 8));
}

// The numbers from `from` on, in a vector of their own that holds exactly them.
template<class T> std::vector<T> cutTail(std::vector<T> &numbers, std::size_t from)
{
    std::vector<T> tail(numbers.begin() + static_cast<std::ptrdiff_t>(from), numbers.end());
    numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(from), numbers.end());
    numbers.shrink_to_fit();
    return tail;
}

} // namespace

void RecordOrder::reserve(std::size_t records)
{
    const std::size_t blocks = records / m_blockRecords + 1;
    m_blocks.reserve(blocks);
    m_starts.reserve(blocks);
}

void RecordOrder::addBlock()
{
    Block block;
    if (m_wide)
        block.wide.reserve(m_blockRecords);
    else
        block.narrow.reserve(m_blockRecords);
    m_blocks.push_back(std::move(block));
    m_starts.push_back(m_size);
}

void RecordOrder::widen()
{
    for (Block &block : m_blocks) {
        std::vector<std::int64_t> wide;
        wide.reserve(std::max(block.narrow.capacity(), block.narrow.size() + 1));
        wide.assign(block.narrow.begin(), block.narrow.end());
        block.wide = std::move(wide);
        block.narrow = std::vector<std::uint32_t>();
    }
    m_wide = true;
}

void RecordOrder::restart(std::size_t block)
{
    for (std::size_t b = block; b < m_blocks.size(); ++b)
        m_starts[b] = b == 0 ? 0 : m_starts[b - 1] + count(m_blocks[b - 1]);
    m_size = m_blocks.empty() ? 0 : m_starts.back() + count(m_blocks.back());
}

void RecordOrder::insert(std::size_t row, std::int64_t id)
{
    if (!m_wide && !fits(id))
        widen();
    if (row >= m_size) {
        push_back(id);
        if (count(m_blocks.back()) >= 2 * m_blockRecords)
            split(m_blocks.size() - 1);
        return;
    }
    const std::size_t b = blockOf(row);
    Block &block = m_blocks[b];
    const auto at = static_cast<std::ptrdiff_t>(row - m_starts[b]);
    // A new first record may sort before the fence (it may belong to the block before).
    if (at == 0)
        block.fenced = false;
    if (m_wide) {
        makeRoom(block.wide);
        block.wide.insert(block.wide.begin() + at, id);
    } else {
        makeRoom(block.narrow);
        block.narrow.insert(block.narrow.begin() + at, static_cast<std::uint32_t>(id));
    }
    ++m_size;
    for (std::size_t later = b + 1; later < m_starts.size(); ++later)
        ++m_starts[later];
    if (count(block) >= 2 * m_blockRecords)
        split(b);
}

// Halves a block; the second half has no fence until a search reads one.
void RecordOrder::split(std::size_t block)
{
    Block &full = m_blocks[block];
    const std::size_t half = count(full) / 2;
    Block tail;
    if (m_wide)
        tail.wide = cutTail(full.wide, half);
    else
        tail.narrow = cutTail(full.narrow, half);
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(block) + 1, std::move(tail));
    m_starts.insert(
        m_starts.begin() + static_cast<std::ptrdiff_t>(block) + 1, m_starts[block] + half);
}

void RecordOrder::erase(std::size_t row)
{
    const std::size_t b = blockOf(row);
    Block &block = m_blocks[b];
    const auto at = static_cast<std::ptrdiff_t>(row - m_starts[b]);
    if (m_wide)
        block.wide.erase(block.wide.begin() + at);
    else
        block.narrow.erase(block.narrow.begin() + at);
    --m_size;
    for (std::size_t later = b + 1; later < m_starts.size(); ++later)
        --m_starts[later];
    if (count(block) == 0) {
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b));
        m_starts.erase(m_starts.begin() + static_cast<std::ptrdiff_t>(b));
        if (m_blocks.empty())
            release();
        return;
    }
    if (count(block) <= m_blockRecords / 4)
        mergeAround(b);
}

// Merges a small block into the smaller of its neighbours when both fit in one block below the
// size at which it would be split again. The block in front keeps its fence: it still bounds
// every record behind it.
void RecordOrder::mergeAround(std::size_t block)
{
    const std::size_t limit = 2 * m_blockRecords;
    const std::size_t here = count(m_blocks[block]);
    const std::size_t before = block > 0 ? count(m_blocks[block - 1]) : limit;
    const std::size_t after = block + 1 < m_blocks.size() ? count(m_blocks[block + 1]) : limit;
    std::size_t front = 0;
    if (before <= after && here + before < limit)
        front = block - 1;
    else if (here + after < limit)
        front = block;
    else
        return;
    Block &into = m_blocks[front];
    Block &from = m_blocks[front + 1];
    if (m_wide)
        into.wide.insert(into.wide.end(), from.wide.begin(), from.wide.end());
    else
        into.narrow.insert(into.narrow.end(), from.narrow.begin(), from.narrow.end());
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(front) + 1);
    m_starts.erase(m_starts.begin() + static_cast<std::ptrdiff_t>(front) + 1);
}

void RecordOrder::eraseNumber(std::int64_t id)
{
    if (!m_wide && !fits(id))
        return; // not among the numbers of a narrow order
    eraseIf([id](std::int64_t number) { return number == id; });
}

std::size_t RecordOrder::find(std::int64_t id) const
{
    if (!m_wide && !fits(id))
        return npos;
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        const Block &block = m_blocks[b];
        if (m_wide) {
            const auto it = std::find(block.wide.begin(), block.wide.end(), id);
            if (it != block.wide.end())
                return m_starts[b] + static_cast<std::size_t>(it - block.wide.begin());
        } else {
            const auto it = std::find(
                block.narrow.begin(), block.narrow.end(), static_cast<std::uint32_t>(id));
            if (it != block.narrow.end())
                return m_starts[b] + static_cast<std::size_t>(it - block.narrow.begin());
        }
    }
    return npos;
}

std::size_t RecordOrder::lowerBound(std::int64_t id) const
{
    if (m_blocks.empty() || (!m_wide && id < 0))
        return 0;
    if (!m_wide && !fits(id))
        return m_size;
    // The last block whose first number lies below id (the first block when none does).
    std::size_t lo = 1, hi = m_blocks.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(m_blocks[mid], 0) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t b = lo - 1;
    const Block &block = m_blocks[b];
    const std::size_t in = m_wide
        ? static_cast<std::size_t>(
            std::lower_bound(block.wide.begin(), block.wide.end(), id) - block.wide.begin())
        : static_cast<std::size_t>(std::lower_bound(block.narrow.begin(), block.narrow.end(),
                                       static_cast<std::uint32_t>(id))
            - block.narrow.begin());
    return m_starts[b] + in;
}

bool RecordOrder::holdsAt(std::size_t row, const RecordOrder &rows) const
{
    if (row > size() || rows.size() > size() - row)
        return false;
    if (rows.empty())
        return true;
    // Walks both block by block.
    std::size_t b = blockOf(row);
    std::size_t i = row - m_starts[b];
    bool same = true;
    rows.forEach([&](std::int64_t id) {
        if (!same)
            return;
        if (i == count(m_blocks[b])) {
            ++b;
            i = 0;
        }
        same = at(m_blocks[b], i++) == id;
    });
    return same;
}

} // namespace store
