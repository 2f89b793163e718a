/*
 * Formats a record's place for messages by its line alone.
 */
#include "exchange/Contact.h"

namespace exchange {

std::string describe(const Place &place)
{
    return "line " + std::to_string(place.line);
}

} // namespace exchange
