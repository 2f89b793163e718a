#pragma once

#include "exchange/ContactFields.h"
#include "vcard/LineReader.h"

#include <array>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exchange {

class RowParser;

// Reads text with separators: the program's own export (any separator, the running number
// passed over) and CSV as spreadsheets write it (RFC 4180 quoting, ';' ',' or tab). The header
// line's captions say which field each column holds.
class CsvReader : public RecordSource
{
public:
    // What the header line says, in its bytes as they stand in the file.
    struct Header
    {
        std::string separator;
        // The field of each column; kFieldCount for a column that is not imported.
        std::vector<std::size_t> fieldOf;
        std::vector<std::string> notes;
    };

    // The header, or nothing when the line names none of the fields.
    static std::optional<Header> readHeader(std::string_view line, bool utf8);

    // Reads the header line at once; throws vcard::FormatError when there is none.
    explicit CsvReader(std::istream &in);
    explicit CsvReader(vcard::LineReader lines);
    ~CsvReader() override;

    bool next(SourceRecord &record) override;
    std::vector<std::string> notes() const override { return m_header.notes; }
    std::uint64_t bytesRead() const override { return m_lines.bytesRead(); }

private:
    void start();
    // The column's bytes as UTF-8 into text; false when they cannot be read.
    bool decode(std::string_view bytes, std::string &text);
    bool parseLines(RowParser &parser, SourceRecord &record);
    void takeFields(RowParser &parser, SourceRecord &record);

    vcard::LineReader m_lines;
    Header m_header;
    bool m_bom = false;
    bool m_windows1252 = false;
    std::uint64_t m_records = 0;
    std::unique_ptr<RowParser> m_parser;
    std::string m_line;
};

} // namespace exchange
