#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

// One parameter as written: TYPE=cell has the name "TYPE" and the value "cell" (quotes stay);
// 2.1's bare CELL or QUOTED-PRINTABLE has a name and no value.
struct VCardParameter
{
    std::string name;
    std::optional<std::string> value;
};

// One line of a card as read, unfolded. A line that is no property (text without a colon) has
// no name; the lines that belong to the one before them (blank lines, the unindented lines of
// a 2.1 BASE64 value, an AGENT's own card) are kept with it.
struct VCardProperty
{
    std::string group; // as written: "item1" of item1.TEL
    std::string name; // upper case, without its group
    std::vector<VCardParameter> parameters;
    std::string head; // everything before the value's colon, as written
    std::string value; // still encoded and escaped as written
    std::string lines; // the exact bytes read, folding and line ends included
    std::size_t ownBytes = 0; // lines' start that is the property itself, the rest kept with it
    std::uint64_t line = 0; // where it starts, counted from 1
    bool cut = false; // longer than a line may be: value holds its start only
};

// A card as read: every line from BEGIN:VCARD to END:VCARD, in order, so that it can be
// written back byte for byte.
struct VCard
{
    std::vector<VCardProperty> properties;
    std::uint64_t line = 0; // of BEGIN:VCARD
    bool ended = false; // END:VCARD was there
    // Every byte of the card is in its lines: no line was cut and none was dropped.
    bool whole = true;
    // The lines after the first kMaxKeptCard bytes were read but not kept.
    bool dropped = false;

    std::string bytes() const;
    // The last VERSION's value, trimmed; empty when the card has none.
    std::string_view version() const;
    // How the card's lines end: "\r\n", "\n" or "\r".
    std::string_view lineEnd() const;
};

// A card is kept up to this size, so that no input takes more memory than this.
inline constexpr std::size_t kMaxKeptCard = std::size_t { 16 } << 20;

} // namespace vcard
