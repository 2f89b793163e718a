/*
 * Parses and writes the text of vCard lines. parseProperty splits a logical line into group, name,
 * parameters, head and value. valueForm folds the parameters into a ValueForm holding types,
 * encoding, character set, value type and preference. decodeValue uses that form to undo
 * quoted-printable or BASE64 and to convert the bytes to UTF-8, filling problem when it cannot.
 * components and unescape take structured values apart, while escaped and appendFolded produce
 * escaped, folded text for output; case folding everywhere is ASCII only.
 */
#include "vcard/VCardText.h"

#include "base/Utf8.h"
#include "vcard/Charset.h"

#include <algorithm>
#include <utility>

namespace vcard::text {

namespace {

// ASCII only: every other byte, UTF-8 included, passes through unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the value starts: the first ':' outside double quotes (parameter values may hold one).
size_t valueColon(std::string_view line)
{
    // For X;LABEL="a:b":v, the value starts at the ':' after the closing quote.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

void addType(ValueForm &form, std::string_view type)
{
    std::string t = lowered(trim(type));
    if (t.empty())
        return;
    // A pref type ranks the value first, as PREF=1 does, and it is still kept among the types.
    if (t == "pref")
        form.pref = std::min(form.pref, 1);
    form.types.push_back(std::move(t));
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
    // The loop runs to text.size(), so the last part is pushed too: empty text gives one empty
    // part, and a,"b,c" gives a and "b,c".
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

bool isEncodingWord(std::string_view bare)
{
    return bare == "quoted-printable" || bare == "base64" || bare == "8bit" || bare == "7bit";
}

void addTypes(ValueForm &form, std::string_view value)
{
    // TYPE=a,b and 4.0's TYPE="a,b" alike.
    for (std::string_view part : splitList(value)) {
        // Each quoted part is split again at its own commas, so "b,c" adds b and c.
        const std::string types = unquoted(part);
        size_t start = 0;
        for (size_t comma; (comma = types.find(',', start)) != std::string::npos; start = comma + 1)
            addType(form, std::string_view(types).substr(start, comma - start));
        addType(form, std::string_view(types).substr(start));
    }
}

int prefNumber(std::string_view value)
{
    const std::string digits = unquoted(value);
    int n = 0;
    // Accepts one to three digits with a value of at least 1, else returns 100: "2" gives 2, while
    // "0", "1000" and "x" give 100.
    bool ok = !digits.empty() && digits.size() <= 3;
    for (size_t i = 0; ok && i < digits.size(); ++i) {
        ok = digits[i] >= '0' && digits[i] <= '9';
        n = n * 10 + (digits[i] - '0');
    }
    return ok && n >= 1 ? n : 100;
}

void addParameter(ValueForm &form, const VCardParameter &parameter)
{
    if (!parameter.value) {
        // 2.1 names a type or an encoding alone: TEL;CELL;VOICE, N;QUOTED-PRINTABLE.
        const std::string bare = lowered(trim(parameter.name));
        if (isEncodingWord(bare))
            form.encoding = bare;
        else
            addType(form, bare);
        return;
    }
    // Keys are compared lowercased. CHARSET also keeps its written form for problem messages, and
    // keys other than these five are ignored.
    const std::string key = lowered(trim(parameter.name));
    const std::string_view value = *parameter.value;
    if (key == "type") {
        addTypes(form, value);
    } else if (key == "encoding") {
        form.encoding = lowered(unquoted(value));
    } else if (key == "charset") {
        form.charsetAsWritten = unquoted(value);
        form.charset = lowered(form.charsetAsWritten);
    } else if (key == "value") {
        form.valueType = lowered(unquoted(value));
    } else if (key == "pref") {
        form.pref = std::min(form.pref, prefNumber(value));
    }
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

int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    bool ended = false;
    for (char c : text) {
        // '=' padding ends the data. Blanks and line breaks are skipped, and a digit after the
        // padding or any character outside the alphabet fails the whole value.
        if (c == '=') {
            ended = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        const int v = base64Digit(c);
        if (v < 0 || ended)
            return std::nullopt;
        // Each digit adds 6 bits, and a byte is emitted from the top of the pending bits whenever
        // 8 are pending. So 4 digits give 3 bytes, and 2 digits before "==" give 1 byte with 4
        // bits dropped; higher bits shifted out of bits do not matter, since only the low pending
        // ones are read.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The decoded bytes as UTF-8 by the character set the property names.
std::optional<std::string> inUtf8(
    std::string bytes, const VCardProperty &p, const ValueForm &form, std::string &problem)
{
    const std::string &cs = form.charset;
    // With no CHARSET, bytes that already form valid UTF-8 are kept as they are, and only the rest
    // are converted.
    if (cs.empty()) {
        // Without a character set, old files are mostly in the Windows code page.
        if (charset::isUtf8(bytes))
            return bytes;
        return charset::fromWindows1252(bytes);
    }
    // A value declared UTF-8 or US-ASCII must already be valid UTF-8; no conversion is tried, and
    // problem names the property.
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
    // Any other named character set fails, reported by its name as it was written.
    problem = "the character set " + form.charsetAsWritten + " of " + p.name + " is not supported";
    return std::nullopt;
}

template<typename Part> std::vector<std::string> splitComponents(std::string_view text, Part part)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at each ';' not preceded by a backslash, since a backslash skips the character after
    // it; n unescaped semicolons give n+1 parts, so a\;b;c gives a\;b and c.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= text.size() || text[i] == ';') {
            parts.push_back(part(text.substr(start, std::min(i, text.size()) - start)));
            start = i + 1;
        }
    }
    return parts;
}

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string_view trim(std::string_view text)
{
    // Only spaces and tabs are trimmed; an all-blank text gives an empty view.
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string lowered(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        out += lower(c);
    return out;
}

bool startsWithName(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && base::sameName(text.substr(0, prefix.size()), prefix);
}

bool ValueForm::hasType(std::string_view type) const
{
    // Compares exactly against the stored types, which are lowercased, so type must be given in
    // lowercase.
    return std::find(types.begin(), types.end(), type) != types.end();
}

ValueForm valueForm(const std::vector<VCardParameter> &parameters)
{
    ValueForm form;
    // Parameters apply in order, so a later ENCODING, CHARSET or VALUE overrides an earlier one.
    for (const VCardParameter &parameter : parameters)
        addParameter(form, parameter);
    return form;
}

bool describesEncoding(const VCardParameter &parameter)
{
    const std::string name = lowered(trim(parameter.name));
    return parameter.value ? name == "encoding" || name == "charset" : isEncodingWord(name);
}

// name[;param...]:value, with an optional group prefix (item1.).
bool parseProperty(std::string_view line, VCardProperty &p)
{
    // Every field is cleared first, so nothing from an earlier line survives in p.
    p.group.clear();
    p.name.clear();
    p.parameters.clear();
    p.head.clear();
    p.value.clear();
    const size_t colon = valueColon(line);
    if (colon == std::string_view::npos)
        return false;
    const std::string_view head = line.substr(0, colon);
    p.head.assign(head);
    p.value.assign(line.substr(colon + 1));
    size_t semicolon = head.find(';');
    // The name ends at the first ';', with any group before its last '.'; the name is uppercased,
    // but parameter names are not. For item1.tel;TYPE=cell:+1 the group is item1, the name TEL,
    // one parameter TYPE with value cell, and the value +1.
    std::string_view name = trim(head.substr(0, semicolon));
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        p.group.assign(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    for (char c : name)
        p.name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Parameters split at ';' outside double quotes, and each splits at its first '='; without an
    // '=' the value stays nullopt, as in 2.1's TEL;CELL.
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
        const std::string_view text = head.substr(start, end - start);
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            p.parameters.push_back({ std::string(text), std::nullopt });
        else
            p.parameters.push_back(
                { std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)) });
        semicolon = end < head.size() ? end : std::string_view::npos;
    }
    return !p.name.empty();
}

std::string decodeHexEscapes(std::string_view text, char escape)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only an escape followed by two hex digits of either case is decoded, so =3D gives '=',
        // while a lone '=' or =ZZ is copied as it stands.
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

std::optional<std::string> decodeValue(
    const VCardProperty &p, const ValueForm &form, std::string &problem)
{
    if (form.encoding == "quoted-printable")
        return inUtf8(decodeHexEscapes(p.value, '='), p, form, problem); // soft breaks are gone
    if (form.isBase64()) {
        std::optional<std::string> decoded = decodeBase64(p.value);
        if (!decoded) {
            problem = "the BASE64 value of " + p.name + " cannot be read";
            return std::nullopt;
        }
        return inUtf8(std::move(*decoded), p, form, problem);
    }
    return inUtf8(p.value, p, form, problem);
}

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept; \n and \N give a newline, and unknown escapes keep
        // both characters.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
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

std::vector<std::string> components(std::string_view text)
{
    return splitComponents(text, [](std::string_view part) { return unescape(part); });
}

// Splits the same way as components, but keeps the escapes as written in each part.
std::vector<std::string> escapedComponents(std::string_view text)
{
    return splitComponents(text, [](std::string_view part) { return std::string(part); });
}

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
        case ';':
        case ',':
            out += '\\';
            out += c;
            break;
        // CRLF, a lone CR and a lone LF each become one \n, so a;b followed by CRLF and c gives
        // a\;b\nc.
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void appendFolded(std::string &out, std::string_view line, std::string_view lineEnd)
{
    constexpr std::size_t kLineOctets = 75;
    std::size_t room = kLineOctets;
    // The first segment holds 75 octets and each later one 74, since a continuation line begins
    // with a space; a 100-byte ASCII line becomes 75 bytes, then a line of a space and 25 bytes.
    while (line.size() > room) {
        std::size_t cut = room;
        // The cut moves back while it would land on a UTF-8 continuation byte, so no character is
        // split across lines.
        while (cut > 0 && isContinuation(line[cut]))
            --cut;
        // Only a run of bytes that is no UTF-8 at all could leave nothing to cut before.
        if (cut == 0)
            cut = room;
        out.append(line.substr(0, cut));
        out += lineEnd;
        out += ' ';
        line.remove_prefix(cut);
        room = kLineOctets - 1;
    }
    out.append(line);
    out += lineEnd;
}

} // namespace vcard::text
