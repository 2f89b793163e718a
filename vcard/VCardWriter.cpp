/*
 * Turns a record's fields into one vCard 3.0 card. uid hashes the table id and record number with
 * SHA-1 into a fixed UUID, and append hands it to appendCard. appendCard writes BEGIN, VERSION,
 * UID, N and FN, then ADR, phone, email and URL lines only for fields that are not empty. Every
 * property goes through appendProperty, so values must arrive already escaped.
 */
#include "vcard/VCardWriter.h"

#include "vcard/Sha1.h"
#include "vcard/VCardText.h"

#include <array>
#include <utility>

namespace vcard {

namespace {

using text::escaped;

// head holds the name and any parameters, such as "TEL;TYPE=cell"; the joined line is folded
// before it is appended.
void appendProperty(std::string &out, std::string_view head, std::string_view value)
{
    std::string line(head);
    line += ':';
    line += value;
    text::appendFolded(out, line);
}

} // namespace

VCardWriter::VCardWriter(std::string tableId) : m_tableId(std::move(tableId)) { }

std::string VCardWriter::uid(std::int64_t number) const
{
    // The slash keeps table "t1" with record 23 ("t1/23") apart from table "t12" with record 3
    // ("t12/3").
    const std::array<unsigned char, 20> digest = sha1(m_tableId + "/" + std::to_string(number));
    std::array<unsigned char, 16> id;
    std::copy(digest.begin(), digest.begin() + 16, id.begin());
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x50); // version 5: name-based, SHA-1
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80); // the RFC's variant
    static const char *const hex = "0123456789abcdef";
    std::string text = "urn:uuid:";
    for (size_t i = 0; i < id.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[id[i] >> 4];
        text += hex[id[i] & 0x0F];
    }
    return text;
}

void VCardWriter::append(std::string &out, std::int64_t number, const Fields &fields) const
{
    appendCard(out, uid(number), fields);
}

void VCardWriter::appendCard(std::string &out, const std::string &uid, const Fields &f)
{
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    appendProperty(out, "UID", text::escaped(uid));
    // N has five components; additional names, prefix and suffix stay empty.
    appendProperty(out, "N", escaped(f[kName]) + ";" + escaped(f[kFirstname]) + ";;;");
    std::string formatted = f[kFirstname];
    // The space goes in only when both names are present, so a first name "Ann" alone gives "Ann".
    if (!formatted.empty() && !f[kName].empty())
        formatted += ' ';
    formatted += f[kName];
    appendProperty(out, "FN", escaped(formatted));
    std::string street = f[kAddress];
    if (!street.empty() && !f[kHousenumber].empty())
        street += ' ';
    street += f[kHousenumber];
    // Street, city and postal code fill ADR's third, fourth and sixth components; the others stay
    // empty.
    if (!street.empty() || !f[kCity].empty() || !f[kPostalcode].empty())
        appendProperty(out, "ADR;TYPE=home",
            ";;" + escaped(street) + ";" + escaped(f[kCity]) + ";;" + escaped(f[kPostalcode])
                + ";");
    const std::pair<std::size_t, const char *> single[] = {
        { kTelephone, "TEL;TYPE=voice" },
        { kMobile, "TEL;TYPE=cell" },
        { kFax, "TEL;TYPE=fax" },
        { kEmail, "EMAIL;TYPE=internet" },
        { kWebsite, "URL" },
    };
    // Each pair gives a field and its property head; an empty field writes no line.
    for (const auto &[field, head] : single)
        if (!f[field].empty())
            appendProperty(out, head, escaped(f[field]));
    out += "END:VCARD\r\n";
}

} // namespace vcard
