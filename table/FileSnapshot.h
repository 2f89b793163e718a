#pragma once

#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace store {

class Table;

// The records of an open table's data file as they are at one moment: a connection of its own
// inside one read transaction, so that what another program commits meanwhile is either wholly
// in it or not at all. It never writes to the file.
//
// It keeps nothing of the table it was made from: made on one thread (from the table, or from
// the table's DataFile and index name, which are plain values), it can be used on another while
// the table goes on, as long as one thread at a time uses it.
class FileSnapshot
{
public:
    // mapFile: the file is read through a memory map instead of being copied page by page into
    // SQLite's cache. Faster, but every page read stays in the process's resident memory until
    // the snapshot ends, so only for a process that ends after reading (the command line).
    FileSnapshot(const DataFile &file, const std::string &indexName, bool mapFile = false);
    // The open table's file, in the order of its selected index.
    explicit FileSnapshot(Table &table, bool mapFile = false);
    // Ends the read transaction; nothing was written that could be lost.
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot &) = delete;
    FileSnapshot &operator=(const FileSnapshot &) = delete;

    // The lowest and highest record number in the file (0 and -1 for an empty table).
    std::pair<std::int64_t, std::int64_t> numberRange();

    // Calls sink(number) for every record in the order of the table's selected index, ties
    // broken by the record number, as the table itself orders them.
    template<class Sink> void inIndexOrder(Sink &&sink);

    // Calls sink(number, values) for every record in the order of inIndexOrder(); values as for
    // inFileOrder().
    template<class Sink> void inIndexOrder(const std::vector<int> &fieldNos, Sink &&sink);

    // Calls sink(number, values) for every record, in the order in which the records lie in the
    // file, which reads them several times faster than the order of an index. values[i] is the
    // text of the table's field numbered fieldNos[i], valid during the call only.
    template<class Sink> void inFileOrder(const std::vector<int> &fieldNos, Sink &&sink);

    // As inFileOrder(), read by up to `parts` readers at the same time: reader 0 on this thread
    // and the snapshot's connection, every other one on a thread and a connection of its own.
    // The records are cut into ranges of record numbers, which the readers take one after the
    // other, each range read in the order of the file. sink(part, number, values) is called
    // from all readers at once, `part` naming the reader, whose calls all come from one thread.
    // Every reader sees the file as the snapshot does (see the definition). A reader whose
    // connection cannot start reading (another program waits to commit) leaves its ranges to
    // the others; a file in write-ahead-log mode is read by this thread alone. An error in any
    // reader stops the others and is thrown here once all have ended.
    template<class Sink>
    void inFileOrderInParts(const std::vector<int> &fieldNos, int parts, Sink &&sink);

    // As inIndexOrder(), read by up to `parts` readers at the same time as inFileOrderInParts()
    // reads (a reader that cannot start leaves its stretch to this thread): the order is cut
    // into stretches by the first sort key, each reader counts the records of its own and then
    // hands over each record's place in the whole order. sink(part, place, number) is called
    // from all readers at once, each part's calls from one thread in the order of the index;
    // every place from 0 to the returned number of records comes once, and lastNumber (when
    // given) gets the number at the last place. The table's own order (no sort key) and a file
    // whose first keys are all alike are read by this thread alone.
    template<class Sink>
    std::size_t inIndexOrderInParts(int parts, Sink &&sink, std::int64_t *lastNumber = nullptr);

private:
    using RecordSink = void (*)(void *, int, std::int64_t, const std::string_view *);
    using PlaceSink = void (*)(void *, int, std::size_t, std::int64_t);
    struct Range
    {
        std::int64_t first;
        std::int64_t last;
    };

    void inIndexOrderImpl(void (*sink)(void *, std::int64_t), void *context);
    void recordsImpl(const std::vector<int> &fieldNos, bool indexOrder,
        void (*sink)(void *, std::int64_t, const std::string_view *), void *context);
    // The ranges of record numbers that the readers of inFileOrderInParts() take.
    static std::vector<Range> numberRanges(std::int64_t lowest, std::int64_t highest, int parts);
    void partsImpl(const std::vector<int> &fieldNos, int parts, RecordSink sink, void *context);
    std::size_t orderPartsImpl(int parts, PlaceSink sink, void *context, std::int64_t *lastNumber);
    struct Stretches;
    // The column of the index's first sort key when the order is to be read in parts (empty:
    // by this thread alone).
    std::string stretchKey(int parts, std::int64_t lowest, std::int64_t highest);
    std::vector<std::string> stretchBounds(
        const std::string &firstKey, int parts, std::int64_t lowest, std::int64_t highest);
    std::vector<std::size_t> stretchPlaces(const Stretches &stretches, std::atomic<bool> &stop);
    // Runs work(connection, part) for every part from 0 to parts - 1 at once: part 0 on this
    // thread and the snapshot's connection, the others on threads of their own, each part on a
    // connection of its own that reads inside the snapshot's state and stays for the next call;
    // a part whose connection cannot start reading runs here afterwards. The first error is thrown
    // once every part has ended; stop is set as soon as one fails.
    void onReaders(
        int parts, std::atomic<bool> &stop, const std::function<void(Connection &, int)> &work);
    // The connection of a part beside this thread, made at its first use; null when it could
    // not start reading.
    Connection *helperConnection(int part);
    std::string fileOrderQuery(const std::vector<int> &fieldNos, bool indexOrder) const;
    bool sharesItsState();

    const DataFile m_file;
    const bool m_mapFile;
    Connection m_db;
    std::optional<Transaction> m_read;
    const IndexInfo *m_index = nullptr; // the selected index, in m_file
    std::string m_orderBy; // the selected index's sort keys and the record number
    // The connections of the readers beside this thread, by part, each in its read transaction
    // once started; a part that could not start has none.
    struct Reader
    {
        Connection db;
        std::optional<Transaction> read;
    };
    struct Helper
    {
        bool tried = false;
        std::unique_ptr<Reader> reader;
    };
    std::vector<Helper> m_helpers;
};

template<class Sink> void FileSnapshot::inIndexOrder(Sink &&sink)
{
    inIndexOrderImpl(
        [](void *context, std::int64_t number) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(number);
        },
        &sink);
}

template<class Sink> void FileSnapshot::inIndexOrder(const std::vector<int> &fieldNos, Sink &&sink)
{
    recordsImpl(
        fieldNos, true,
        [](void *context, std::int64_t number, const std::string_view *values) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(number, values);
        },
        &sink);
}

template<class Sink> void FileSnapshot::inFileOrder(const std::vector<int> &fieldNos, Sink &&sink)
{
    recordsImpl(
        fieldNos, false,
        [](void *context, std::int64_t number, const std::string_view *values) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(number, values);
        },
        &sink);
}

template<class Sink>
void FileSnapshot::inFileOrderInParts(const std::vector<int> &fieldNos, int parts, Sink &&sink)
{
    partsImpl(
        fieldNos, parts,
        [](void *context, int part, std::int64_t number, const std::string_view *values) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(part, number, values);
        },
        &sink);
}

template<class Sink>
std::size_t FileSnapshot::inIndexOrderInParts(int parts, Sink &&sink, std::int64_t *lastNumber)
{
    return orderPartsImpl(
        parts,
        [](void *context, int part, std::size_t place, std::int64_t number) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(part, place, number);
        },
        &sink, lastNumber);
}

} // namespace store
