/*
 * Reads vCard input one card at a time and passes each card's lines to a CardSink as they are
 * read. readLogical joins folded lines and quoted-printable soft breaks through Unfolding,
 * readBegin skips to a BEGIN:VCARD, and readRest sorts each later line into a property handed on
 * or into bytes attached to the property before it. next maps through MappingSink and keeps no
 * lines; nextCard stores lines and raw bytes through KeepingSink. A BEGIN:VCARD met inside an
 * unfinished card is stashed and read again as the start of the next card.
 */
#include "vcard/VCardReader.h"

#include "base/Utf8.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardText.h"

#include <algorithm>
#include <utility>

namespace vcard {

namespace {

using text::trim;

// Compares part with base::sameName at each offset of text; it is used on a property's head to
// find QUOTED-PRINTABLE among its parameters.
bool containsText(std::string_view text, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (base::sameName(text.substr(i, part.size()), part))
            return true;
    return false;
}

bool isBeginCard(const VCardProperty &p)
{
    return p.name == "BEGIN" && base::sameName(trim(p.value), "VCARD");
}

bool isEndCard(const VCardProperty &p)
{
    return p.name == "END" && base::sameName(trim(p.value), "VCARD");
}

// Maps the lines as they come and keeps none.
class MappingSink : public VCardReader::CardSink
{
public:
    // Indexes run from 0, starting with BEGIN:VCARD; attached lines (blank, BASE64 or nested AGENT
    // lines) never reach the mapper.
    void property(VCardProperty &property, bool) override { m_mapper.take(property, m_count++); }
    void attach(const VCardReader::Logical &) override { }
    VCardMapping finish(bool ended) const { return m_mapper.finish(ended); }

private:
    VCardMapper m_mapper;
    std::size_t m_count = 0;
};

// Keeps every line, up to the size a card may take.
class KeepingSink : public VCardReader::CardSink
{
public:
    explicit KeepingSink(VCard &card) : m_card(card) { }

    void property(VCardProperty &property, bool whole) override
    {
        m_card.whole = m_card.whole && whole;
        // Raw lines plus the parsed head and value count toward the limit; once the card is
        // dropped, this and every later property is left out.
        if (!room(property.lines.size() + property.value.size() + property.head.size()))
            return;
        m_card.properties.push_back(std::move(property));
    }
    void attach(const VCardReader::Logical &logical) override
    {
        m_card.whole = m_card.whole && logical.whole;
        // back() relies on BEGIN:VCARD having been pushed first; once the card is dropped, room
        // stays false, so back() is not reached.
        if (room(logical.bytes.size()))
            m_card.properties.back().lines += logical.bytes;
    }

private:
    // The running total grows even for bytes that are not kept, so the first pass over
    // kMaxKeptCard drops the card for good.
    bool room(std::size_t bytes)
    {
        m_kept += bytes;
        if (m_kept > kMaxKeptCard) {
            m_card.whole = false;
            m_card.dropped = true;
        }
        return !m_card.dropped;
    }

    VCard &m_card;
    std::size_t m_kept = 0;
};

} // namespace

VCardReader::VCardReader(std::istream &in) : m_lines(in, kMaxLine) { }

VCardReader::VCardReader(LineReader lines) : m_lines(std::move(lines)) { }

namespace {

// Joins the lines that continue a logical line onto it, keeping the bytes they were read from
// while they fit.
class Unfolding
{
public:
    Unfolding(VCardReader::Logical &out, const LineReader &lines) : m_out(out), m_lines(lines)
    {
        keep(m_out.text);
    }

    // 2.1's quoted-printable values go on after a line that ends in "=".
    bool softBreak()
    {
        findHeader();
        // Until the unquoted ':' is found, or when the head lacks QUOTED-PRINTABLE, a trailing '='
        // is just part of the value.
        return m_quotedPrintable && !m_out.text.empty() && m_out.text.back() == '=';
    }

    // A line just read (line, as read) that continues the logical one with piece.
    void add(std::string_view line, std::string_view piece)
    {
        m_out.cut = m_out.cut || m_lines.cut();
        m_out.whole = m_out.whole && !m_lines.cut();
        keep(line);
        // This is the room left under kMaxLine, never below zero: once text holds kMaxLine bytes,
        // room is 0, nothing more is appended and any nonempty piece sets cut.
        const size_t room = kMaxLine - std::min(kMaxLine, m_out.text.size());
        if (piece.size() > room)
            m_out.cut = true;
        m_out.text.append(piece.substr(0, std::min(room, piece.size())));
    }

private:
    void keep(std::string_view line)
    {
        if (!m_out.whole)
            return;
        // Over the limit, all bytes kept so far are cleared rather than left partial.
        if (m_out.bytes.size() + line.size() > kMaxKeptCard) {
            m_out.whole = false;
            m_out.bytes.clear();
            return;
        }
        m_out.bytes.append(line);
        m_out.bytes.append(m_lines.ending());
    }

    // Where the value starts is looked for once, as the line grows.
    void findHeader()
    {
        for (; !m_headerKnown && m_scanned < m_out.text.size(); ++m_scanned) {
            const char c = m_out.text[m_scanned];
            if (c == '"') {
                m_quoted = !m_quoted;
            } else if (c == ':' && !m_quoted) {
                m_headerKnown = true;
                m_quotedPrintable = containsText(
                    std::string_view(m_out.text).substr(0, m_scanned), "QUOTED-PRINTABLE");
            }
        }
    }

    VCardReader::Logical &m_out;
    const LineReader &m_lines;
    size_t m_scanned = 0;
    bool m_quoted = false;
    bool m_headerKnown = false;
    bool m_quotedPrintable = false;
};

// Hands a property to the sink with the bytes and the place of the line it was read from.
void hand(VCardReader::CardSink &sink, VCardProperty &p, VCardReader::Logical &logical)
{
    // ownBytes is the size of the property's own bytes, taken before attach appends later lines to
    // lines.
    p.lines = std::move(logical.bytes);
    p.ownBytes = p.lines.size();
    p.line = logical.line;
    p.cut = logical.cut;
    sink.property(p, logical.whole);
}

} // namespace

bool VCardReader::readLogical(Logical &out)
{
    // A BEGIN:VCARD line stashed by readRest comes back first, already unfolded.
    if (m_havePending) {
        m_havePending = false;
        out = std::move(m_pending);
        return true;
    }
    if (!m_lines.next(out.text))
        return false;
    out.line = m_lines.lineNumber();
    out.cut = m_lines.cut();
    // Bytes are kept only for nextCard, and only when the first physical line arrived uncut.
    out.whole = m_keepBytes && !out.cut;
    out.bytes.clear();
    Unfolding unfolding(out, m_lines);
    std::string more;
    for (;;) {
        if (unfolding.softBreak()) {
            if (!m_lines.next(more))
                return true;
            // An END:VCARD after a dangling '=' is put back, so the card's end is not swallowed
            // into the value.
            if (base::sameName(trim(more), "END:VCARD")) {
                m_lines.unread(std::move(more));
                return true;
            }
            out.text.pop_back();
            unfolding.add(more, more);
            continue;
        }
        if (!m_lines.next(more))
            return true;
        // Only a line starting with a space or tab folds on, minus that one character; an empty
        // line or any other line is put back to start the next logical line.
        if (more.empty() || (more[0] != ' ' && more[0] != '\t')) {
            m_lines.unread(std::move(more));
            return true;
        }
        unfolding.add(more, std::string_view(more).substr(1));
    }
}

// Outside a card: lines before, between and after cards are passed over.
bool VCardReader::readBegin(Logical &logical, VCardProperty &p)
{
    for (;;) {
        if (!readLogical(logical))
            return false;
        if (text::parseProperty(logical.text, p) && isBeginCard(p))
            return true;
    }
}

bool VCardReader::readCard(CardSink &sink, Place &place, bool &ended)
{
    Logical logical;
    VCardProperty p;
    if (!readBegin(logical, p))
        return false;
    // Cards are numbered from 1, in the order their BEGIN:VCARD lines are met.
    place = { logical.line, ++m_cards };
    hand(sink, p, logical);
    ended = readRest(sink, logical, p);
    return true;
}

bool VCardReader::readRest(CardSink &sink, Logical &logical, VCardProperty &p)
{
    int nested = 0; // 2.1's AGENT holds a whole card of its own
    bool agentOpen = false;
    bool binary = false; // the lines of an unindented BASE64 value follow
    for (;;) {
        if (!readLogical(logical))
            return false;
        if (trim(logical.text).empty()) {
            binary = false;
            sink.attach(logical);
            continue;
        }
        if (!text::parseProperty(logical.text, p)) {
            // An unparseable line inside a BASE64 value or a nested card belongs to the property
            // before it; any other is handed on as an empty property, so its bytes stay.
            if (binary || nested > 0) {
                sink.attach(logical);
            } else {
                p = VCardProperty();
                hand(sink, p, logical);
            }
            continue;
        }
        if (isBeginCard(p)) {
            if (agentOpen || nested > 0) {
                ++nested;
                agentOpen = false;
                sink.attach(logical);
                continue;
            }
            // A card that never ended; the next one starts here.
            m_pending = std::move(logical);
            m_havePending = true;
            return false;
        }
        // This is recomputed for every parsed property, so at the top level only a BEGIN:VCARD
        // that directly follows an empty AGENT opens a nested card.
        agentOpen = p.name == "AGENT" && trim(p.value).empty();
        if (nested > 0) {
            if (isEndCard(p))
                --nested;
            sink.attach(logical);
            continue;
        }
        const bool end = isEndCard(p);
        // The flag follows the property just read; lines after it that do not parse are attached
        // to it.
        binary = text::valueForm(p.parameters).isBase64();
        hand(sink, p, logical);
        if (end)
            return true;
    }
}

bool VCardReader::next(SourceRecord &record)
{
    m_keepBytes = false;
    MappingSink sink;
    bool ended = false;
    if (!readCard(sink, record.place, ended))
        return false;
    VCardMapping mapping = sink.finish(ended);
    record.problem = std::move(mapping.problem);
    record.fields = std::move(mapping.fields);
    return true;
}

bool VCardReader::nextCard(VCard &card)
{
    m_keepBytes = true;
    // card.ended stays false when the input runs out, or when another BEGIN:VCARD arrives before
    // END:VCARD.
    card = VCard();
    KeepingSink sink(card);
    Place place;
    if (!readCard(sink, place, card.ended))
        return false;
    card.line = place.line;
    return true;
}

} // namespace vcard
