#include "vcard/VCardPatch.h"

#include "vcard/FormatError.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardText.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// How a changed property is written. Its group, name and parameters stay as written, but for
// those that said how the old value was encoded (ENCODING, CHARSET, 2.1's bare QUOTED-PRINTABLE):
// the new value takes the form of the card's version, so that any reader of that version reads
// it. 3.0 and 4.0: UTF-8, with \ ; , and line breaks escaped. 2.1: only \ and ; escaped, and text
// that is not plain ASCII as UTF-8 in quoted-printable, broken softly. A number written as a tel:
// address stays one; a new number in a 4.0 card is one, as 4.0 asks. The line is folded at 75
// bytes and ends as the card's BEGIN line ends, even where the card's own lines are longer: the
// standard asks for it, and every reader unfolds. FN is left as it is when the name changes:
// written from the fields by the mapping's split rule, it could lose a word of a name that N
// holds whole.
namespace vcard {

namespace {

enum class Version { v21, v30, v40 };

Version versionOf(const VCard &card)
{
    const std::string_view version = card.version();
    if (version == "2.1")
        return Version::v21;
    return version == "4.0" ? Version::v40 : Version::v30;
}

// 2.1 escapes only the backslash and the component separator; a line break is written as it
// is, inside a quoted-printable value.
std::string escapedFor(Version version, std::string_view text)
{
    if (version != Version::v21)
        return text::escaped(text);
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '\\' || c == ';')
            out += '\\';
        out += c;
    }
    return out;
}

// A number as a tel: address; only digits, letters and the visual separators stay as they are.
std::string telUri(std::string_view number)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "tel:";
    for (char c : number) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
            || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.' || c == '(' || c == ')';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::size_t quotes(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
}

bool needsQuotedPrintable(std::string_view text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            return true;
    }
    return false;
}

// The value with each line break written as \n. A part of a value that was quoted-printable and
// is kept as it was can hold line breaks as they are; outside quoted-printable they would end
// the line.
void appendBreaksEscaped(std::string &out, std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\r' && value[i] != '\n') {
            out += value[i];
            continue;
        }
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            ++i;
        out += "\\n";
    }
}

// head:value as 2.1 writes text that is not plain ASCII: UTF-8, quoted-printable, lines broken
// softly with "=" so that none is longer than 75 bytes. Spaces are encoded too, so that no line
// ends in one.
void appendQuotedPrintable(
    std::string &out, std::string head, std::string_view text, std::string_view lineEnd)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line = std::move(head) + ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
    bool anyOnLine = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        std::string token;
        if (byte > 0x20 && byte < 0x7F && c != '=')
            token = c;
        else
            token = { '=', kHex[byte >> 4], kHex[byte & 0x0F] };
        if (anyOnLine && line.size() + token.size() > 74) {
            out += line;
            out += '=';
            out += lineEnd;
            line.clear();
        }
        line += token;
        anyOnLine = true;
    }
    out += line;
    out += lineEnd;
}

class CardPatch
{
public:
    CardPatch(const VCard &card, const VCardMapping &mapping)
        : m_card(card),
          m_mapping(mapping),
          m_version(versionOf(card)),
          m_lineEnd(card.lineEnd()),
          m_replaced(card.properties.size())
    { }

    void name(const Fields &fields);
    void address(const Fields &fields);
    void single(std::size_t field, std::size_t index, const std::string &value);
    std::string result() const;

private:
    const Fields &old() const { return m_mapping.fields; }
    // The property's head without what said how its old value was encoded.
    std::string plainHead(const VCardProperty &property) const;
    // The property's value as UTF-8, still escaped.
    std::string decoded(const VCardProperty &property) const;
    std::string lines(std::string head, std::string_view value) const;
    void replace(std::size_t index, std::string_view value);
    void replaceComponents(
        std::size_t index, const std::vector<std::pair<std::size_t, std::string>> &changes);
    void remove(std::size_t index);
    void add(std::string head, std::string_view value);
    std::size_t addedPlace() const;

    const VCard &m_card;
    const VCardMapping &m_mapping;
    Version m_version;
    std::string_view m_lineEnd;
    std::vector<std::optional<std::string>> m_replaced; // the new own lines, by property
    std::string m_added; // before END:VCARD
};

std::string CardPatch::plainHead(const VCardProperty &property) const
{
    std::string head = property.head.substr(0, property.head.find(';'));
    for (const VCardParameter &parameter : property.parameters) {
        // One with an odd number of quotes names no encoding, and without it the quotes of
        // the line would not pair up as before.
        const std::string_view value = parameter.value ? *parameter.value : std::string_view();
        const bool pairedQuotes = (quotes(parameter.name) + quotes(value)) % 2 == 0;
        if (text::describesEncoding(parameter) && pairedQuotes)
            continue;
        head += ';';
        head += parameter.name;
        if (parameter.value) {
            head += '=';
            head += *parameter.value;
        }
    }
    return head;
}

std::string CardPatch::decoded(const VCardProperty &property) const
{
    std::string problem;
    // The mapping has decoded every property it reads, so this cannot fail.
    std::optional<std::string> text
        = text::decodeValue(property, text::valueForm(property.parameters), problem);
    if (!text)
        throw FormatError(problem);
    return std::move(*text);
}

std::string CardPatch::lines(std::string head, std::string_view value) const
{
    std::string out;
    if (m_version == Version::v21 && needsQuotedPrintable(value)) {
        appendQuotedPrintable(out, std::move(head), value, m_lineEnd);
    } else {
        head += ':';
        appendBreaksEscaped(head, value);
        text::appendFolded(out, head, m_lineEnd);
    }
    return out;
}

void CardPatch::replace(std::size_t index, std::string_view value)
{
    m_replaced[index] = lines(plainHead(m_card.properties[index]), value);
}

void CardPatch::replaceComponents(
    std::size_t index, const std::vector<std::pair<std::size_t, std::string>> &changes)
{
    std::vector<std::string> parts = text::escapedComponents(decoded(m_card.properties[index]));
    bool empty = true;
    for (const auto &[at, text] : changes) {
        if (parts.size() <= at)
            parts.resize(at + 1);
        parts[at] = escapedFor(m_version, text);
    }
    std::string value;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        value += (i ? ";" : "") + parts[i];
        empty = empty && parts[i].empty();
    }
    if (empty)
        remove(index);
    else
        replace(index, value);
}

void CardPatch::remove(std::size_t index)
{
    m_replaced[index] = std::string();
}

void CardPatch::add(std::string head, std::string_view value)
{
    m_added += lines(std::move(head), value);
}

void CardPatch::name(const Fields &f)
{
    const bool family = f[kName] != old()[kName];
    const bool given = f[kFirstname] != old()[kFirstname];
    if (!family && !given)
        return;
    if (m_mapping.n == VCardMapping::kNone) {
        add("N",
            escapedFor(m_version, f[kName]) + ";" + escapedFor(m_version, f[kFirstname]) + ";;;");
        return;
    }
    // When FN gave the name, N had neither part: both are written, so that N gives it now.
    std::vector<std::pair<std::size_t, std::string>> changes;
    if (family || !m_mapping.nameFromN)
        changes.emplace_back(0, f[kName]);
    if (given || !m_mapping.nameFromN)
        changes.emplace_back(1, f[kFirstname]);
    replaceComponents(m_mapping.n, changes);
}

void CardPatch::address(const Fields &f)
{
    const bool street = f[kAddress] != old()[kAddress] || f[kHousenumber] != old()[kHousenumber];
    const bool city = f[kCity] != old()[kCity];
    const bool postalCode = f[kPostalcode] != old()[kPostalcode];
    if (!street && !city && !postalCode)
        return;
    // The house number goes last, where the mapping looks for it.
    std::string streetText = f[kAddress];
    if (!streetText.empty() && !f[kHousenumber].empty())
        streetText += ' ';
    streetText += f[kHousenumber];
    if (m_mapping.address == VCardMapping::kNone) {
        add(m_version == Version::v21 ? "ADR;HOME" : "ADR;TYPE=home",
            ";;" + escapedFor(m_version, streetText) + ";" + escapedFor(m_version, f[kCity]) + ";;"
                + escapedFor(m_version, f[kPostalcode]) + ";");
        return;
    }
    std::vector<std::pair<std::size_t, std::string>> changes;
    if (street)
        changes.emplace_back(2, streetText);
    if (city)
        changes.emplace_back(3, f[kCity]);
    if (postalCode)
        changes.emplace_back(5, f[kPostalcode]);
    replaceComponents(m_mapping.address, changes);
}

// The head of a new property for that field, as the card's version writes it.
std::string newHead(std::size_t field, Version version)
{
    const bool v21 = version == Version::v21;
    switch (field) {
    case kTelephone:
        return v21                    ? "TEL;VOICE"
            : version == Version::v40 ? "TEL;VALUE=uri;TYPE=voice"
                                      : "TEL;TYPE=voice";
    case kMobile:
        return v21                    ? "TEL;CELL"
            : version == Version::v40 ? "TEL;VALUE=uri;TYPE=cell"
                                      : "TEL;TYPE=cell";
    case kFax:
        return v21                    ? "TEL;FAX"
            : version == Version::v40 ? "TEL;VALUE=uri;TYPE=fax"
                                      : "TEL;TYPE=fax";
    case kEmail:
        return v21 ? "EMAIL;INTERNET" : version == Version::v40 ? "EMAIL" : "EMAIL;TYPE=internet";
    default:
        return "URL";
    }
}

void CardPatch::single(std::size_t field, std::size_t index, const std::string &value)
{
    if (value == old()[field])
        return;
    const bool telephone = field == kTelephone || field == kMobile || field == kFax;
    if (index == VCardMapping::kNone) {
        if (telephone && m_version == Version::v40)
            add(newHead(field, m_version), telUri(value));
        else
            add(newHead(field, m_version), escapedFor(m_version, value));
        return;
    }
    if (value.empty()) {
        remove(index);
        return;
    }
    // A number given as a tel: address stays one.
    const VCardProperty &property = m_card.properties[index];
    if (telephone && text::valueForm(property.parameters).valueType == "uri"
        && text::startsWithName(text::unescape(decoded(property)), "tel:"))
        replace(index, telUri(value));
    else
        replace(index, escapedFor(m_version, value));
}

// Whether the property's own last line ends in "=": in a quoted-printable value, a soft break.
bool endsInSoftBreak(const VCardProperty &property)
{
    std::string_view own = std::string_view(property.lines).substr(0, property.ownBytes);
    while (!own.empty() && (own.back() == '\n' || own.back() == '\r'))
        own.remove_suffix(1);
    return !own.empty() && own.back() == '=';
}

// Added lines go before END:VCARD, but not after a value that ends in a soft break: readers
// join the line after a soft break to the value, stopping only at END:VCARD, so the added line
// would become part of it. Only one such value can stand before END, so it is passed over.
std::size_t CardPatch::addedPlace() const
{
    const std::size_t end = m_card.properties.size() - 1;
    if (end > 1 && !m_replaced[end - 1] && endsInSoftBreak(m_card.properties[end - 1]))
        return end - 1;
    return end;
}

std::string CardPatch::result() const
{
    std::string out;
    const std::size_t added = addedPlace();
    for (std::size_t i = 0; i < m_card.properties.size(); ++i) {
        const VCardProperty &property = m_card.properties[i];
        if (i == added)
            out += m_added;
        if (!m_replaced[i]) {
            out += property.lines;
            continue;
        }
        out += *m_replaced[i];
        // The unindented lines after a 2.1 BASE64 value are that value: they go with it.
        if (!text::valueForm(property.parameters).isBase64())
            out.append(property.lines, property.ownBytes);
    }
    return out;
}

} // namespace

std::string patchCard(const VCard &card, const Fields &fields)
{
    if (!card.whole)
        throw FormatError("the card was not read whole, so it cannot be changed");
    const VCardMapping mapping = mapCard(card);
    if (!mapping.problem.empty())
        throw FormatError(mapping.problem);
    CardPatch patch(card, mapping);
    patch.name(fields);
    patch.address(fields);
    patch.single(kTelephone, mapping.telephone, fields[kTelephone]);
    patch.single(kMobile, mapping.mobile, fields[kMobile]);
    patch.single(kFax, mapping.fax, fields[kFax]);
    patch.single(kEmail, mapping.email, fields[kEmail]);
    patch.single(kWebsite, mapping.website, fields[kWebsite]);
    return patch.result();
}

} // namespace vcard
