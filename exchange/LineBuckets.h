#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// Lines that are made in one order and written in another, numbered by the place each takes in
// the written order, in bounded memory. They are gathered into buckets of neighbouring places;
// a bucket's lines wait in a small buffer and, once it is full, in a scratch file (only when
// there is more than one bucket), and at the end each bucket is read back on its own, its lines
// put in order and handed on. Memory: a small buffer per bucket and one bucket's lines.
class LineBuckets
{
public:
    // lines: how many places there are. scratchDirectory: where the scratch file may go (one
    // without a name, gone when this is); "" for the system's temporary folder.
    LineBuckets(std::size_t lines, std::string scratchDirectory);
    ~LineBuckets();
    LineBuckets(const LineBuckets &) = delete;
    LineBuckets &operator=(const LineBuckets &) = delete;

    // A place for the line of place `place`, with room for size bytes; keep() ends the line
    // written there. Every place gets one line.
    char *room(std::size_t place, std::size_t size);
    void keep(char *end);

    // Calls out(line) for every line in the order of their places, each valid during the call.
    template<class Out> void drain(Out &&out);

private:
    static constexpr std::size_t kLinesPerBucket = std::size_t { 1 } << 16;
    // What a bucket keeps in memory before it goes to the scratch file.
    static constexpr std::size_t kBufferSize = std::size_t { 64 } << 10;
    // A bucket that holds more than this (very long lines) is read back in parts.
    static constexpr std::size_t kGatherLimit = std::size_t { 16 } << 20;
    // Before each line in a buffer: its place in the bucket and its size.
    static constexpr std::size_t kEntryHead = 2 * sizeof(std::uint32_t);

    struct Segment
    {
        std::uint64_t offset;
        std::size_t size;
    };
    struct Bucket
    {
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t bytes = 0; // written to the scratch file
        std::vector<Segment> segments;
    };
    struct Slot
    {
        std::uint32_t offset;
        std::uint32_t size;
    };

    void spill(Bucket &bucket);
    // Puts the lines of bucket b with places from first up to (not with) end in order into
    // m_gathered and m_slots.
    void gather(std::size_t b, std::size_t first, std::size_t end);
    void readScratch(std::uint64_t offset, char *to, std::size_t size);
    [[noreturn]] void fail(int error) const;

    std::size_t m_lines;
    std::string m_scratchDirectory;
    bool m_spilling;
    std::vector<Bucket> m_buckets;
    Bucket *m_open = nullptr; // the bucket of the line being written
    char *m_lineStart = nullptr;
    int m_scratch = -1;
    std::uint64_t m_scratchEnd = 0;
    std::unique_ptr<char[]> m_gathered;
    std::size_t m_gatheredCapacity = 0;
    std::vector<Slot> m_slots;
};

template<class Out> void LineBuckets::drain(Out &&out)
{
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        Bucket &bucket = m_buckets[b];
        const std::size_t places = std::min(kLinesPerBucket, m_lines - b * kLinesPerBucket);
        const std::size_t bytes = bucket.bytes + bucket.used;
        const std::size_t parts = (bytes + kGatherLimit - 1) / kGatherLimit + (bytes == 0);
        const std::size_t perPart = (places + parts - 1) / parts;
        for (std::size_t first = 0; first < places; first += perPart) {
            const std::size_t end = std::min(places, first + perPart);
            gather(b, first, end);
            for (std::size_t p = first; p < end; ++p) {
                const Slot slot = m_slots[p - first];
                if (slot.offset != UINT32_MAX)
                    out(std::string_view(m_gathered.get() + slot.offset, slot.size));
            }
        }
        bucket = Bucket();
    }
}

} // namespace exchange
