// Any bytes read as contacts, the format told from the file as an import does: no crash or
// hang, every value UTF-8, a refusal only as the format error, and every record either read or
// skipped with a reason.
#include "FuzzAssert.h"
#include "exchange/Source.h"
#include "vcard/Charset.h"
#include "vcard/FormatError.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    std::unique_ptr<vcard::RecordSource> source;
    try {
        source = exchange::openSource(in, exchange::Format::Csv);
    } catch (const vcard::FormatError &) {
        return 0;
    }
    vcard::SourceRecord record;
    std::uint64_t lastLine = 0;
    std::uint64_t records = 0;
    while (source->next(record)) {
        fuzz_assert(record.place.line > lastLine);
        lastLine = record.place.line;
        fuzz_assert(record.place.record == ++records);
        if (!record.problem.empty())
            continue;
        for (const std::string &value : record.fields)
            fuzz_assert(vcard::charset::isUtf8(value));
    }
    fuzz_assert(source->bytesRead() == size);
    return 0;
}
