#pragma once

#include <string>
#include <string_view>

struct UNormalizer2;

namespace store {

// The text that find compares: letters without case and accents, so that "muller" finds
// "Müller", "odegard" "Ødegård" and "strasse" "Straße". Decomposed and composed input fold
// alike; digits, spaces and every other character stay as typed. The same fold serves the kept
// find text of each record and the text searched for.
class FindFold
{
public:
    FindFold();
    FindFold(const FindFold &) = delete;
    FindFold &operator=(const FindFold &) = delete;

    // The folded UTF-8 of UTF-8 text (invalid sequences count as U+FFFD).
    std::string fold(std::string_view utf8) const;
    // The same, appended to out.
    void appendFolded(std::string_view utf8, std::string &out) const;

    // Identifies the folding rules; find text folded by other rules must be folded anew.
    static const char *version();

private:
    const UNormalizer2 *m_decompose = nullptr;
};

} // namespace store
