/*
 * Gives back a kept card's exact bytes, its last VERSION and its line ending, all read from the
 * properties in their order.
 */
#include "vcard/VCard.h"

#include "vcard/VCardText.h"

namespace vcard {

std::string VCard::bytes() const
{
    std::string out;
    for (const VCardProperty &property : properties)
        out += property.lines;
    return out;
}

std::string_view VCard::version() const
{
    // The last one counts, as for the mapping.
    for (auto property = properties.rbegin(); property != properties.rend(); ++property)
        if (property->name == "VERSION")
            return text::trim(property->value);
    return {};
}

std::string_view VCard::lineEnd() const
{
    if (!properties.empty()) {
        // Only the BEGIN line's own bytes count; lines kept with it cannot change the answer.
        const std::string_view begin
            = std::string_view(properties.front().lines).substr(0, properties.front().ownBytes);
        if (begin.ends_with("\r\n"))
            return "\r\n";
        if (begin.ends_with("\n"))
            return "\n";
        if (begin.ends_with("\r"))
            return "\r";
    }
    // A card with no properties gets CR LF.
    return "\r\n";
}

} // namespace vcard
