// Whatever a value holds, its column reads back as exactly that value.
#include "FuzzAssert.h"
#include "exchange/ExportFormat.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Reads one RFC 4180 field that starts at text[0] and takes all of text.
bool unquote(const std::string &text, std::string &value)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    value.clear();
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 2 >= text.size() || text[i + 1] != '"')
                return false;
            ++i;
        }
        value += text[i];
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the separator: ";", ",", none, or that byte itself.
    std::string separator;
    switch (data[0] % 4) {
    case 0:
        separator = ";";
        break;
    case 1:
        separator = ",";
        break;
    case 2:
        break;
    default:
        separator = std::string(1, static_cast<char>(data[0]));
        break;
    }
    const std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string out = "prefix";
    exportformat::appendValue(out, value, separator);
    fuzz_assert(out.compare(0, 6, "prefix") == 0);
    const std::string column = out.substr(6);
    const bool quoting = !separator.empty() && separator != "\"";
    const bool special = value.find_first_of(separator + "\"\r\n") != std::string::npos;
    if (!quoting || !special) {
        fuzz_assert(column == value);
    } else {
        std::string back;
        fuzz_assert(unquote(column, back) && back == value);
    }
    return 0;
}
