#pragma once

#include "exchange/LineReader.h"
#include "exchange/RecordSource.h"

#include <istream>
#include <string>

namespace exchange {

// Reads the cards of a vCard file (versions 2.1, 3.0 and 4.0, as phones, mail programs and
// address servers write them) one at a time, and maps each to the eleven fields.
class VCardReader : public RecordSource
{
public:
    explicit VCardReader(std::istream &in);
    // Goes on where a look at the first lines (to tell the format) left off.
    explicit VCardReader(LineReader lines);

    bool next(SourceRecord &record) override;
    std::uint64_t bytesRead() const override { return m_lines.bytesRead(); }

    // One line after unfolding, with its place.
    struct Logical
    {
        std::string text;
        std::uint64_t line = 0;
        bool cut = false;
    };

private:
    bool readLogical(Logical &out);

    LineReader m_lines;
    bool m_havePending = false;
    Logical m_pending;
    std::uint64_t m_cards = 0;
};

} // namespace exchange
