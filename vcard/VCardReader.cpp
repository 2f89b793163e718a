#include "vcard/VCardReader.h"

#include "base/Utf8.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardText.h"

#include <algorithm>
#include <utility>

namespace vcard {

namespace {

using text::trim;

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
        if (!room(property.lines.size() + property.value.size() + property.head.size()))
            return;
        m_card.properties.push_back(std::move(property));
    }
    void attach(const VCardReader::Logical &logical) override
    {
        m_card.whole = m_card.whole && logical.whole;
        if (room(logical.bytes.size()))
            m_card.properties.back().lines += logical.bytes;
    }

private:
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

bool VCardReader::readLogical(Logical &out)
{
    if (m_havePending) {
        m_havePending = false;
        out = std::move(m_pending);
        return true;
    }
    if (!m_lines.next(out.text))
        return false;
    out.line = m_lines.lineNumber();
    out.cut = m_lines.cut();
    out.whole = m_keepBytes && !out.cut;
    out.bytes.clear();
    auto keep = [&](std::string_view line) {
        if (!out.whole)
            return;
        if (out.bytes.size() + line.size() > kMaxKeptCard) {
            out.whole = false;
            out.bytes.clear();
            return;
        }
        out.bytes.append(line);
        out.bytes.append(m_lines.ending());
    };
    keep(out.text);
    std::string more;
    auto append = [&](std::string_view piece) {
        const size_t room = kMaxLine - std::min(kMaxLine, out.text.size());
        if (piece.size() > room)
            out.cut = true;
        out.text.append(piece.substr(0, std::min(room, piece.size())));
    };
    // Where the value starts is looked for once, as the line grows.
    size_t scanned = 0;
    bool quoted = false;
    bool headerKnown = false;
    bool quotedPrintable = false;
    auto findHeader = [&] {
        for (; !headerKnown && scanned < out.text.size(); ++scanned) {
            const char c = out.text[scanned];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ':' && !quoted) {
                headerKnown = true;
                quotedPrintable = containsText(
                    std::string_view(out.text).substr(0, scanned), "QUOTED-PRINTABLE");
            }
        }
    };
    for (;;) {
        findHeader();
        // 2.1's quoted-printable values go on after a line that ends in "=".
        if (quotedPrintable && !out.text.empty() && out.text.back() == '=') {
            if (!m_lines.next(more))
                return true;
            if (base::sameName(trim(more), "END:VCARD")) {
                m_lines.unread(std::move(more));
                return true;
            }
            out.text.pop_back();
            out.cut = out.cut || m_lines.cut();
            out.whole = out.whole && !m_lines.cut();
            keep(more);
            append(more);
            continue;
        }
        if (!m_lines.next(more))
            return true;
        if (more.empty() || (more[0] != ' ' && more[0] != '\t')) {
            m_lines.unread(std::move(more));
            return true;
        }
        out.cut = out.cut || m_lines.cut();
        out.whole = out.whole && !m_lines.cut();
        keep(more);
        append(std::string_view(more).substr(1));
    }
}

bool VCardReader::readCard(CardSink &sink, Place &place, bool &ended)
{
    Logical logical;
    VCardProperty p;
    auto take = [&] {
        p.lines = std::move(logical.bytes);
        p.ownBytes = p.lines.size();
        p.line = logical.line;
        p.cut = logical.cut;
        sink.property(p, logical.whole);
    };
    // Outside a card: lines before, between and after cards are passed over.
    for (;;) {
        if (!readLogical(logical))
            return false;
        if (text::parseProperty(logical.text, p) && isBeginCard(p))
            break;
    }
    place = { logical.line, ++m_cards };
    take();

    ended = false;
    int nested = 0; // 2.1's AGENT holds a whole card of its own
    bool agentOpen = false;
    bool binary = false; // the lines of an unindented BASE64 value follow
    for (;;) {
        if (!readLogical(logical))
            return true;
        if (trim(logical.text).empty()) {
            binary = false;
            sink.attach(logical);
            continue;
        }
        if (!text::parseProperty(logical.text, p)) {
            if (binary || nested > 0) {
                sink.attach(logical);
            } else {
                p = VCardProperty();
                take();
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
            return true;
        }
        agentOpen = p.name == "AGENT" && trim(p.value).empty();
        if (nested > 0) {
            if (isEndCard(p))
                --nested;
            sink.attach(logical);
            continue;
        }
        const bool end = isEndCard(p);
        binary = text::valueForm(p.parameters).isBase64();
        take();
        if (end) {
            ended = true;
            return true;
        }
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
    card = VCard();
    KeepingSink sink(card);
    Place place;
    if (!readCard(sink, place, card.ended))
        return false;
    card.line = place.line;
    return true;
}

} // namespace vcard
