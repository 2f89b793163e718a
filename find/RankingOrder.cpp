/*
 * Turns the sort keys of the index named by address::kIndexNameFirstname into SQL pieces, and a
 * place in that order into text and back. rankKeys yields the key columns that hasSortKeys and
 * bindPlace then use in the same order. placeText writes a place that readPlace parses again when
 * given the same key count, and any text readPlace cannot parse becomes the place before every
 * record.
 */
#include "find/RankingOrder.h"

#include "datafile/AddressTable.h"
#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"

#include <exception>
#include <limits>

namespace store::findindex {

std::vector<std::string> rankKeys(const DataFile &file)
{
    std::vector<std::string> keys;
    // Only a non-primary index gives keys. When it is missing or primary the list is empty:
    // hasSortKeys gives just "1" and bindPlace binds only the number, at ?1.
    if (const IndexInfo *info = file.findIndex(address::kIndexNameFirstname);
        info && !info->primary)
        for (int no : info->fields)
            keys.push_back("d." + keyColumn(file.fields.at(static_cast<size_t>(no)).name));
    return keys;
}

std::string hasSortKeys(const std::vector<std::string> &keys)
{
    // Starting from "1" keeps the condition valid with no keys and lets each key add one AND term.
    std::string condition = "1";
    for (const std::string &key : keys)
        condition += " AND typeof(" + key + ") = 'blob'";
    return condition;
}

void bindPlace(Statement &stmt, const std::vector<std::string> &keys, std::int64_t record)
{
    for (size_t i = 0; i < keys.size(); ++i)
        stmt.bindBlob(static_cast<int>(i) + 1, keys[i]);
    stmt.bind(static_cast<int>(keys.size()) + 1, record);
}

std::string placeText(const std::vector<std::string> &keys, std::int64_t record)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::string &key : keys) {
        // Each byte becomes two lowercase hex digits, high half first: keys "AB" (0x41, 0x42) and
        // "z" (0x7a) with record 7 give "4142.7a.7".
        for (unsigned char c : key) {
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        text += '.';
    }
    return text + std::to_string(record);
}

WalkPlace readPlace(const std::string &text, size_t keyCount)
{
    // The fallback: keyCount empty keys and the lowest int64 number, which no record's number is
    // below.
    WalkPlace start { std::vector<std::string>(keyCount),
        std::numeric_limits<std::int64_t>::min() };
    WalkPlace place;
    size_t at = 0;
    for (size_t i = 0; i < keyCount; ++i) {
        const size_t dot = text.find('.', at);
        // An odd count of hex digits cannot make whole bytes.
        if (dot == std::string::npos || (dot - at) % 2 != 0)
            return start;
        std::string key;
        for (size_t k = at; k < dot; k += 2) {
            const auto nibble = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int high = nibble(text[k]);
            const int low = nibble(text[k + 1]);
            if (high < 0 || low < 0)
                return start;
            key += static_cast<char>(high * 16 + low);
        }
        place.keys.push_back(std::move(key));
        at = dot + 1;
    }
    const std::string number = text.substr(at);
    // An int64 takes at most 20 characters, sign included. std::stoll still throws on overflow or
    // on a lone "-", which the catch turns into the fallback.
    if (number.empty() || number.size() > 20
        || number.find_first_not_of("-0123456789") != std::string::npos)
        return start;
    try {
        place.record = std::stoll(number);
    } catch (const std::exception &) {
        return start;
    }
    return place;
}

} // namespace store::findindex
