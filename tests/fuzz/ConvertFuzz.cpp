// The integer conversion takes any text: it returns a number or raises its conversion error.
#include "FuzzAssert.h"
#include "platform/Convert.h"
#include "platform/Errors.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const int value = platform::strToInt(text);
        // A decimal number the conversion accepted reads back as the same number.
        const size_t start = text.find_first_not_of(' ');
        if (start != std::string::npos && text[start] != '$') {
            fuzz_assert(std::strtoll(text.c_str() + start, nullptr, 10) == value);
        }
    } catch (const platform::ConversionError &e) {
        // what() ends at a zero byte; texts from an edit never hold one.
        const std::string message = e.what();
        fuzz_assert(text.find('\0') != std::string::npos
            || message == "'" + text + "' ist kein gültiger Integerwert");
    }
    return 0;
}
