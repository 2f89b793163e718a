/*
 * Places are shown by line only; the record count is left out.
 */
#include "vcard/Contact.h"

namespace vcard {

std::string describe(const Place &place)
{
    return "line " + std::to_string(place.line);
}

} // namespace vcard
