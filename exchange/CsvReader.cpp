#include "exchange/CsvReader.h"

#include "vcard/Charset.h"
#include "vcard/FormatError.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace exchange {

namespace {

// The captions that name each field, as the export, German and English spreadsheets write
// them; compared without regard to case.
struct Caption
{
    const char *text;
    std::size_t field;
};

constexpr Caption kCaptionsRead[] = {
    { "name", kName },
    { "nachname", kName },
    { "last name", kName },
    { "vorname", kFirstname },
    { "first name", kFirstname },
    { "firstname", kFirstname },
    { "stra\xc3\x9f"
      "e",
        kAddress },
    { "strasse", kAddress },
    { "street", kAddress },
    { "address", kAddress },
    { "hausnummer", kHousenumber },
    { "house number", kHousenumber },
    { "housenumber", kHousenumber },
    { "plz", kPostalcode },
    { "postleitzahl", kPostalcode },
    { "postal code", kPostalcode },
    { "postalcode", kPostalcode },
    { "zip", kPostalcode },
    { "ort", kCity },
    { "stadt", kCity },
    { "city", kCity },
    { "telefon", kTelephone },
    { "phone", kTelephone },
    { "telephone", kTelephone },
    { "mobil", kMobile },
    { "handy", kMobile },
    { "mobile", kMobile },
    { "fax", kFax },
    { "e-mail", kEmail },
    { "email", kEmail },
    { "website", kWebsite },
    { "homepage", kWebsite },
    { "web", kWebsite },
};

// The export's running number.
constexpr const char *kRunningNumber = "nummer";

// A column the import does not read.
constexpr std::size_t kIgnored = kFieldCount;
constexpr std::size_t kNumberColumn = kFieldCount + 1;

std::string normalCaption(std::string_view caption)
{
    const size_t begin = caption.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    caption = caption.substr(begin, caption.find_last_not_of(" \t") - begin + 1);
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        // Capital sharp s (U+1E9E) is the small one's capital.
        if (caption.compare(i, 3, "\xe1\xba\x9e") == 0) {
            out += "\xc3\x9f";
            i += 2;
            continue;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::size_t fieldOfCaption(std::string_view caption)
{
    const std::string normal = normalCaption(caption);
    if (normal == kRunningNumber)
        return kNumberColumn;
    for (const Caption &c : kCaptionsRead)
        if (normal == c.text)
            return c.field;
    return kIgnored;
}

} // namespace

// The columns of one record in RFC 4180's rules, fed line by line: a quoted value may hold
// separators, doubled quotes and line breaks. The columns' texts are kept from one record to the
// next, so that reading a record allocates nothing once the texts have grown to their size.
class RowParser
{
public:
    explicit RowParser(const std::string &separator)
        : m_separator(separator), m_quoting(!separator.empty() && separator != "\"")
    { }

    void reset()
    {
        m_used = 0;
        startColumn();
        m_state = State::FieldStart;
        m_problem.clear();
    }

    // True when the record goes on in the next line (a quote is still open).
    bool feed(std::string_view line, std::string_view ending)
    {
        std::size_t i = 0;
        while (i < line.size() && m_problem.empty()) {
            std::string &column = m_columns[m_used - 1];
            switch (m_state) {
            case State::Quoted:
                i = quoted(line, i, column);
                continue;
            case State::AfterQuote:
                i = afterQuote(line, i, column);
                continue;
            case State::FieldStart:
                if (m_quoting && line[i] == '"' && !separatorAt(line, i)) {
                    m_state = State::Quoted;
                    ++i;
                    continue;
                }
                break;
            case State::Unquoted:
                break;
            }
            i = unquoted(line, i, column);
        }
        if (m_problem.empty() && m_state == State::Quoted) {
            m_columns[m_used - 1] += ending;
            return true;
        }
        return false;
    }

    bool inQuotes() const { return m_state == State::Quoted && m_problem.empty(); }
    // Whether every column of the record is empty.
    bool blank() const
    {
        for (std::size_t i = 0; i < m_used; ++i)
            if (!m_columns[i].empty())
                return false;
        return true;
    }
    const std::string &problem() const { return m_problem; }
    // The columns of the record fed since reset().
    std::size_t columnCount() const { return m_used; }
    std::string &column(std::size_t i) { return m_columns[i]; }
    std::vector<std::string> takeColumns()
    {
        m_columns.resize(m_used);
        return std::move(m_columns);
    }

private:
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote };

    bool separatorAt(std::string_view line, std::size_t i) const
    {
        return !m_separator.empty() && line.compare(i, m_separator.size(), m_separator) == 0;
    }

    void startColumn()
    {
        if (m_used == m_columns.size())
            m_columns.emplace_back();
        else
            m_columns[m_used].clear();
        ++m_used;
    }

    // Each of these takes what the line holds from i on in its state, and returns where the
    // next one starts.
    std::size_t quoted(std::string_view line, std::size_t i, std::string &column)
    {
        const std::size_t quote = line.find('"', i);
        const std::size_t end = quote == std::string_view::npos ? line.size() : quote;
        column.append(line.substr(i, end - i));
        if (quote != std::string_view::npos)
            m_state = State::AfterQuote;
        return end + 1;
    }

    std::size_t afterQuote(std::string_view line, std::size_t i, std::string &column)
    {
        if (line[i] == '"') {
            column += '"';
            m_state = State::Quoted;
            return i + 1;
        }
        if (separatorAt(line, i))
            return nextColumn(i);
        m_problem = "text follows the closing quote in column " + std::to_string(m_used);
        return i;
    }

    // Everything up to the next separator, quotes included.
    std::size_t unquoted(std::string_view line, std::size_t i, std::string &column)
    {
        const std::size_t separator
            = m_separator.empty() ? std::string_view::npos : line.find(m_separator, i);
        if (separator == i)
            return nextColumn(i);
        const std::size_t end = separator == std::string_view::npos ? line.size() : separator;
        column.append(line.substr(i, end - i));
        m_state = State::Unquoted;
        return end;
    }

    // Past the separator at i, at the start of a new column.
    std::size_t nextColumn(std::size_t i)
    {
        startColumn();
        m_state = State::FieldStart;
        return i + m_separator.size();
    }

    std::string m_separator;
    bool m_quoting;
    std::vector<std::string> m_columns;
    std::size_t m_used = 0;
    State m_state = State::FieldStart;
    std::string m_problem;
};

namespace {

// One character (in UTF-8, or one byte of another code page) at the start of text.
std::string firstCharacter(std::string_view text, bool utf8)
{
    if (text.empty())
        return {};
    size_t size = 1;
    if (utf8) {
        const auto c = static_cast<unsigned char>(text[0]);
        size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    return std::string(text.substr(0, std::min(size, text.size())));
}

// How many columns the separator makes of the header that name a field.
int knownColumns(
    std::string_view line, const std::string &separator, std::vector<std::string> &captions)
{
    RowParser parser(separator);
    parser.reset();
    parser.feed(line, "");
    if (!parser.problem().empty() || parser.inQuotes())
        return -1;
    captions = parser.takeColumns();
    int known = 0;
    for (const std::string &caption : captions) {
        const std::size_t field = fieldOfCaption(caption);
        known += field < kFieldCount ? 1 : 0;
    }
    return known;
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return out;
}

} // namespace

std::optional<CsvReader::Header> CsvReader::readHeader(std::string_view bytes, bool utf8)
{
    std::vector<std::string> candidates;
    // The export starts with the running number's caption and the separator chosen.
    if (bytes.size() > 6 && normalCaption(bytes.substr(0, 6)) == kRunningNumber)
        candidates.push_back(firstCharacter(bytes.substr(6), utf8));
    for (const char *separator : { ";", ",", "\t" })
        candidates.emplace_back(separator);

    Header best;
    int bestKnown = 0;
    std::vector<std::string> bestCaptions;
    for (const std::string &separator : candidates) {
        // The separator is matched in the file's own bytes; the captions are read as UTF-8.
        std::vector<std::string> rawCaptions;
        const int known = knownColumns(bytes, separator, rawCaptions);
        if (known > bestKnown) {
            bestKnown = known;
            best.separator = separator;
            bestCaptions.clear();
            for (const std::string &raw : rawCaptions)
                bestCaptions.push_back(utf8 ? raw : vcard::charset::fromWindows1252(raw));
        }
    }
    if (bestKnown == 0)
        return std::nullopt;

    std::array<bool, kFieldCount> seen {};
    std::vector<std::string> ignored;
    for (const std::string &caption : bestCaptions) {
        std::size_t field = fieldOfCaption(caption);
        if (field < kFieldCount && seen[field])
            field = kIgnored; // the first column of a field counts
        if (field < kFieldCount)
            seen[field] = true;
        if (field == kIgnored)
            ignored.push_back(quoted(caption));
        best.fieldOf.push_back(field);
    }
    if (!ignored.empty()) {
        std::string note = ignored.size() == 1 ? "Column not imported: " : "Columns not imported: ";
        for (size_t i = 0; i < ignored.size(); ++i)
            note += (i > 0 ? ", " : "") + ignored[i];
        best.notes.push_back(note);
    }
    for (std::size_t field : { kName, kFirstname, kPostalcode, kCity })
        if (!seen[field])
            best.notes.push_back(std::string("No column for ") + kCaptions[field]);
    return best;
}

CsvReader::CsvReader(std::istream &in) : m_lines(in, vcard::kMaxLine)
{
    start();
}

CsvReader::CsvReader(vcard::LineReader lines) : m_lines(std::move(lines))
{
    start();
}

void CsvReader::start()
{
    m_bom = m_lines.startsWithBom();
    std::string line;
    while (m_lines.next(line)) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const bool utf8 = m_bom || vcard::charset::isUtf8(line);
        std::optional<Header> header = readHeader(line, utf8);
        if (!header)
            break;
        m_windows1252 = !utf8;
        m_header = std::move(*header);
        m_parser = std::make_unique<RowParser>(m_header.separator);
        return;
    }
    throw vcard::FormatError("The file has no header line that names the fields of its columns");
}

CsvReader::~CsvReader() = default;

bool CsvReader::decode(std::string_view bytes, std::string &text)
{
    if (!m_windows1252 && vcard::charset::isUtf8(bytes)) {
        text.assign(bytes);
        return true;
    }
    if (m_bom)
        return false;
    // A file in the Windows code page stays in it.
    m_windows1252 = true;
    text = vcard::charset::fromWindows1252(bytes);
    return true;
}

bool CsvReader::next(SourceRecord &record)
{
    RowParser &parser = *m_parser;
    for (;;) {
        if (!m_lines.next(m_line))
            return false;
        if (m_line.empty())
            continue;
        record.place = { m_lines.lineNumber(), ++m_records };
        record.problem.clear();
        // The texts keep what they have allocated, for the next record's values.
        for (std::string &field : record.fields)
            field.clear();
        if (!parseLines(parser, record))
            return true;
        if (parser.blank()) {
            --m_records;
            continue;
        }
        takeFields(parser, record);
        return true;
    }
}

// Feeds the lines of the record that starts with m_line to parser; false, with record.problem
// said, when they do not make a record.
bool CsvReader::parseLines(RowParser &parser, SourceRecord &record)
{
    parser.reset();
    bool cut = m_lines.cut();
    std::size_t size = m_line.size();
    bool more = parser.feed(m_line, m_lines.ending());
    while (more && !cut) {
        if (!m_lines.next(m_line)) {
            record.problem
                = "a quote in column " + std::to_string(parser.columnCount()) + " is never closed";
            return false;
        }
        size += m_line.size();
        cut = m_lines.cut() || size > vcard::kMaxLine;
        more = parser.feed(m_line, m_lines.ending());
    }
    if (cut) {
        record.problem = "the line is longer than " + std::to_string(vcard::kMaxLine) + " bytes";
        return false;
    }
    if (!parser.problem().empty()) {
        record.problem = parser.problem();
        return false;
    }
    return true;
}

// The parsed columns into the record's fields, by the header.
void CsvReader::takeFields(RowParser &parser, SourceRecord &record)
{
    const std::size_t columns = parser.columnCount();
    const std::size_t width = m_header.fieldOf.size();
    for (std::size_t i = width; i < columns; ++i) {
        if (!parser.column(i).empty()) {
            record.problem = "the line has " + std::to_string(columns) + " columns, the header "
                + std::to_string(width);
            return;
        }
    }
    for (std::size_t i = 0; i < columns && i < width; ++i) {
        const std::size_t field = m_header.fieldOf[i];
        if (field >= kFieldCount)
            continue;
        if (!decode(parser.column(i), record.fields[field])) {
            record.problem = "column " + std::to_string(i + 1) + " is not valid UTF-8";
            for (std::string &value : record.fields)
                value.clear();
            return;
        }
    }
}

} // namespace exchange
