#pragma once

#include "vcard/LineReader.h"
#include "vcard/RecordSource.h"
#include "vcard/VCard.h"

#include <istream>
#include <string>

namespace vcard {

// Reads the cards of a vCard file (versions 2.1, 3.0 and 4.0, as phones, mail programs and
// address servers write them) one at a time: as the eleven fields, or as the card's lines.
class VCardReader : public RecordSource
{
public:
    explicit VCardReader(std::istream &in);
    // Goes on where a look at the first lines (to tell the format) left off.
    explicit VCardReader(LineReader lines);

    // The next card mapped to the eleven fields; its lines are not kept.
    bool next(SourceRecord &record) override;
    // The next card with every line kept; false at the end of the input.
    bool nextCard(VCard &card);
    std::uint64_t bytesRead() const override { return m_lines.bytesRead(); }

    // One line after unfolding, with its place and the bytes it was read from.
    struct Logical
    {
        std::string text;
        std::string bytes;
        std::uint64_t line = 0;
        bool cut = false;
        bool whole = true; // bytes holds every byte of the line
    };

    // Where the lines of a card go as they are read.
    class CardSink
    {
    public:
        virtual ~CardSink() = default;
        // whole: the property's lines hold every byte it was read from.
        virtual void property(VCardProperty &property, bool whole) = 0;
        // Lines that belong to the property before them.
        virtual void attach(const Logical &logical) = 0;
    };

private:
    bool readLogical(Logical &out);
    // Reads up to a card's BEGIN:VCARD, left in logical and p; false when no card is left.
    bool readBegin(Logical &logical, VCardProperty &p);
    // One card, from its BEGIN:VCARD on; false when no card is left. ended tells whether the
    // card had its END:VCARD.
    bool readCard(CardSink &sink, Place &place, bool &ended);
    // The rest of the card whose BEGIN:VCARD was just read; whether it had its END:VCARD.
    bool readRest(CardSink &sink, Logical &logical, VCardProperty &p);

    LineReader m_lines;
    bool m_keepBytes = false;
    bool m_havePending = false;
    Logical m_pending;
    std::uint64_t m_cards = 0;
};

} // namespace vcard
