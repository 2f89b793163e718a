#include "exchange/DelimitedExport.h"

#include "datafile/Errors.h"
#include "exchange/ExportFormat.h"
#include "exchange/LineBuckets.h"
#include "table/FileSnapshot.h"
#include "table/RecordPlaces.h"
#include "table/Table.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace exchange {

namespace {

using exportformat::ValueWriter;

// How often (in records) a long export tells its progress.
constexpr int kRecordsBetweenProgress = 16384;

// A thread of its own reads no fewer records than this: fewer cost more to start than they save.
constexpr std::uint32_t kRecordsPerReader = 16384;

// The records one part of the reading has handed over, each on a cache line of its own: the
// reading threads count their own and one of them tells the sum.
struct alignas(64) PartCount
{
    std::atomic<int> records { 0 };
};

// Separators are mostly one byte, for which a call of memcpy would cost more than the copy.
char *putSeparator(char *out, const std::string &sep)
{
    for (char c : sep)
        *out++ = c;
    return out;
}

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

DelimitedExport::DelimitedExport(store::Table &table, const ExportOptions &options)
    : m_options(options),
      m_writer(options.separator),
      m_expectedRecords(static_cast<std::size_t>(std::max(table.rowCount(), 0)))
{
    for (const ExportColumn &column : options.columns)
        m_fields.push_back(table.fieldByName(column.field).fieldNo());
    table.first();
    // One read transaction: what another program commits meanwhile is wholly in the file or
    // not at all.
    m_snapshot = std::make_unique<store::FileSnapshot>(table, options.mapFile);
    // The running number and the separator that start a data line.
    m_numberRoom
        = ValueWriter::maxSize(std::numeric_limits<int>::digits10 + 1) + options.separator.size();
}

DelimitedExport::~DelimitedExport() = default;

// The order is read first, then the records in the order in which they lie in the file
// (several times faster than in the order of the index); each line is made as its record
// comes, numbered by its place in the order, and the lines leave in that order.
int DelimitedExport::write(ByteSink &sink, const ExportProgress &progress)
{
    writeHeader(sink);
    const auto [lowest, highest] = m_snapshot->numberRange();
    store::RecordPlaces placeOf(lowest, highest, m_expectedRecords);
    auto readersFor = [&](std::size_t records) {
        return static_cast<int>(std::clamp<std::size_t>(records / kRecordsPerReader, 1,
            static_cast<std::size_t>(std::max(m_options.readers, 1))));
    };
    // Threads may set the places of different numbers at once only in the plain array.
    const int orderReaders = placeOf.dense() ? readersFor(m_expectedRecords) : 1;
    m_records = static_cast<std::uint32_t>(m_snapshot->inIndexOrderInParts(
        orderReaders,
        [&](int, std::size_t place, std::int64_t number) {
            placeOf.set(number, static_cast<std::uint32_t>(place));
        },
        &m_lastNumber));
    placeOf.finish();

    const int parts = readersFor(m_records);
    LineBuckets lines(m_records, m_options.scratchDirectory, static_cast<std::size_t>(parts),
        m_options.linesInMemory);
    std::vector<PartCount> counts(static_cast<std::size_t>(parts));
    auto scanned = [&] {
        int sum = 0;
        for (const PartCount &count : counts)
            sum += count.records.load(std::memory_order_relaxed);
        return sum;
    };
    m_snapshot->inFileOrderInParts(
        m_fields, parts, [&](int part, std::int64_t number, const std::string_view *values) {
            const std::uint32_t place = placeOf(number);
            if (place == store::RecordPlaces::kNone)
                return; // not in the order read in the same transaction: cannot happen
            keepLine(lines, part, place, values);
            std::atomic<int> &count = counts[static_cast<std::size_t>(part)].records;
            const int own = count.load(std::memory_order_relaxed) + 1;
            count.store(own, std::memory_order_relaxed);
            if (part == 0 && own % kRecordsBetweenProgress == 0 && progress)
                progress(scanned(), m_written);
        });
    m_scanned = scanned();
    placeOf = store::RecordPlaces();
    drainLines(lines, sink, progress);
    return m_written;
}

void DelimitedExport::writeHeader(ByteSink &sink) const
{
    std::string header;
    m_writer.append(header, "Nummer");
    for (const ExportColumn &column : m_options.columns) {
        header += m_options.separator;
        m_writer.append(header, column.header);
    }
    header += "\r\n";
    sink.write(header.data(), header.size());
}

void DelimitedExport::keepLine(
    LineBuckets &lines, int part, std::uint32_t place, const std::string_view *values) const
{
    size_t most = m_numberRoom + m_fields.size() * m_options.separator.size() + 2;
    for (size_t i = 0; i < m_fields.size(); ++i)
        most += ValueWriter::maxSize(values[i].size());
    const auto writer = static_cast<std::size_t>(part);
    char *const begin = lines.room(writer, place, most);
    lines.keep(writer, writeLine(begin, numberOf(place), values));
}

// A line is first written as stored and looked at once; only if something in it needs quotes
// is it written again value by value.
char *DelimitedExport::writeLine(
    char *const begin, int number, const std::string_view *values) const
{
    const std::string &sep = m_options.separator;
    char *out = std::to_chars(begin, begin + m_numberRoom, number).ptr;
    out = putSeparator(out, sep);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0)
            out = putSeparator(out, sep);
        // An empty field is a view without any bytes behind it.
        if (!values[i].empty())
            std::memcpy(out, values[i].data(), values[i].size());
        out += values[i].size();
    }
    const size_t separatorsInLine = std::max<size_t>(m_fields.size(), 1);
    if (!m_writer.plainLine(
            std::string_view(begin, static_cast<size_t>(out - begin)), separatorsInLine)) {
        char digits[16];
        const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out = m_writer.write(begin, std::string_view(digits, static_cast<size_t>(end - digits)));
        out = putSeparator(out, sep);
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (i > 0)
                out = putSeparator(out, sep);
            out = m_writer.write(out, values[i]);
        }
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

void DelimitedExport::drainLines(LineBuckets &lines, ByteSink &sink, const ExportProgress &progress)
{
    PieceWriter pieces(sink);
    lines.drain([&](std::string_view line) {
        pieces.piece().append(line);
        pieces.recordDone();
        if (++m_written % kRecordsBetweenProgress == 0 && progress)
            progress(m_scanned, m_written);
    });
    pieces.finish();
}

void DelimitedExport::followFile(store::Table &table) const
{
    // The table follows the file when another program changed what it holds.
    table.last();
    if (static_cast<int>(m_records) != table.rowCount() || m_lastNumber != currentNumber(table)) {
        table.refresh();
        table.last();
    }
}

void DelimitedExport::stayWhereStopped(store::Table &table) const
{
    try {
        if (table.rowCount() > 0)
            table.moveTo(std::min(m_written, table.rowCount() - 1));
    } catch (const store::Error &) {
        // The error that stopped the export is the one to show.
    }
}

int exportRecords(store::Table &table, const ExportOptions &options, ByteSink &sink,
    const ExportProgress &progress)
{
    std::optional<DelimitedExport> job;
    int written = 0;
    try {
        job.emplace(table, options);
        written = job->write(sink, progress);
    } catch (...) {
        if (job)
            job->stayWhereStopped(table);
        throw;
    }
    if (options.followFile)
        job->followFile(table);
    return written;
}

} // namespace exchange
