#pragma once

#include <string>
#include <string_view>

struct UCollator;

namespace store {

// The text order of the indexes: ICU's root collator at tertiary strength, so that umlauts sort
// with their base letters and case is distinguished. Sort keys compare as plain bytes, which is
// what lets SQLite index them.
class Collator
{
public:
    Collator();
    ~Collator();
    Collator(const Collator &) = delete;
    Collator &operator=(const Collator &) = delete;

    // The byte key of UTF-8 text (invalid sequences count as U+FFFD), without its final zero.
    std::string sortKey(std::string_view utf8) const;

    // Identifies the collation rules; keys made under another version must be rebuilt.
    std::string version() const;

private:
    UCollator *m_collator = nullptr;
};

} // namespace store
