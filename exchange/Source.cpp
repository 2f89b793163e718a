/*
 * Picks a reader from the first non-blank line of a file: a vCard reader when that line begins a
 * vCard and CSV is not forced, otherwise a delimited-text reader.
 */
#include "exchange/Source.h"

#include "base/Utf8.h"
#include "exchange/CsvReader.h"
#include "vcard/FormatError.h"
#include "vcard/LineReader.h"
#include "vcard/VCardReader.h"
#include "vcard/VCardText.h"

namespace exchange {

namespace {

bool isBeginVCard(std::string_view line)
{
    return base::sameName(vcard::text::trim(line), "BEGIN:VCARD");
}

} // namespace

std::unique_ptr<RecordSource> openSource(std::istream &in, Format format)
{
    vcard::LineReader lines(in, vcard::kMaxLine);
    lines.startsWithBom();
    std::string first;
    bool any = false;
    while (lines.next(first)) {
        // Lines of only spaces and tabs are passed over, and a file with nothing else counts as
        // empty.
        if (first.find_first_not_of(" \t") != std::string::npos) {
            any = true;
            break;
        }
    }
    if (!any)
        throw vcard::FormatError("The file is empty");
    if (lines.cut())
        throw vcard::FormatError("Line " + std::to_string(lines.lineNumber()) + " is longer than "
            + std::to_string(vcard::kMaxLine) + " bytes");
    // A UTF-16 byte-order mark at the start refuses the file.
    if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF"))
        throw vcard::FormatError("The file is in UTF-16; only UTF-8 and Windows-1252 can be read");
    const bool vcard = isBeginVCard(first);
    // The line goes back to the reader, so the chosen reader sees the file from its first
    // non-blank line.
    lines.unread(std::move(first));
    if (format == Format::VCard && !vcard)
        throw vcard::FormatError(
            "The file is not a vCard file: it does not start with BEGIN:VCARD");
    if (vcard && format != Format::Csv)
        return std::make_unique<vcard::VCardReader>(std::move(lines));
    try {
        return std::make_unique<CsvReader>(std::move(lines));
    } catch (const vcard::FormatError &) {
        // When CSV was asked for, the reader's own message is kept; otherwise a message naming
        // both formats replaces it.
        if (format == Format::Csv)
            throw;
        throw vcard::FormatError("The file is neither a vCard file nor text with separators whose "
                                 "first line names the fields");
    }
}

} // namespace exchange
