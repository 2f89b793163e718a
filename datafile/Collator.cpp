/*
 * Turns UTF-8 text into byte sort keys with ICU's root collator at tertiary strength, so that
 * comparing keys as bytes follows the collation. sortKey converts to UTF-16 and asks ICU for the
 * key, growing the buffer once if the first guess is short. prefixRange builds from a prefix's key
 * the byte range holding the keys of all texts that start with it, using a set of unsafe
 * characters found lazily on first use. version names the rules so stale keys can be detected.
 */
#include "datafile/Collator.h"

#include "datafile/Errors.h"
#include "datafile/Messages.h"

#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <vector>

namespace store {

Collator::Collator()
{
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale name opens the root collation.
    m_collator = ucol_open("", &status);
    if (U_FAILURE(status))
        throw DatabaseError(messages::collatorUnavailable(u_errorName(status)));
    ucol_setStrength(m_collator, UCOL_TERTIARY);
}

Collator::~Collator()
{
    // m_unsafe exists only after prefixRange has looked up the unsafe set.
    if (m_unsafe)
        uset_close(m_unsafe);
    ucol_close(m_collator);
}

std::string Collator::sortKey(std::string_view utf8) const
{
    std::string key;
    sortKey(utf8, key);
    return key;
}

void Collator::sortKey(std::string_view utf8, std::string &key) const
{
    // One buffer per thread, shared by every Collator on it. UTF-16 never needs more code units
    // than UTF-8 has bytes, so size plus one fits.
    thread_local std::vector<UChar> utf16;
    utf16.resize(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, utf8.data(),
        static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw DatabaseError(messages::cannotSort(u_errorName(status)));

    // A first guess of four bytes per code unit plus 16; when ICU reports a larger need, the key
    // is resized and made again.
    key.resize(static_cast<size_t>(length) * 4 + 16);
    int32_t needed = ucol_getSortKey(m_collator, utf16.data(), length,
        reinterpret_cast<uint8_t *>(key.data()), static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(needed));
        needed = ucol_getSortKey(
            m_collator, utf16.data(), length, reinterpret_cast<uint8_t *>(key.data()), needed);
    }
    // ICU counts the final zero byte in its length; it is dropped so keys compare as plain bytes.
    key.resize(needed > 0 ? static_cast<size_t>(needed - 1) : 0);
}

std::optional<Collator::KeyRange> Collator::prefixRange(std::string_view utf8) const
{
    std::vector<UChar> utf16(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, utf8.data(),
        static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // An empty prefix skips the unsafe test; its key's primary part is empty, giving an empty low
    // and no high, the whole range.
    if (length > 0) {
        UChar32 last = 0;
        int32_t at = length;
        U16_PREV(utf16.data(), 0, at, last);
        std::call_once(m_unsafeFound, [this] {
            UErrorCode found = U_ZERO_ERROR;
            m_unsafe = uset_openEmpty();
            ucol_getUnsafeSet(m_collator, m_unsafe, &found);
            // If the set cannot be found, complementing an empty set marks all characters unsafe,
            // so every non-empty prefix gets no range.
            if (U_FAILURE(found)) { // then every character counts as unsafe
                uset_clear(m_unsafe);
                uset_complement(m_unsafe);
            }
        });
        if (uset_contains(m_unsafe, last))
            return std::nullopt;
    }
    // A key is the primary weights, 01, the secondary ones, 01, the tertiary ones; no weight
    // byte is 00 or 01. A longer text's primary weights continue those of its start.
    KeyRange range { sortKey(utf8), std::string() };
    // Cut at the first 01 to keep only the primary weights.
    range.low.resize(std::min(range.low.find('\x01'), range.low.size()));
    range.high = range.low;
    // Trailing FF bytes cannot be raised, so they are dropped and the byte before is raised: 2A FF
    // gives high 2B. All FF leaves high empty, no end.
    while (!range.high.empty() && static_cast<unsigned char>(range.high.back()) == 0xFF)
        range.high.pop_back();
    if (!range.high.empty())
        range.high.back() = static_cast<char>(static_cast<unsigned char>(range.high.back()) + 1);
    return range;
}

std::string Collator::version() const
{
    UVersionInfo info;
    ucol_getVersion(m_collator, info);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(info, text);
    return std::string("icu-root-tertiary-") + text;
}

} // namespace store
