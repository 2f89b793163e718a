/*
 * Turns a vCard stream into records, one card per next() call. readLogical undoes folding
 * (continuation lines that start with a space or tab) and quoted-printable soft line breaks, caps
 * each logical line at kMaxLine bytes and can hand back one line held over from the card before.
 * next skips text until BEGIN:VCARD and parses each line into a Property. Wanted properties go to
 * takeProperty, which decodes them and keeps the most preferred value of each kind in a Card, and
 * mapCard spreads the Card over the Fields. The first problem in a card stops further taking, and
 * the card is returned with that problem and empty fields.
 */
#include "exchange/VCardReader.h"

#include "exchange/Charset.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace exchange {

namespace {

char lower(char c)
{
    // Only ASCII letters change; every byte from 0x80 up passes as it is, so UTF-8 sequences are
    // never altered.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return lower(x) == lower(y);
    });
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && sameText(text.substr(0, prefix.size()), prefix);
}

bool containsText(std::string_view text, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (sameText(text.substr(i, part.size()), part))
            return true;
    return false;
}

std::string_view trim(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Where the value starts: the first ':' outside double quotes (parameter values may hold one).
size_t valueColon(std::string_view line)
{
    // Each double quote toggles the state, so in X;LABEL="a:b":c the colon inside the quotes is
    // passed over and the value is c.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

struct Property
{
    std::string name; // upper case, without its group
    std::vector<std::string> types; // lower case, from TYPE= and 2.1's bare parameters
    std::string encoding; // lower case
    std::string charset; // lower case
    std::string charsetAsWritten;
    std::string valueType; // lower case
    int pref = 101; // 1 is the most preferred; none comes after every PREF
    std::string value;
};

void addType(Property &p, std::string_view type)
{
    std::string t;
    for (char c : trim(type))
        t += lower(c);
    if (t.empty())
        return;
    // A bare PREF or TYPE=pref ranks the property first, like PREF=1, and is still kept as a type.
    if (t == "pref")
        p.pref = std::min(p.pref, 1);
    p.types.push_back(std::move(t));
}

std::string lowered(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += lower(c);
    return out;
}

std::string unquoted(std::string_view value)
{
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Splits at ',' outside double quotes.
std::vector<std::string_view> splitList(std::string_view text)
{
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            quoted = !quoted;
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

void addParameter(Property &p, std::string_view param)
{
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) {
        // 2.1 names a type or an encoding alone: TEL;CELL;VOICE, N;QUOTED-PRINTABLE.
        const std::string bare = lowered(trim(param));
        // These four words are the 2.1 encodings; every other bare word, such as CELL or WORK,
        // becomes a type.
        if (bare == "quoted-printable" || bare == "base64" || bare == "8bit" || bare == "7bit")
            p.encoding = bare;
        else
            addType(p, bare);
        return;
    }
    // Keys are compared in lower case; a key other than these five, such as LANGUAGE, is ignored.
    const std::string key = lowered(trim(param.substr(0, eq)));
    const std::string_view value = param.substr(eq + 1);
    if (key == "type") {
        // TYPE=a,b and 4.0's TYPE="a,b" alike.
        for (std::string_view part : splitList(value)) {
            // Each part is unquoted and then split at its own commas, so TYPE="work,voice",cell
            // gives work, voice and cell.
            const std::string types = unquoted(part);
            size_t start = 0;
            for (size_t comma; (comma = types.find(',', start)) != std::string::npos;
                 start = comma + 1)
                addType(p, std::string_view(types).substr(start, comma - start));
            addType(p, std::string_view(types).substr(start));
        }
    } else if (key == "encoding") {
        p.encoding = lowered(unquoted(value));
    } else if (key == "charset") {
        p.charsetAsWritten = unquoted(value);
        p.charset = lowered(p.charsetAsWritten);
    } else if (key == "value") {
        p.valueType = lowered(unquoted(value));
    } else if (key == "pref") {
        // One to three digits are taken: PREF=2 gives 2, while PREF=0, PREF=x or PREF=1000 give
        // 100, which still ranks above a property with no PREF at 101. The lowest of several
        // values wins.
        const std::string digits = unquoted(value);
        int n = 0;
        bool ok = !digits.empty() && digits.size() <= 3;
        for (size_t i = 0; ok && i < digits.size(); ++i) {
            ok = digits[i] >= '0' && digits[i] <= '9';
            n = n * 10 + (digits[i] - '0');
        }
        p.pref = std::min(p.pref, ok && n >= 1 ? n : 100);
    }
}

// name[;param...]:value, the group prefix (item1.) dropped.
bool parseProperty(std::string_view line, Property &p)
{
    p = Property();
    const size_t colon = valueColon(line);
    if (colon == std::string_view::npos)
        return false;
    const std::string_view head = line.substr(0, colon);
    p.value.assign(line.substr(colon + 1));
    size_t semicolon = head.find(';');
    std::string_view name = trim(head.substr(0, semicolon));
    // The group is whatever comes before the last dot: item1.TEL becomes TEL.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(dot + 1);
    p.name.clear();
    for (char c : name)
        p.name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Each pass takes the text up to the next ';' outside quotes as one parameter; an empty one,
    // from ';;', reaches addParameter as an empty bare type and is dropped.
    while (semicolon != std::string_view::npos) {
        const size_t start = semicolon + 1;
        bool quoted = false;
        size_t end = start;
        for (; end < head.size(); ++end) {
            if (head[end] == '"')
                quoted = !quoted;
            else if (head[end] == ';' && !quoted)
                break;
        }
        addParameter(p, head.substr(start, end - start));
        semicolon = end < head.size() ? end : std::string_view::npos;
    }
    return !p.name.empty();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Each escape character followed by two hex digits becomes the byte they give; an escape
// character that starts no such pair stays as it is.
std::string decodeHexEscapes(std::string_view text, char escape)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The condition keeps both digits inside the text: =41 decodes to one byte, while a
        // trailing =4 is copied as written.
        if (text[i] == escape && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0
            && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    bool ended = false;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ended = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else
            return std::nullopt;
        // Data after padding makes the value unreadable; padding itself is only noted, and blanks
        // and line breaks are skipped anywhere.
        if (ended)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // Six bits come in per character and a byte goes out once eight are held: QUJD gives ABC.
        // Fewer than eight bits left at the end are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The bytes of the value as UTF-8 text, or why they cannot be.
std::optional<std::string> decodeValue(const Property &p, std::string &problem)
{
    std::string bytes;
    if (p.encoding == "quoted-printable") {
        bytes = decodeHexEscapes(p.value, '='); // soft line breaks are gone already
    } else if (p.encoding == "base64" || p.encoding == "b") {
        std::optional<std::string> decoded = decodeBase64(p.value);
        if (!decoded) {
            problem = "the BASE64 value of " + p.name + " cannot be read";
            return std::nullopt;
        }
        bytes = std::move(*decoded);
    } else {
        bytes = p.value;
    }
    const std::string &cs = p.charset;
    if (cs.empty()) {
        // Without a character set, old files are mostly in the Windows code page.
        if (charset::isUtf8(bytes))
            return bytes;
        return charset::fromWindows1252(bytes);
    }
    if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii") {
        if (charset::isUtf8(bytes))
            return bytes;
        problem = "the text of " + p.name + " is not valid UTF-8";
        return std::nullopt;
    }
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "iso8859-1")
        return charset::fromLatin1(bytes);
    if (cs == "windows-1252" || cs == "cp1252")
        return charset::fromWindows1252(bytes);
    // Any other named set is refused; the message gives its name as written in the file.
    problem = "the character set " + p.charsetAsWritten + " of " + p.name + " is not supported";
    return std::nullopt;
}

// Text with vCard's escapes undone; an unknown escape stays as it is.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // A backslash before n or N gives a line break, before a backslash, semicolon or comma
        // that character; before anything else both characters are kept.
        const char next = text[i + 1];
        if (next == '\\' || next == ';' || next == ',') {
            out += next;
        } else if (next == 'n' || next == 'N') {
            out += '\n';
        } else {
            out += '\\';
            out += next;
        }
        ++i;
    }
    return out;
}

// The components of a structured value (N, ADR), split at ';' that no backslash escapes.
std::vector<std::string> components(std::string_view text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The character after a backslash is skipped, so an escaped ';' never splits, and each part is
    // unescaped only after splitting. Doe;John;;; gives Doe, John and three empty parts; empty
    // text gives one empty part.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= text.size() || text[i] == ';') {
            parts.push_back(unescape(text.substr(start, std::min(i, text.size()) - start)));
            start = i + 1;
        }
    }
    return parts;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The most preferred value of one kind, the first of equals; only that one is kept.
struct Choice
{
    std::string value;
    int pref = 0;
    bool set = false;

    void offer(std::string text, int rank)
    {
        // A rank must be strictly lower to replace the held value, so of two equally preferred
        // values the first in the card stays; the first offer always takes.
        if (!set || rank < pref) {
            value = std::move(text);
            pref = rank;
            set = true;
        }
    }
};

struct Card
{
    std::string version;
    bool haveN = false;
    std::string family;
    std::string given;
    std::string formatted;
    Choice adr; // decoded, its components still escaped
    Choice cell;
    Choice fax;
    Choice phone;
    Choice email;
    Choice url;
    std::string problem;
};

void mapCard(const Card &card, Fields &f)
{
    f = {};
    // N counts only when it names a family or a given name; N:;;;; falls back on FN.
    if (card.haveN && !(card.family.empty() && card.given.empty())) {
        f[kName] = card.family;
        f[kFirstname] = card.given;
    } else {
        // "Firstname Name": the last word is the family name.
        const std::string_view fn = trim(card.formatted);
        // Anna Maria Berg gives Name Berg and Firstname Anna Maria; a single word goes to Name
        // alone, and an empty FN leaves both empty.
        size_t space = fn.find_last_of(" \t");
        if (space == std::string_view::npos) {
            f[kName] = std::string(fn);
        } else {
            f[kName] = std::string(fn.substr(space + 1));
            f[kFirstname] = std::string(trim(fn.substr(0, space)));
        }
    }
    if (card.adr.set) {
        const std::vector<std::string> parts = components(card.adr.value);
        // Missing components read as empty. In vCard's ADR order components 2, 3 and 5 are street,
        // locality and postal code; PO box, extended address, region and country go unused.
        auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
        const std::string street = part(2);
        // A last word that starts with a digit is the house number: 12, 12a, 114-116.
        size_t space = street.size();
        // space stops at the start of the last word: Main Street 12a gives house number 12a and
        // address Main Street, the one blank before the number dropped. A street that is only 12
        // gives an empty address; Oak Road stays whole.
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
    f[kTelephone] = card.phone.value;
    f[kMobile] = card.cell.value;
    f[kFax] = card.fax.value;
    f[kEmail] = card.email.value;
    f[kWebsite] = card.url.value;
}

bool hasType(const Property &p, std::string_view type)
{
    return std::find(p.types.begin(), p.types.end(), type) != p.types.end();
}

// Takes what the card needs from one property; the rest is passed over.
void takeProperty(Card &card, const Property &p, std::uint64_t line)
{
    const std::string &n = p.name;
    if (n == "VERSION") {
        card.version = std::string(trim(p.value));
        return;
    }
    const bool wanted
        = n == "N" || n == "FN" || n == "ADR" || n == "TEL" || n == "EMAIL" || n == "URL";
    // Other properties, such as NOTE, PHOTO or ORG, are passed over undecoded, so their encoding
    // or charset cannot make the card fail.
    if (!wanted)
        return;
    std::string problem;
    std::optional<std::string> text = decodeValue(p, problem);
    if (!text) {
        card.problem = problem + " (line " + std::to_string(line) + ")";
        return;
    }
    if (n == "N") {
        // Only the first N counts; N:Doe;John gives family Doe and given John.
        if (card.haveN)
            return;
        const std::vector<std::string> parts = components(*text);
        card.haveN = true;
        card.family = parts.empty() ? std::string() : parts[0];
        card.given = parts.size() > 1 ? parts[1] : std::string();
    } else if (n == "FN") {
        if (card.formatted.empty())
            card.formatted = unescape(*text);
    } else if (n == "ADR") {
        card.adr.offer(std::move(*text), p.pref);
    } else if (n == "TEL") {
        std::string number = unescape(*text);
        // 4.0 gives numbers as tel: addresses.
        if (p.valueType == "uri" && startsWith(number, "tel:")) {
            std::string decoded = decodeHexEscapes(std::string_view(number).substr(4), '%');
            // Escapes that make no UTF-8 stay as they were written.
            number = charset::isUtf8(decoded) ? std::move(decoded) : number.substr(4);
        }
        // cell is checked before fax, so TYPE=cell,fax counts as mobile; a number of neither type,
        // whatever else it says (work, voice), is the telephone.
        if (hasType(p, "cell"))
            card.cell.offer(std::move(number), p.pref);
        else if (hasType(p, "fax"))
            card.fax.offer(std::move(number), p.pref);
        else
            card.phone.offer(std::move(number), p.pref);
    } else if (n == "EMAIL") {
        card.email.offer(unescape(*text), p.pref);
    } else if (n == "URL") {
        card.url.offer(unescape(*text), p.pref);
    }
}

bool isBeginCard(const Property &p)
{
    return p.name == "BEGIN" && sameText(trim(p.value), "VCARD");
}

bool isEndCard(const Property &p)
{
    return p.name == "END" && sameText(trim(p.value), "VCARD");
}

} // namespace

VCardReader::VCardReader(std::istream &in) : m_lines(in, kMaxLine) { }

VCardReader::VCardReader(LineReader lines) : m_lines(std::move(lines)) { }

bool VCardReader::readLogical(Logical &out)
{
    // A BEGIN:VCARD that next() met inside an unended card is handed out first, so the new card
    // starts there.
    if (m_havePending) {
        m_havePending = false;
        out = std::move(m_pending);
        return true;
    }
    if (!m_lines.next(out.text))
        return false;
    out.line = m_lines.lineNumber();
    out.cut = m_lines.cut();
    std::string more;
    auto append = [&](std::string_view piece) {
        // room is what is left below kMaxLine; a longer piece is truncated and marks the line as
        // cut, so its value is never taken.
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
    // scanned and quoted persist across calls, so each header byte is looked at once however many
    // lines are joined; until the colon is found, quotedPrintable stays false.
    auto findHeader = [&] {
        for (; !headerKnown && scanned < out.text.size(); ++scanned) {
            const char c = out.text[scanned];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ':' && !quoted) {
                headerKnown = true;
                // Any mention of QUOTED-PRINTABLE before the colon counts, bare as in 2.1 or as
                // ENCODING=.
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
            // A line that ends in = just before END:VCARD keeps its =, and END:VCARD is put back
            // to close the card.
            if (sameText(trim(more), "END:VCARD")) {
                m_lines.unread(std::move(more));
                return true;
            }
            // The = of the soft break is removed and the next line joined as it is, leading blanks
            // included.
            out.text.pop_back();
            out.cut = out.cut || m_lines.cut();
            append(more);
            continue;
        }
        if (!m_lines.next(more))
            return true;
        // An empty line or one that starts with anything but a space or tab begins the next
        // logical line and is put back; a continuation loses only its first blank.
        if (more.empty() || (more[0] != ' ' && more[0] != '\t')) {
            m_lines.unread(std::move(more));
            return true;
        }
        out.cut = out.cut || m_lines.cut();
        append(std::string_view(more).substr(1));
    }
}

bool VCardReader::next(SourceRecord &record)
{
    Logical logical;
    Property p;
    // Outside a card: lines before, between and after cards are passed over.
    for (;;) {
        if (!readLogical(logical))
            return false;
        if (parseProperty(logical.text, p) && isBeginCard(p))
            break;
    }
    // Cards are numbered from 1 in the order met, those with problems included.
    record.place = { logical.line, ++m_cards };
    record.problem.clear();
    record.fields = {};

    Card card;
    int nested = 0; // 2.1's AGENT holds a whole card of its own
    bool agentOpen = false;
    bool binary = false; // the lines of an unindented BASE64 value follow
    for (;;) {
        // A stream that ends inside a card still yields that card, with a problem.
        if (!readLogical(logical)) {
            record.problem = "the card has no END:VCARD";
            return true;
        }
        if (trim(logical.text).empty()) {
            binary = false;
            continue;
        }
        if (!parseProperty(logical.text, p)) {
            // Lines that are no property are tolerated in BASE64 data and inside an AGENT card;
            // elsewhere the first one becomes the card's problem.
            if (!binary && nested == 0 && card.problem.empty())
                card.problem = "line " + std::to_string(logical.line) + " is not a property";
            continue;
        }
        if (isBeginCard(p)) {
            // An AGENT with an empty value followed by BEGIN:VCARD, or a BEGIN inside such a card,
            // opens a nested card whose properties are skipped until its END:VCARD.
            if (agentOpen || nested > 0) {
                ++nested;
                agentOpen = false;
                continue;
            }
            // A card that never ended; the next one starts here.
            m_pending = std::move(logical);
            m_havePending = true;
            record.problem = "the card has no END:VCARD";
            return true;
        }
        // Set anew on each property, so the AGENT must be the property right before the nested
        // BEGIN.
        agentOpen = p.name == "AGENT" && trim(p.value).empty();
        if (nested > 0) {
            if (isEndCard(p))
                --nested;
            continue;
        }
        if (isEndCard(p))
            break;
        binary = p.encoding == "base64" || p.encoding == "b";
        // A cut line counts against the card only for the properties that are taken; a long PHOTO
        // or NOTE is just skipped.
        if (logical.cut) {
            const std::string &n = p.name;
            if ((n == "N" || n == "FN" || n == "ADR" || n == "TEL" || n == "EMAIL" || n == "URL")
                && card.problem.empty())
                card.problem = "line " + std::to_string(logical.line) + " is longer than "
                    + std::to_string(kMaxLine) + " bytes";
            continue;
        }
        if (card.problem.empty())
            takeProperty(card, p, logical.line);
    }
    // A card with no VERSION is accepted; a named version other than 2.1, 3.0 and 4.0 fails.
    if (card.problem.empty() && !card.version.empty() && card.version != "2.1"
        && card.version != "3.0" && card.version != "4.0")
        card.problem = "vCard version " + card.version + " is not supported";
    if (!card.problem.empty()) {
        record.problem = std::move(card.problem);
        record.fields = {};
        return true;
    }
    mapCard(card, record.fields);
    return true;
}

} // namespace exchange
