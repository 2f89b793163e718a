#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// Lines that are made in one order and written in another, numbered by the place each takes in
// the written order, in bounded memory. They are gathered into buckets of neighbouring places;
// a bucket's lines wait in a small buffer and, once it is full (only when there is more than one
// bucket), among the full buffers kept in memory up to a budget (none unless asked), and beyond
// it in a scratch file; at the end each bucket is gathered on its own, its lines put in order and
// handed on. Memory: a small buffer per bucket, the budget and one bucket's lines.
//
// Several writers may keep lines at the same time, each from one thread: every writer has
// buffers of its own (smaller ones, so that the memory stays what one writer takes) and they
// share the scratch file. A place still gets one line, from whichever writer.
class LineBuckets
{
public:
    // lines: how many places there are. scratchDirectory: where the scratch file may go (one
    // without a name, gone when this is); "" for the system's temporary folder. writers: how
    // many threads keep lines at once, numbered from 0. keptInMemory: how many bytes of full
    // buffers stay in memory before the scratch file takes them.
    LineBuckets(std::size_t lines, std::string scratchDirectory, std::size_t writers = 1,
        std::size_t keptInMemory = 0);
    ~LineBuckets();
    LineBuckets(const LineBuckets &) = delete;
    LineBuckets &operator=(const LineBuckets &) = delete;

    // A place for the line of place `place`, with room for size bytes; keep() ends the line
    // written there. Every place gets one line. With several writers each names itself.
    char *room(std::size_t place, std::size_t size) { return room(0, place, size); }
    void keep(char *end) { keep(0, end); }
    char *room(std::size_t writer, std::size_t place, std::size_t size);
    void keep(std::size_t writer, char *end);

    // Calls out(line) for every line in the order of their places, each valid during the call.
    template<class Out> void drain(Out &&out);

    // Full buffers kept in memory rather than written to the scratch file, in all, for a caller
    // that may spend the memory: an export of some ten megabytes then needs no scratch file.
    static constexpr std::size_t kKeptInMemory = std::size_t { 12 } << 20;

private:
    static constexpr std::size_t kLinesPerBucket = std::size_t { 1 } << 16;
    // What a bucket keeps in memory before it goes to the scratch file.
    static constexpr std::size_t kBufferSize = std::size_t { 64 } << 10;
    // A bucket that holds more than this (very long lines) is read back in parts.
    static constexpr std::size_t kGatherLimit = std::size_t { 16 } << 20;
    // How many places ahead drain() asks for a line's memory.
    static constexpr std::size_t kPrefetchAhead = 8;
    // Before each line in a buffer: its place in the bucket and its size.
    static constexpr std::size_t kEntryHead = 2 * sizeof(std::uint32_t);

    // A full buffer: kept (memory) or at offset in the scratch file.
    struct Segment
    {
        std::uint64_t offset;
        std::size_t size;
        std::unique_ptr<char[]> memory;
    };
    struct Bucket
    {
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t bytes = 0; // written to the scratch file
        std::vector<Segment> segments;
    };
    // Where the line of a place is: in memory (line) or in m_gathered (offset); offset
    // UINT32_MAX for a place without a line.
    struct Slot
    {
        const char *line;
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Writer
    {
        std::vector<Bucket> buckets;
        Bucket *open = nullptr; // the bucket of the line being written
        char *lineStart = nullptr;
    };

    void spill(Bucket &bucket);
    // Whether size more bytes may stay in memory; else where they go in the scratch file
    // (opened at the first call).
    bool keepInMemory(std::size_t size);
    std::uint64_t reserveScratch(std::size_t size);
    // Puts the lines of bucket b with places from first up to (not with) end in order into
    // m_gathered and m_slots.
    void gather(std::size_t b, std::size_t first, std::size_t end);
    // Takes the lines of one buffer of entries with places from first up to end; gathered: the
    // bytes in m_gathered so far, returned as they are afterwards.
    std::size_t take(const char *entries, std::size_t size, bool inMemory, std::size_t first,
        std::size_t end, std::size_t gathered);
    // Makes m_gathered, which holds gathered bytes, hold more.
    void growGathered(std::size_t gathered, std::size_t more);
    void readScratch(std::uint64_t offset, char *to, std::size_t size);
    [[noreturn]] void fail(int error) const;

    std::size_t m_lines;
    std::string m_scratchDirectory;
    bool m_spilling;
    std::size_t m_bucketCount;
    std::size_t m_bufferSize; // of one writer's bucket before it spills
    std::size_t m_keptLimit;
    std::vector<Writer> m_writers;
    std::mutex m_scratchLock; // guards the three below
    std::size_t m_keptBytes = 0;
    int m_scratch = -1;
    std::uint64_t m_scratchEnd = 0;
    std::unique_ptr<char[]> m_gathered;
    std::size_t m_gatheredCapacity = 0;
    std::vector<Slot> m_slots;
};

template<class Out> void LineBuckets::drain(Out &&out)
{
    for (std::size_t b = 0; b < m_bucketCount; ++b) {
        const std::size_t places = std::min(kLinesPerBucket, m_lines - b * kLinesPerBucket);
        std::size_t bytes = 0;
        for (const Writer &writer : m_writers)
            bytes += writer.buckets[b].bytes + writer.buckets[b].used;
        const std::size_t parts = (bytes + kGatherLimit - 1) / kGatherLimit + (bytes == 0);
        const std::size_t perPart = (places + parts - 1) / parts;
        for (std::size_t first = 0; first < places; first += perPart) {
            const std::size_t end = std::min(places, first + perPart);
            gather(b, first, end);
            for (std::size_t p = first; p < end; ++p) {
                // The lines lie scattered in memory: the one a few places on is fetched while
                // this one is copied.
                if (p + kPrefetchAhead < end)
                    __builtin_prefetch(m_slots[p + kPrefetchAhead - first].line);
                const Slot slot = m_slots[p - first];
                if (slot.line)
                    out(std::string_view(slot.line, slot.size));
                else if (slot.offset != UINT32_MAX)
                    out(std::string_view(m_gathered.get() + slot.offset, slot.size));
            }
        }
        for (Writer &writer : m_writers)
            writer.buckets[b] = Bucket();
    }
}

} // namespace exchange
