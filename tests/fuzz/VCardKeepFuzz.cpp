// Any bytes read as kept cards: every card read whole comes back byte for byte when nothing
// changes, maps as the import reads it, and, changed in every field, reads back as changed.
#include "FuzzAssert.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardPatch.h"
#include "vcard/VCardReader.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

const vcard::Fields kChanged = { "Müller-Lüdenscheidt", "Hans;Jürgen", "Große Straße, Hof", "12a",
    "01067", "Dresden\nNeustadt", "+49 (351) 1", "0171/2", "3", "hj@example.de",
    "https://x.example/a,b;c\\d" };

// The one card in text, read whole and mapped.
vcard::VCardMapping readBack(const std::string &text)
{
    std::istringstream in(text);
    vcard::VCardReader reader(in);
    vcard::VCard card;
    fuzz_assert(reader.nextCard(card));
    fuzz_assert(card.whole);
    fuzz_assert(card.bytes() == text);
    vcard::VCard none;
    fuzz_assert(!reader.nextCard(none));
    return vcard::mapCard(card);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    vcard::VCardReader reader(in);
    std::istringstream again(text);
    vcard::VCardReader importer(again);
    vcard::VCard card;
    vcard::SourceRecord record;
    size_t at = 0;
    while (reader.nextCard(card)) {
        fuzz_assert(importer.next(record));
        const vcard::VCardMapping mapping = vcard::mapCard(card);
        if (!card.dropped) {
            fuzz_assert(mapping.problem == record.problem);
            fuzz_assert(mapping.fields == record.fields);
        }
        if (!card.whole)
            continue;
        // The card's bytes are where it stands in the input.
        at = text.find(card.bytes(), at);
        fuzz_assert(at != std::string::npos);
        if (!mapping.problem.empty())
            continue;
        fuzz_assert(vcard::patchCard(card, mapping.fields) == card.bytes());
        const vcard::VCardMapping changed = readBack(vcard::patchCard(card, kChanged));
        fuzz_assert(changed.problem.empty());
        fuzz_assert(changed.fields == kChanged);
    }
    fuzz_assert(!importer.next(record));
    return 0;
}
