#include "exchange/Source.h"

#include "exchange/CsvReader.h"
#include "exchange/FormatError.h"
#include "exchange/LineReader.h"
#include "exchange/VCardReader.h"

namespace exchange {

namespace {

bool isBeginVCard(std::string_view line)
{
    const size_t begin = line.find_first_not_of(" \t");
    const size_t end = line.find_last_not_of(" \t");
    if (begin == std::string_view::npos)
        return false;
    line = line.substr(begin, end - begin + 1);
    constexpr std::string_view expected = "begin:vcard";
    if (line.size() != expected.size())
        return false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (l != expected[i])
            return false;
    }
    return true;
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
