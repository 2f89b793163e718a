#pragma once

#include "vcard/RecordSource.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace exchangetest {

// Everything a reader yields through next, one of its members that fills an item and returns
// false at the end (as RecordSource::next or VCardReader::nextCard).
template<class Item, class Reader>
std::vector<Item> readAll(Reader &reader, bool (Reader::*next)(Item &))
{
    std::vector<Item> items;
    Item item;
    while ((reader.*next)(item))
        items.push_back(item);
    return items;
}

inline std::vector<vcard::SourceRecord> readAll(vcard::RecordSource &source)
{
    return readAll(source, &vcard::RecordSource::next);
}

inline std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The eleven fields written out, for readable failures.
inline vcard::Fields fields(std::initializer_list<std::string> values)
{
    vcard::Fields f;
    size_t i = 0;
    for (const std::string &v : values)
        f[i++] = v;
    return f;
}

} // namespace exchangetest

namespace vcard {
inline void PrintTo(const Fields &f, std::ostream *os)
{
    *os << "{";
    for (size_t i = 0; i < f.size(); ++i)
        *os << (i ? ", " : "") << '"' << f[i] << '"';
    *os << "}";
}
} // namespace vcard
