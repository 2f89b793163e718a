#pragma once

#include "vcard/Contact.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vcard {

// Writes records as vCard 3.0 cards: UTF-8, CR LF, lines folded at 75 bytes.
class VCardWriter
{
public:
    // tableId names the table the records come from; it makes their UIDs differ from those of
    // every other table.
    explicit VCardWriter(std::string tableId);

    // One card for the record with that number.
    void append(std::string &out, std::int64_t number, const Fields &fields) const;
    // One card with that UID.
    static void appendCard(std::string &out, const std::string &uid, const Fields &fields);

    // The same UID for the same record on every export: a name-based UUID of table and number.
    std::string uid(std::int64_t number) const;

private:
    std::string m_tableId;
};

} // namespace vcard
