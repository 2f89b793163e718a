#pragma once

#include "base/Errors.h"
#include "datafile/AddressTable.h"
#include "exchange/ExportFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store {
class FileSnapshot;
class Table;
} // namespace store

// The delimited export: a header line and one line per record, in the order of the table's
// selected index, each line starting with a running number. Shared by the export dialog and the
// command line, so that both write the same bytes; it knows no widgets and no file, only where
// its bytes go.
namespace exchange {

// One column of the file after the running number: the field it reads and its header text.
struct ExportColumn
{
    const char *field;
    const char *header;
};

// The eleven columns on offer, in their fixed order, which is also their order in the file: the
// order of store::address::kFields. The header of each is also the caption of its check box in
// the export dialog.
inline constexpr std::array<ExportColumn, 11> kAddressColumns = { {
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

struct ExportOptions
{
    // The columns to write, in file order (normally a selection of kAddressColumns).
    std::vector<ExportColumn> columns;
    // Written between columns; may be empty or a character of several bytes.
    std::string separator = ";";
    // Where a long export keeps the lines it has made but not yet written, in a file without a
    // name: best the target's folder, which has room for the file anyway. "": the system's
    // temporary folder.
    std::string scratchDirectory;
    // Whether the table is left on its last record as the file now holds it (a window shows
    // it); a caller that closes the table anyway spares the reading of its whole order.
    bool followFile = true;
    // Whether the data file is read through a memory map: faster, but the whole file then
    // counts in the resident memory until the export ends, which suits a process that ends
    // with it (the command line) and not the window, whose export stays in bounded memory.
    bool mapFile = false;
    // How many bytes of made lines may wait in memory before the scratch file takes them: none
    // keeps the window's export in its few megabytes; a process that ends with the export
    // spares an export of some ten megabytes the scratch file.
    std::size_t linesInMemory = 0;
    // How many threads may read the records, each on a connection of its own, at a few
    // thousand records each at least. One reads them on the thread of write(), which alone
    // tells the progress as it goes.
    int readers = 1;
};

// A target the export refuses, or a scratch file that could not be written. The message is
// German, for the error box.
class ExportError : public base::Error
{
public:
    using base::Error::Error;
};

// Throws ExportError when path cannot be the export's target: a folder, or the open table's data
// file or one of its journals, by whatever name it is reached (compared as the same file, or as
// the same place in the same folder when it does not exist yet). Touches nothing.
void refuseTarget(const store::Table &table, const std::string &path);

// Where the export's bytes go, in order. A failing write throws.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual void write(const char *data, std::size_t size) = 0;
};

// Gathers an export's bytes into pieces of about a megabyte and hands each to the sink in one
// write: a write per line would cost a call into the file system each.
class PieceWriter
{
public:
    static constexpr std::size_t kPieceSize = std::size_t { 1 } << 20;

    explicit PieceWriter(ByteSink &sink) : m_sink(sink)
    {
        // Room for the record that fills a piece, so that it need not grow.
        m_piece.reserve(kPieceSize + (std::size_t { 1 } << 16));
    }
    // Where the next record's bytes go; recordDone() after each record.
    std::string &piece() { return m_piece; }
    // Hands the piece over once it is full.
    void recordDone()
    {
        if (m_piece.size() >= kPieceSize)
            handOver();
    }
    // Hands over what is left, however little.
    void finish() { handOver(); }

private:
    void handOver()
    {
        m_sink.write(m_piece.data(), m_piece.size());
        m_piece.clear();
    }

    ByteSink &m_sink;
    std::string m_piece;
};

// Called now and then during a long export, so that a window can repaint: the records read from
// the table and the lines written so far (the records are all read before most lines go out).
using ExportProgress = std::function<void(int recordsRead, int linesWritten)>;

class LineBuckets;

// One export in its phases, for a caller that runs the long one on a worker: made on the
// table's thread (the columns, the snapshot of the file; the table goes to its first record),
// then write() wherever, which never touches the table, and back on the table's thread either
// followFile() after success or stayWhereStopped() after a failure.
class DelimitedExport
{
public:
    DelimitedExport(store::Table &table, const ExportOptions &options);
    ~DelimitedExport();
    DelimitedExport(const DelimitedExport &) = delete;
    DelimitedExport &operator=(const DelimitedExport &) = delete;

    // Writes the header and a line per record to sink; returns the number of data lines.
    int write(ByteSink &sink, const ExportProgress &progress = {});
    // The table shows what the file holds, on its last record.
    void followFile(store::Table &table) const;
    // The table stands on the record the export had reached.
    void stayWhereStopped(store::Table &table) const;

private:
    void writeHeader(ByteSink &sink) const;
    void keepLine(
        LineBuckets &lines, int part, std::uint32_t place, const std::string_view *values) const;
    char *writeLine(char *begin, int number, const std::string_view *values) const;
    void drainLines(LineBuckets &lines, ByteSink &sink, const ExportProgress &progress);

    const ExportOptions m_options;
    const exportformat::ValueWriter m_writer;
    const std::size_t m_expectedRecords;
    std::vector<int> m_fields;
    std::unique_ptr<store::FileSnapshot> m_snapshot;
    std::size_t m_numberRoom = 0;
    std::uint32_t m_records = 0;
    std::int64_t m_lastNumber = -1;
    int m_scanned = 0;
    int m_written = 0;
};

// Writes the export of table, an open table in browse state, to sink and returns the number of
// data lines: every record that the table's data file holds as the export starts (also those
// that another program added since the table was opened), in the order of the table's selected
// index. Memory stays bounded: a few bytes a record and a few megabytes besides. Afterwards the
// table shows what the file holds, on its last record; after a failure, on the record the
// export had reached.
int exportRecords(store::Table &table, const ExportOptions &options, ByteSink &sink,
    const ExportProgress &progress = {});

} // namespace exchange
