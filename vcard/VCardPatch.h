#pragma once

#include "vcard/Contact.h"
#include "vcard/VCard.h"

#include <string>

namespace vcard {

// The card with the properties that the eleven fields are read from changed to hold fields, and
// every other line byte for byte: N's family and given name (its other parts stay), the mapped
// ADR's street, locality and postal code (its other parts stay), the mapped TEL of each kind,
// EMAIL and URL. A field emptied removes its property; a field filled where the card has none
// adds one before END:VCARD. With fields as the card maps them, the bytes are the card's own.
// Throws FormatError for a card that was not kept whole or that the mapping refuses.
std::string patchCard(const VCard &card, const Fields &fields);

} // namespace vcard
