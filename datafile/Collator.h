#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct UCollator;
struct USet;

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
    // The same into key, whose memory is reused from one call to the next.
    void sortKey(std::string_view utf8, std::string &key) const;

    // The sort keys [low, high) among which lies the key of every text that starts with these
    // bytes (high empty: no end): the keys that begin with the prefix's primary weights, which
    // take in its other cases and accents as well, so a caller compares the texts themselves.
    // None when no such range can be told: the prefix is not valid UTF-8, or its last character
    // may join the next one into one collation element (a contraction, a combining mark).
    struct KeyRange
    {
        std::string low;
        std::string high;
    };
    std::optional<KeyRange> prefixRange(std::string_view utf8) const;

    // Identifies the collation rules; keys made under another version must be rebuilt.
    std::string version() const;

private:
    UCollator *m_collator = nullptr;
    // The characters after which another can change the weights (costly to find: on first use).
    mutable std::once_flag m_unsafeFound;
    mutable USet *m_unsafe = nullptr;
};

} // namespace store
