/*
 * Maps a card's properties to the eleven contact fields in one pass. VCardMapper::take() sees each
 * property once, in order, and keeps the last VERSION, the first N and non-empty FN, and for ADR,
 * each TEL kind, EMAIL and URL the most preferred value with its property index; the first problem
 * met freezes it. finish() then checks END:VCARD and the version and splits the kept texts into
 * fields. mapCard() drives this over a whole card.
 */
#include "vcard/VCardMapping.h"

#include "vcard/Charset.h"
#include "vcard/RecordSource.h"
#include "vcard/VCardText.h"

#include <optional>
#include <utility>
#include <vector>

namespace vcard {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void mapName(const std::string &formatted, Fields &f)
{
    // "Firstname Name": the last word is the family name.
    const std::string_view fn = text::trim(formatted);
    // Example: "Anna Maria Berg" gives Name "Berg" and Firstname "Anna Maria"; a single word fills
    // Name only.
    size_t space = fn.find_last_of(" \t");
    if (space == std::string_view::npos) {
        f[kName] = std::string(fn);
    } else {
        f[kName] = std::string(fn.substr(space + 1));
        f[kFirstname] = std::string(text::trim(fn.substr(0, space)));
    }
}

void mapAddress(const std::string &adr, Fields &f)
{
    // ADR components by position: 2 is the street, 3 the locality, 5 the postal code; missing ones
    // read as empty.
    const std::vector<std::string> parts = text::components(adr);
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    const std::string street = part(2);
    // A last word that starts with a digit is the house number: 12, 12a, 114-116.
    size_t space = street.size();
    // Walks back to the start of the last word; "Hauptstraße 12a" stops at "12a", and the one
    // whitespace byte before it is dropped from the street.
    while (space > 0 && !isSpace(street[space - 1]))
        --space;
    if (space < street.size() && isDigit(street[space])) {
        f[kHousenumber] = street.substr(space);
        f[kAddress] = space > 0 ? street.substr(0, space - 1) : std::string();
    } else {
        f[kAddress] = street;
    }
    f[kCity] = part(3);
    f[kPostalcode] = part(5);
}

} // namespace

void VCardMapper::Choice::offer(std::string text, int rank, std::size_t at)
{
    // The most preferred value of one kind, the first of equals; only that one is kept.
    if (index == VCardMapping::kNone || rank < pref) {
        value = std::move(text);
        pref = rank;
        index = at;
    }
}

bool VCardMapper::reads(std::string_view n)
{
    return n == "N" || n == "FN" || n == "ADR" || n == "TEL" || n == "EMAIL" || n == "URL";
}

void VCardMapper::take(const VCardProperty &p, std::size_t index)
{
    // Once a problem is set, every later property is ignored and the message names the first.
    if (!m_problem.empty())
        return;
    if (p.name.empty()) {
        m_problem = "line " + std::to_string(p.line) + " is not a property";
    } else if (p.cut) {
        if (reads(p.name))
            m_problem = "line " + std::to_string(p.line) + " is longer than "
                + std::to_string(kMaxLine) + " bytes";
    } else if (p.name == "VERSION") {
        m_version = std::string(text::trim(p.value));
    } else if (reads(p.name)) {
        takeValue(p, index);
    }
}

// Takes what the fields need from one property that the mapping reads.
void VCardMapper::takeValue(const VCardProperty &p, std::size_t index)
{
    const text::ValueForm form = text::valueForm(p.parameters);
    std::string problem;
    std::optional<std::string> text = text::decodeValue(p, form, problem);
    if (!text) {
        m_problem = problem + " (line " + std::to_string(p.line) + ")";
        return;
    }
    const std::string &n = p.name;
    if (n == "N") {
        // Only the first N counts, even one with neither name; finish() then falls back to FN but
        // still reports its index.
        if (m_n != VCardMapping::kNone)
            return;
        const std::vector<std::string> parts = text::components(*text);
        m_n = index;
        m_family = parts.empty() ? std::string() : parts[0];
        m_given = parts.size() > 1 ? parts[1] : std::string();
    } else if (n == "FN") {
        // An FN whose value is empty leaves room for a later FN.
        if (m_formatted.empty())
            m_formatted = text::unescape(*text);
    } else if (n == "ADR") {
        m_address.offer(std::move(*text), form.pref, index);
    } else if (n == "TEL") {
        std::string number = text::unescape(*text);
        // 4.0 gives numbers as tel: addresses.
        if (form.valueType == "uri" && text::startsWithName(number, "tel:")) {
            std::string decoded = text::decodeHexEscapes(std::string_view(number).substr(4), '%');
            // Escapes that make no UTF-8 stay as they were written.
            number = charset::isUtf8(decoded) ? std::move(decoded) : number.substr(4);
        }
        // A TEL typed both cell and fax counts as mobile: cell is tested first.
        if (form.hasType("cell"))
            m_mobile.offer(std::move(number), form.pref, index);
        else if (form.hasType("fax"))
            m_fax.offer(std::move(number), form.pref, index);
        else
            m_telephone.offer(std::move(number), form.pref, index);
    } else if (n == "EMAIL") {
        m_email.offer(text::unescape(*text), form.pref, index);
    } else if (n == "URL") {
        m_website.offer(text::unescape(*text), form.pref, index);
    }
}

VCardMapping VCardMapper::finish(bool ended) const
{
    VCardMapping m;
    if (!ended) {
        m.problem = "the card has no END:VCARD";
        return m;
    }
    m.problem = m_problem;
    // A card without VERSION passes; any value but 2.1, 3.0 and 4.0 is refused.
    if (m.problem.empty() && !m_version.empty() && m_version != "2.1" && m_version != "3.0"
        && m_version != "4.0")
        m.problem = "vCard version " + m_version + " is not supported";
    if (!m.problem.empty())
        return m;
    Fields &f = m.fields;
    m.n = m_n;
    m.nameFromN = m_n != VCardMapping::kNone && !(m_family.empty() && m_given.empty());
    if (m.nameFromN) {
        f[kName] = m_family;
        f[kFirstname] = m_given;
    } else {
        mapName(m_formatted, f);
    }
    // Without an ADR the four address fields stay empty.
    if (m_address.index != VCardMapping::kNone)
        mapAddress(m_address.value, f);
    m.address = m_address.index;
    f[kTelephone] = m_telephone.value;
    m.telephone = m_telephone.index;
    f[kMobile] = m_mobile.value;
    m.mobile = m_mobile.index;
    f[kFax] = m_fax.value;
    m.fax = m_fax.index;
    f[kEmail] = m_email.value;
    m.email = m_email.index;
    f[kWebsite] = m_website.value;
    m.website = m_website.index;
    return m;
}

VCardMapping mapCard(const VCard &card)
{
    if (card.dropped) {
        VCardMapping m;
        m.problem = "the card is longer than " + std::to_string(kMaxKeptCard) + " bytes";
        return m;
    }
    VCardMapper mapper;
    // The index is the property's position in the card, which callers use to find the property
    // again.
    for (std::size_t i = 0; i < card.properties.size(); ++i)
        mapper.take(card.properties[i], i);
    return mapper.finish(card.ended);
}

} // namespace vcard
