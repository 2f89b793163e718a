#pragma once

#include "store/DataFile.h"
#include "store/Sqlite.h"

#include <cstdint>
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

private:
    void inIndexOrderImpl(void (*sink)(void *, std::int64_t), void *context);
    void recordsImpl(const std::vector<int> &fieldNos, bool indexOrder,
        void (*sink)(void *, std::int64_t, const std::string_view *), void *context);

    const DataFile m_file;
    Connection m_db;
    std::optional<Transaction> m_read;
    std::string m_orderBy; // the selected index's sort keys and the record number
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

} // namespace store
