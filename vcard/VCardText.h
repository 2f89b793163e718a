#pragma once

#include "vcard/VCard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text rules of vCard values, shared by the reader, the mapping and both writers: parameters,
// encodings, character sets, escapes and folding.
namespace vcard::text {

std::string_view trim(std::string_view text);
std::string lowered(std::string_view text);
// Compares ASCII letters without regard to case.
bool startsWithName(std::string_view text, std::string_view prefix);

// What the parameters say about a value, from TYPE= and 2.1's bare parameters.
struct ValueForm
{
    std::vector<std::string> types; // lower case
    std::string encoding; // lower case
    std::string charset; // lower case
    std::string charsetAsWritten;
    std::string valueType; // lower case
    int pref = 101; // 1 is the most preferred; none comes after every PREF

    bool hasType(std::string_view type) const;
    bool isBase64() const { return encoding == "base64" || encoding == "b"; }
};
ValueForm valueForm(const std::vector<VCardParameter> &parameters);
// ENCODING=, CHARSET= and 2.1's bare QUOTED-PRINTABLE, BASE64, 8BIT and 7BIT.
bool describesEncoding(const VCardParameter &parameter);

// Splits a line into group, name, parameters and value; false when it is no property.
bool parseProperty(std::string_view line, VCardProperty &property);

// The value's bytes as UTF-8 text, still escaped, or nothing with problem set.
std::optional<std::string> decodeValue(
    const VCardProperty &property, const ValueForm &form, std::string &problem);
// Each escape character followed by two hex digits becomes the byte they give.
std::string decodeHexEscapes(std::string_view text, char escape);

// Text with vCard's escapes undone; an unknown escape stays as it is.
std::string unescape(std::string_view text);
// The components of a structured value (N, ADR), split at ';' that no backslash escapes; each
// unescaped, or as written.
std::vector<std::string> components(std::string_view text);
std::vector<std::string> escapedComponents(std::string_view text);
// Text escaped for a value: \ ; , and line breaks (as \n).
std::string escaped(std::string_view text);

// The line folded so that no line is longer than 75 bytes and no UTF-8 sequence is split, each
// further line starting with a space; every line ends with lineEnd.
void appendFolded(std::string &out, std::string_view line, std::string_view lineEnd = "\r\n");

} // namespace vcard::text
