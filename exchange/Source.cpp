#include "exchange/Source.h"

#include "base/Utf8.h"
#include "exchange/CsvReader.h"
#include "exchange/FormatError.h"
#include "exchange/LineReader.h"
#include "exchange/VCardReader.h"
#include "exchange/VCardText.h"

namespace exchange {

namespace {

bool isBeginVCard(std::string_view line)
{
    return base::sameName(vcard::trim(line), "BEGIN:VCARD");
}

} // namespace

std::unique_ptr<RecordSource> openSource(std::istream &in, Format format)
{
    LineReader lines(in, kMaxLine);
    lines.startsWithBom();
    std::string first;
    bool any = false;
    while (lines.next(first)) {
        if (first.find_first_not_of(" \t") != std::string::npos) {
            any = true;
            break;
        }
    }
    if (!any)
        throw FormatError("The file is empty");
    if (lines.cut())
        throw FormatError("Line " + std::to_string(lines.lineNumber()) + " is longer than "
            + std::to_string(kMaxLine) + " bytes");
    if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF"))
        throw FormatError("The file is in UTF-16; only UTF-8 and Windows-1252 can be read");
    const bool vcard = isBeginVCard(first);
    lines.unread(std::move(first));
    if (format == Format::VCard && !vcard)
        throw FormatError("The file is not a vCard file: it does not start with BEGIN:VCARD");
    if (vcard && format != Format::Csv)
        return std::make_unique<VCardReader>(std::move(lines));
    try {
        return std::make_unique<CsvReader>(std::move(lines));
    } catch (const FormatError &) {
        if (format == Format::Csv)
            throw;
        throw FormatError("The file is neither a vCard file nor text with separators whose "
                          "first line names the fields");
    }
}

} // namespace exchange
