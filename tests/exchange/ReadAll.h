#pragma once

#include "exchange/RecordSource.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace exchangetest {

inline std::vector<exchange::SourceRecord> readAll(exchange::RecordSource &source)
{
    std::vector<exchange::SourceRecord> records;
    exchange::SourceRecord record;
    while (source.next(record))
        records.push_back(record);
    return records;
}

inline std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The eleven fields written out, for readable failures.
inline exchange::Fields fields(std::initializer_list<std::string> values)
{
    exchange::Fields f;
    size_t i = 0;
    for (const std::string &v : values)
        f[i++] = v;
    return f;
}

} // namespace exchangetest

namespace exchange {
inline void PrintTo(const Fields &f, std::ostream *os)
{
    *os << "{";
    for (size_t i = 0; i < f.size(); ++i)
        *os << (i ? ", " : "") << '"' << f[i] << '"';
    *os << "}";
}
} // namespace exchange
