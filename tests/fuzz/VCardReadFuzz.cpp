// Any bytes read as vCards: no crash or hang, every value UTF-8, every card either read or
// skipped with a reason, and a card that was read comes back unchanged through the writer.
#include "FuzzAssert.h"
#include "vcard/Charset.h"
#include "vcard/VCardReader.h"
#include "vcard/VCardWriter.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    vcard::VCardReader reader(in);
    std::vector<vcard::Fields> read;
    vcard::SourceRecord record;
    std::uint64_t lastLine = 0;
    while (reader.next(record)) {
        fuzz_assert(record.place.line > lastLine);
        lastLine = record.place.line;
        if (!record.problem.empty()) {
            fuzz_assert(record.fields == vcard::Fields {});
            continue;
        }
        for (const std::string &value : record.fields)
            fuzz_assert(vcard::charset::isUtf8(value));
        bool carriageReturn = false;
        for (const std::string &value : record.fields)
            carriageReturn = carriageReturn || value.find('\r') != std::string::npos;
        // The writer has one escape for every line break, so a CR does not come back as such.
        if (!carriageReturn)
            read.push_back(record.fields);
    }
    fuzz_assert(reader.bytesRead() == size);

    std::string written;
    const vcard::VCardWriter writer("fuzz");
    for (size_t i = 0; i < read.size(); ++i)
        writer.append(written, static_cast<std::int64_t>(i), read[i]);
    std::istringstream again(written);
    vcard::VCardReader rereader(again);
    for (const vcard::Fields &fields : read) {
        fuzz_assert(rereader.next(record));
        fuzz_assert(record.problem.empty());
        fuzz_assert(record.fields == fields);
    }
    fuzz_assert(!rereader.next(record));
    return 0;
}
