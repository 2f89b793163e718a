/*
 * Parses a whole string as a 32-bit int, written in decimal or as "$" hexadecimal. Empty digits,
 * any stray character and out-of-range values are refused with a ConversionError that quotes the
 * text.
 */
#include "platform/Convert.h"

#include "platform/Errors.h"

#include <cstdint>
#include <string>

namespace platform {

namespace {

[[noreturn]] void refuse(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 40);
    message += '\'';
    message += text;
    message += "' ist kein gültiger Integerwert";
    throw ConversionError(message);
}

// Only ASCII counts: locale digits or full-width forms are not numbers here.
int decimalValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int readHex(std::string_view text, std::size_t pos)
{
    // A "$" with nothing after it is refused.
    if (pos == text.size()) {
        refuse(text);
    }
    std::uint32_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hexValue(text[pos]);
        // This is checked before the shift would drop the top bits. With "$100000000", the value
        // after eight digits is 0x10000000, so the ninth digit is refused. Leading zeros keep the
        // value at 0 and pass.
        if (digit < 0 || value > 0x0FFFFFFFu) {
            refuse(text);
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Two's complement reinterpretation; well defined since C++20.
    return static_cast<int>(value);
}

int readDecimal(std::string_view text, std::size_t pos)
{
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) {
        refuse(text);
    }
    // The negative limit is one larger, so "-2147483648" fits and "2147483648" does not.
    const std::int64_t limit = negative ? std::int64_t { 1 } << 31 : (std::int64_t { 1 } << 31) - 1;
    std::int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = decimalValue(text[pos]);
        if (digit < 0) {
            refuse(text);
        }
        magnitude = magnitude * 10 + digit;
        // Because this is checked after every digit, the magnitude stays below 10·2^31+10 and the
        // 64-bit sum cannot overflow however long the text is.
        if (magnitude > limit) {
            refuse(text);
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

} // namespace

int strToInt(std::string_view text)
{
    std::size_t pos = 0;
    // Only leading spaces are skipped. Trailing spaces, and a sign before "$" as in "-$1", are
    // refused as stray characters.
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '$') {
        return readHex(text, pos + 1);
    }
    return readDecimal(text, pos);
}

} // namespace platform
