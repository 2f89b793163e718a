/*
 * Keeps numbered lines per writer in buckets of neighbouring places and hands them back in place
 * order. room() opens an entry in the writer's bucket behind an eight-byte head of place and size,
 * and keep() fills in the size once the line is written, so each writer calls them in turn. A
 * buffer that fills is spilled as a segment: kept in memory while the shared budget lasts,
 * otherwise written to a reserved stretch of a nameless scratch file. gather() later collects one
 * bucket's entries from every writer for drain().
 */
#include "exchange/LineBuckets.h"

#include "exchange/DelimitedExport.h"

#include "base/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace exchange {

namespace {

std::string causeOf(int error)
{
    return base::knownCause(error).value_or("E/A-Fehler (" + base::systemReason(error) + ")");
}

void putUint32(char *at, std::uint32_t value)
{
    // Heads follow lines of any length, so they are copied with memcpy in the machine's byte order
    // rather than read through unaligned pointers.
    std::memcpy(at, &value, sizeof value);
}

std::uint32_t getUint32(const char *at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

namespace {

std::string temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

// For example, 65536 lines make one bucket that never spills and 65537 make two, while zero lines
// still make one. Two writers get 32 KiB buffers each, and eight get the 16 KiB floor.
LineBuckets::LineBuckets(
    std::size_t lines, std::string scratchDirectory, std::size_t writers, std::size_t keptInMemory)
    : m_lines(lines),
      m_scratchDirectory(
          scratchDirectory.empty() ? temporaryFolder() : std::move(scratchDirectory)),
      m_spilling(lines > kLinesPerBucket),
      m_bucketCount(std::max<std::size_t>(1, (lines + kLinesPerBucket - 1) / kLinesPerBucket)),
      // Writers share what one would take, down to a size that still spills in large writes.
      m_bufferSize(std::max(kBufferSize / std::max<std::size_t>(writers, 1), kBufferSize / 4)),
      m_keptLimit(keptInMemory),
      m_writers(std::max<std::size_t>(writers, 1))
{
    for (Writer &writer : m_writers)
        writer.buckets.resize(m_bucketCount);
}

LineBuckets::~LineBuckets()
{
    if (m_scratch >= 0)
        ::close(m_scratch);
}

char *LineBuckets::room(std::size_t writer, std::size_t place, std::size_t size)
{
    Writer &w = m_writers[writer];
    // Place 70000 lands in bucket 1 and is recorded there as 4464.
    Bucket &bucket = w.buckets[place / kLinesPerBucket];
    const std::size_t need = kEntryHead + size;
    // Only a non-empty buffer is spilled, so a line longer than the buffer still goes whole into a
    // buffer of its own.
    if (m_spilling && bucket.used > 0 && bucket.used + need > m_bufferSize)
        spill(bucket);
    if (bucket.used + need > bucket.capacity) {
        // One bucket alone grows as its lines come; with several, a buffer holds m_bufferSize
        // (or one longer line).
        const std::size_t capacity = m_spilling
            ? std::max(m_bufferSize, need)
            : std::max({ need + bucket.used, 2 * bucket.capacity, m_bufferSize });
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (bucket.used > 0)
            std::memcpy(bigger.get(), bucket.buffer.get(), bucket.used);
        bucket.buffer = std::move(bigger);
        bucket.capacity = capacity;
    }
    char *entry = bucket.buffer.get() + bucket.used;
    // The size half of the head is left for keep(), which knows the line's real length.
    putUint32(entry, static_cast<std::uint32_t>(place % kLinesPerBucket));
    // The entry is remembered for keep(), and size must cover everything the caller writes before
    // that call.
    w.open = &bucket;
    w.lineStart = entry + kEntryHead;
    return w.lineStart;
}

void LineBuckets::keep(std::size_t writer, char *end)
{
    Writer &w = m_writers[writer];
    const auto size = static_cast<std::size_t>(end - w.lineStart);
    putUint32(w.lineStart - kEntryHead + sizeof(std::uint32_t), static_cast<std::uint32_t>(size));
    // Only now is the entry counted, so a room() left without keep() is overwritten by that
    // bucket's next line.
    w.open->used += kEntryHead + size;
}

bool LineBuckets::keepInMemory(std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_scratchLock);
    // A buffer beyond the budget is refused whole; all writers share the budget, hence the lock.
    if (m_keptBytes + size > m_keptLimit)
        return false;
    m_keptBytes += size;
    return true;
}

std::uint64_t LineBuckets::reserveScratch(std::size_t size)
{
    const std::lock_guard<std::mutex> lock(m_scratchLock);
    if (m_scratch < 0) {
        const std::string &dir = m_scratchDirectory;
        // A file without a name is gone with its descriptor, also when the program dies.
        m_scratch = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Where an unnamed file cannot be made in that folder, a named one is made and unlinked at
        // once.
        if (m_scratch < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string name = dir + "/.kalvo-export-XXXXXX";
            m_scratch = ::mkostemp(name.data(), O_CLOEXEC);
            if (m_scratch >= 0)
                ::unlink(name.c_str());
        }
        if (m_scratch < 0)
            fail(errno);
    }
    // Only the offset is reserved under the lock: spills of 40 and 30 bytes get offsets 0 and 40
    // and can then be written at the same time.
    const std::uint64_t at = m_scratchEnd;
    m_scratchEnd += size;
    return at;
}

void LineBuckets::spill(Bucket &bucket)
{
    if (keepInMemory(bucket.used)) {
        // The buffer itself is kept; the bucket gets a new one.
        bucket.segments.push_back({ 0, bucket.used, std::move(bucket.buffer) });
        // Capacity 0 makes the next room() allocate a new buffer.
        bucket.capacity = 0;
        bucket.bytes += bucket.used;
        bucket.used = 0;
        return;
    }
    // Each writer writes its own stretch of the file, so only the reservation is shared.
    const std::uint64_t start = reserveScratch(bucket.used);
    const char *data = bucket.buffer.get();
    std::size_t left = bucket.used;
    std::uint64_t at = start;
    while (left > 0) {
        const ssize_t written = ::pwrite(m_scratch, data, left, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is taken as a full disk, so the loop cannot spin.
        if (written <= 0)
            fail(written < 0 ? errno : ENOSPC);
        data += written;
        left -= static_cast<std::size_t>(written);
        at += static_cast<std::uint64_t>(written);
    }
    bucket.segments.push_back({ start, bucket.used, nullptr });
    // bytes counts kept and written segments alike; drain() uses it to split a large bucket into
    // parts.
    bucket.bytes += bucket.used;
    bucket.used = 0;
}

void LineBuckets::readScratch(std::uint64_t offset, char *to, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(m_scratch, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail(got < 0 ? errno : EIO);
        to += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

// Lines in memory are handed on where they are; those read back from the scratch file are
// copied out of the reading buffer into m_gathered first.
std::size_t LineBuckets::take(const char *entries, std::size_t size, bool inMemory,
    std::size_t first, std::size_t end, std::size_t gathered)
{
    for (std::size_t at = 0; at < size;) {
        const std::size_t place = getUint32(entries + at);
        const std::size_t lineSize = getUint32(entries + at + sizeof(std::uint32_t));
        const char *line = entries + at + kEntryHead;
        // The whole entry is stepped over even when its place lies outside this part.
        at += kEntryHead + lineSize;
        if (place < first || place >= end)
            continue;
        if (inMemory) {
            // In-memory lines are pointed at where they lie and stay valid until drain() clears
            // the bucket.
            m_slots[place - first] = { line, 0, static_cast<std::uint32_t>(lineSize) };
            continue;
        }
        if (gathered + lineSize > m_gatheredCapacity)
            growGathered(gathered, lineSize);
        std::memcpy(m_gathered.get() + gathered, line, lineSize);
        // An offset rather than a pointer is kept, since growGathered may move m_gathered.
        m_slots[place - first] = { nullptr, static_cast<std::uint32_t>(gathered),
            static_cast<std::uint32_t>(lineSize) };
        gathered += lineSize;
    }
    return gathered;
}

void LineBuckets::growGathered(std::size_t gathered, std::size_t more)
{
    // With 64 KiB held and the buffer full, a 1 KiB line grows it to 128 KiB.
    const std::size_t capacity = std::max({ gathered + more, 2 * m_gatheredCapacity, kBufferSize });
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (gathered > 0)
        std::memcpy(bigger.get(), m_gathered.get(), gathered);
    m_gathered = std::move(bigger);
    m_gatheredCapacity = capacity;
}

void LineBuckets::gather(std::size_t b, std::size_t first, std::size_t end)
{
    // Offset UINT32_MAX marks each place as empty until a line is found for it.
    m_slots.assign(end - first, Slot { nullptr, UINT32_MAX, 0 });
    std::size_t gathered = 0;
    // Segments are read back one at a time through one buffer of the largest segment's size.
    std::size_t largest = 0;
    for (const Writer &writer : m_writers)
        for (const Segment &segment : writer.buckets[b].segments)
            if (!segment.memory)
                largest = std::max(largest, segment.size);
    std::unique_ptr<char[]> segmentBuffer;
    if (largest > 0)
        segmentBuffer = std::make_unique_for_overwrite<char[]>(largest);
    for (const Writer &writer : m_writers) {
        const Bucket &bucket = writer.buckets[b];
        for (const Segment &segment : bucket.segments) {
            if (segment.memory) {
                gathered = take(segment.memory.get(), segment.size, true, first, end, gathered);
                continue;
            }
            // The read buffer is reused for the next segment, which is why take() copies these
            // lines out.
            readScratch(segment.offset, segmentBuffer.get(), segment.size);
            gathered = take(segmentBuffer.get(), segment.size, false, first, end, gathered);
        }
        gathered = take(bucket.buffer.get(), bucket.used, true, first, end, gathered);
    }
}

void LineBuckets::fail(int error) const
{
    throw ExportError("Die Zwischendatei des Exports in '" + m_scratchDirectory
        + "' kann nicht geschrieben werden: " + causeOf(error));
}

} // namespace exchange
