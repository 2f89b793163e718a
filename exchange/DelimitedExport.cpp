#include "exchange/DelimitedExport.h"

#include "exchange/ExportFormat.h"
#include "store/AddressTable.h"
#include "store/Errors.h"
#include "store/Table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace exchange {

const std::array<ExportColumn, 11> kAddressColumns = { {
    { store::address::kName, "Name" },
    { store::address::kFirstname, "First name" },
    { store::address::kAddress, "Address" },
    { store::address::kHousenumber, "House number" },
    { store::address::kPostalcode, "Postal code" },
    { store::address::kCity, "City" },
    { store::address::kTelephone, "Telephone" },
    { store::address::kMobile, "Mobile" },
    { store::address::kFax, "Fax" },
    { store::address::kEmail, "Email" },
    { store::address::kWebsite, "Website" },
} };

namespace {

using exportformat::ValueWriter;

// Lines are gathered into pieces of this size and handed to the sink in one write each.
constexpr size_t kPieceSize = size_t { 1 } << 20;

// How often (in records) a long export tells its progress.
constexpr int kRecordsBetweenProgress = 16384;

// How many lines ahead the writing asks for the memory of a line.
constexpr size_t kLookAhead = 16;

// Separators are mostly one byte, for which a call of memcpy would cost more than the copy.
char *putSeparator(char *out, const std::string &sep)
{
    for (char c : sep)
        *out++ = c;
    return out;
}

// The data lines of an export, in blocks that never move, so that a line stays where it was
// put until all of them are written.
class LineBlocks
{
public:
    // A place with room for size bytes; keep() ends what was written there.
    char *room(size_t size)
    {
        if (m_room < size) {
            const size_t blockSize = std::max(kBlockSize, size);
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
            m_next = m_blocks.back().get();
            m_room = blockSize;
        }
        return m_next;
    }
    void keep(char *end)
    {
        m_room -= static_cast<size_t>(end - m_next);
        m_next = end;
    }

private:
    static constexpr size_t kBlockSize = size_t { 4 } << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_next = nullptr;
    size_t m_room = 0;
};

} // namespace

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

    table.first();

    std::vector<int> fields;
    std::string header;
    writer.append(header, "Nummer");
    for (const ExportColumn &column : options.columns) {
        fields.push_back(table.fieldByName(column.field).fieldNo());
        header += sep;
        writer.append(header, column.header);
    }
    header += "\r\n";
    sink.write(header.data(), header.size());

    // The running number and the separator that start a data line.
    const size_t numberRoom
        = ValueWriter::maxSize(std::numeric_limits<int>::digits10 + 1) + sep.size();
    auto writeNumber = [&](char *out, int number) {
        char digits[16];
        const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out = writer.write(out, std::string_view(digits, static_cast<size_t>(end - digits)));
        return putSeparator(out, sep);
    };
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
            out = writeNumber(begin, number);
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

    // The records are read in the order in which they lie in the file, several times faster
    // than in index order; each line is made as its record comes, and the lines are written in
    // index order afterwards.
    const int rows = table.rowCount();
    // Where each record's line lies, in index order; kept together, since records arrive in an
    // order of their own and every placing is a jump in memory.
    struct Line
    {
        const char *at = nullptr;
        std::uint32_t size = 0;
    };
    std::vector<Line> lineOf(static_cast<size_t>(rows));
    LineBlocks lines;
    table.scanRecords(fields, [&](int row, const std::string_view *values) {
        size_t most = numberRoom + fields.size() * sep.size() + 2;
        for (size_t i = 0; i < fields.size(); ++i)
            most += ValueWriter::maxSize(values[i].size());
        char *const begin = lines.room(most);
        char *const end = writeLine(begin, row + 1, values);
        lines.keep(end);
        lineOf[static_cast<size_t>(row)] = { begin, static_cast<std::uint32_t>(end - begin) };
        if (++scanned % kRecordsBetweenProgress == 0)
            tell();
    });

    // Records that another program removed meanwhile leave gaps, and the lines after them are
    // numbered anew, so that the running number still counts the lines.
    const bool gaps = scanned != rows;
    std::vector<char> renumbered(numberRoom);
    std::string out;
    out.reserve(kPieceSize + (size_t { 1 } << 16));
    int row = 0;
    try {
        for (; row < rows; ++row) {
            const size_t r = static_cast<size_t>(row);
            // The lines lie in the order of the file: ask for the coming ones early.
            if (r + kLookAhead < lineOf.size())
                __builtin_prefetch(lineOf[r + kLookAhead].at);
            if (!lineOf[r].at)
                continue;
            ++written;
            std::string_view line(lineOf[r].at, lineOf[r].size);
            if (gaps) {
                char *const number = renumbered.data();
                line.remove_prefix(static_cast<size_t>(writeNumber(number, row + 1) - number));
                out.append(number, writeNumber(number, written));
            }
            out.append(line);
            if (out.size() >= kPieceSize) {
                sink.write(out.data(), out.size());
                out.clear();
            }
            if (written % kRecordsBetweenProgress == 0)
                tell();
        }
        sink.write(out.data(), out.size());
    } catch (...) {
        try {
            table.moveTo(row);
        } catch (const store::Error &) {
            // The error that stopped the export is the one to show.
        }
        throw;
    }
    table.last();
    return written;
}

} // namespace exchange
