#include "exchange/DelimitedExport.h"

#include "exchange/ExportFormat.h"
#include "exchange/FileSnapshot.h"
#include "exchange/LineBuckets.h"
#include "store/AddressTable.h"
#include "store/Errors.h"
#include "store/Table.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace exchange {

const std::array<ExportColumn, 11> kAddressColumns = [] {
    std::array<ExportColumn, 11> columns {};
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = { store::address::kFields[i].name, store::address::kFields[i].exportCaption };
    return columns;
}();

namespace {

using exportformat::ValueWriter;

// Lines are gathered into pieces of this size and handed to the sink in one write each.
constexpr size_t kPieceSize = size_t { 1 } << 20;

// How often (in records) a long export tells its progress.
constexpr int kRecordsBetweenProgress = 16384;

constexpr std::uint32_t kNoPlace = UINT32_MAX;

// Separators are mostly one byte, for which a call of memcpy would cost more than the copy.
char *putSeparator(char *out, const std::string &sep)
{
    for (char c : sep)
        *out++ = c;
    return out;
}

// The place of each record number in the index order. The numbers of a table that has lost few
// records lie close together, so mostly a plain array does (4 bytes a number).
class PlaceOf
{
public:
    PlaceOf(std::int64_t lowest, std::int64_t highest, std::size_t expected) : m_lowest(lowest)
    {
        const auto span = static_cast<std::uint64_t>(highest - lowest + 1);
        m_dense = span <= 4 * static_cast<std::uint64_t>(expected) + 1024;
        if (m_dense)
            m_places.assign(static_cast<size_t>(span), kNoPlace);
    }
    void set(std::int64_t number, std::uint32_t place)
    {
        if (m_dense)
            m_places[static_cast<size_t>(number - m_lowest)] = place;
        else
            m_sparse.emplace_back(number, place);
    }
    void finish() { std::sort(m_sparse.begin(), m_sparse.end()); }
    std::uint32_t operator()(std::int64_t number) const
    {
        if (m_dense) {
            const auto at = static_cast<std::uint64_t>(number - m_lowest);
            return number >= m_lowest && at < m_places.size() ? m_places[at] : kNoPlace;
        }
        const auto it = std::lower_bound(
            m_sparse.begin(), m_sparse.end(), std::pair<std::int64_t, std::uint32_t>(number, 0));
        return it != m_sparse.end() && it->first == number ? it->second : kNoPlace;
    }

private:
    std::int64_t m_lowest;
    bool m_dense = true;
    std::vector<std::uint32_t> m_places;
    std::vector<std::pair<std::int64_t, std::uint32_t>> m_sparse;
};

struct StatOf
{
    bool exists = false;
    struct stat st
    {
    };
};

StatOf statOf(const std::string &path)
{
    StatOf s;
    s.exists = ::stat(path.c_str(), &s.st) == 0;
    return s;
}

// The folder resolved (links and "..") and the name as given; "" when the folder is not there.
std::string placeOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
        : slash == 0                                   ? "/"
                                                       : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char *resolved = ::realpath(dir.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string place = resolved;
    std::free(resolved);
    return (place == "/" ? "" : place) + "/" + name;
}

// The record number of the table's current record; -1 without one.
std::int64_t currentNumber(store::Table &table)
{
    if (table.isEmpty())
        return -1;
    for (int no = 0; no < table.fieldCount(); ++no)
        if (table.field(no).dataType() == store::FieldType::AutoInc)
            return std::strtoll(table.field(no).asString().c_str(), nullptr, 10);
    return -1;
}

// The running number of a line that counts from 1.
int numberOf(std::uint32_t place)
{
    return static_cast<int>(place) + 1;
}

} // namespace

void refuseTarget(const store::Table &table, const std::string &path)
{
    auto refuse = [&](const char *cause) {
        throw ExportError("Die Datei '" + path + "' kann nicht geschrieben werden: " + cause);
    };
    const StatOf target = statOf(path);
    if (target.exists && S_ISDIR(target.st.st_mode))
        refuse("Das ist ein Ordner");
    const std::string dataFile = table.openedFilePath();
    if (dataFile.empty())
        return;
    const std::string targetPlace = placeOf(path);
    for (const char *suffix : { "", "-journal", "-wal", "-shm" }) {
        const std::string own = dataFile + suffix;
        const StatOf file = statOf(own);
        const bool sameFile = target.exists && file.exists && file.st.st_dev == target.st.st_dev
            && file.st.st_ino == target.st.st_ino;
        const bool samePlace = !targetPlace.empty() && targetPlace == placeOf(own);
        if (sameFile || samePlace)
            refuse("Sie gehört zur geöffneten Tabelle");
    }
}

int exportRecords(store::Table &table, const ExportOptions &options, ByteSink &sink,
    const ExportProgress &progress)
{
    const std::string &sep = options.separator;
    const ValueWriter writer(sep);
    int scanned = 0;
    int written = 0;
    auto tell = [&] {
        if (progress)
            progress(scanned, written);
    };

    std::vector<int> fields;
    for (const ExportColumn &column : options.columns)
        fields.push_back(table.fieldByName(column.field).fieldNo());
    table.first();

    std::string header;
    writer.append(header, "Nummer");
    for (const ExportColumn &column : options.columns) {
        header += sep;
        writer.append(header, column.header);
    }
    header += "\r\n";
    sink.write(header.data(), header.size());

    // The running number and the separator that start a data line.
    const size_t numberRoom
        = ValueWriter::maxSize(std::numeric_limits<int>::digits10 + 1) + sep.size();
    // A line is first written as stored and looked at once; only if something in it needs
    // quotes is it written again value by value.
    const size_t separatorsInLine = std::max<size_t>(fields.size(), 1);
    auto writeLine = [&](char *const begin, int number, const std::string_view *values) {
        char *out = std::to_chars(begin, begin + numberRoom, number).ptr;
        out = putSeparator(out, sep);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out = putSeparator(out, sep);
            // An empty field is a view without any bytes behind it.
            if (!values[i].empty())
                std::memcpy(out, values[i].data(), values[i].size());
            out += values[i].size();
        }
        if (!writer.plainLine(
                std::string_view(begin, static_cast<size_t>(out - begin)), separatorsInLine)) {
            char digits[16];
            const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
            out = writer.write(begin, std::string_view(digits, static_cast<size_t>(end - digits)));
            out = putSeparator(out, sep);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    out = putSeparator(out, sep);
                out = writer.write(out, values[i]);
            }
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    };

    std::uint32_t records = 0;
    std::int64_t lastNumber = -1;
    try {
        // One read transaction: what another program commits meanwhile is wholly in the file
        // or not at all. The order is read first, then the records in the order in which they
        // lie in the file (several times faster than in the order of the index); each line is
        // made as its record comes, numbered by its place in the order, and the lines leave in
        // that order.
        FileSnapshot snapshot(table, options.mapFile);
        const auto [lowest, highest] = snapshot.numberRange();
        PlaceOf placeOf(lowest, highest, static_cast<size_t>(std::max(table.rowCount(), 0)));
        snapshot.inIndexOrder([&](std::int64_t number) {
            placeOf.set(number, records++);
            lastNumber = number;
        });
        placeOf.finish();

        LineBuckets lines(records, options.scratchDirectory);
        snapshot.inFileOrder(fields, [&](std::int64_t number, const std::string_view *values) {
            const std::uint32_t place = placeOf(number);
            if (place == kNoPlace)
                return; // not in the order read in the same transaction: cannot happen
            size_t most = numberRoom + fields.size() * sep.size() + 2;
            for (size_t i = 0; i < fields.size(); ++i)
                most += ValueWriter::maxSize(values[i].size());
            char *const begin = lines.room(place, most);
            lines.keep(writeLine(begin, numberOf(place), values));
            if (++scanned % kRecordsBetweenProgress == 0)
                tell();
        });
        placeOf = PlaceOf(0, -1, 0);

        std::string out;
        out.reserve(kPieceSize + (size_t { 1 } << 16));
        lines.drain([&](std::string_view line) {
            out.append(line);
            if (out.size() >= kPieceSize) {
                sink.write(out.data(), out.size());
                out.clear();
            }
            if (++written % kRecordsBetweenProgress == 0)
                tell();
        });
        sink.write(out.data(), out.size());
    } catch (...) {
        try {
            if (table.rowCount() > 0)
                table.moveTo(std::min(written, table.rowCount() - 1));
        } catch (const store::Error &) {
            // The error that stopped the export is the one to show.
        }
        throw;
    }

    if (!options.followFile)
        return written;
    // The table follows the file when another program changed what it holds.
    table.last();
    if (static_cast<int>(records) != table.rowCount() || lastNumber != currentNumber(table)) {
        table.refresh();
        table.last();
    }
    return written;
}

} // namespace exchange
