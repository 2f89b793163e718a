/*
 * Folds UTF-8 text for find so that case, accents and ligatures do not matter. Pure ASCII is only
 * lowered. Other text is converted to UTF-16 (invalid bytes as U+FFFD) and, with ICU, decomposed,
 * case-folded and decomposed again. It is then written back as UTF-8 one code point at a time,
 * with nonspacing marks dropped, æ and œ spelled out and a few letters with a built-in stroke or
 * bar replaced by their base letter. The NFD normalizer is fetched once per FindFold, and any ICU
 * failure throws DatabaseError.
 */
#include "find/FindFold.h"

#include "datafile/Errors.h"
#include "datafile/FindTables.h"
#include "datafile/Messages.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace store {

namespace {

// Letters that carry their accent inside (no canonical decomposition), as the indexes' order
// places them: with the letter they are made from.
UChar32 withoutBuiltInMark(UChar32 c)
{
    // NFD leaves these letters whole, so without this map Ødegård would keep its ø; with it, Ø
    // folds to ø and then o, and å decomposes to a and a ring that is dropped, giving odegard.
    switch (c) {
    case 0x00F8: // ø
        return 'o';
    case 0x0111: // đ
        return 'd';
    case 0x0127: // ħ
        return 'h';
    case 0x0131: // ı
        return 'i';
    case 0x0142: // ł
        return 'l';
    case 0x0167: // ŧ
        return 't';
    case 0x0180: // ƀ
        return 'b';
    case 0x01E5: // ǥ
        return 'g';
    default:
        return c;
    }
}

// What a ligature letter is spelled as ("æ" as "ae").
const char16_t *ligatureSpelling(UChar32 c)
{
    switch (c) {
    case 0x00E6: // æ
        return u"ae";
    case 0x0153: // œ
        return u"oe";
    default:
        return nullptr;
    }
}

[[noreturn]] void fail(UErrorCode status)
{
    throw DatabaseError(messages::cannotSort(u_errorName(status)));
}

void decompose(const UNormalizer2 *nfd, const std::vector<UChar> &in, std::vector<UChar> &out)
{
    UErrorCode status = U_ZERO_ERROR;
    // Three units out per unit in, plus a margin, covers most text in one call; otherwise ICU
    // reports the length it needs and the call is repeated with exactly that room.
    out.resize(in.size() * 3 + 8);
    int32_t length = unorm2_normalize(nfd, in.data(), static_cast<int32_t>(in.size()), out.data(),
        static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(length));
        length = unorm2_normalize(
            nfd, in.data(), static_cast<int32_t>(in.size()), out.data(), length, &status);
    }
    if (U_FAILURE(status))
        fail(status);
    out.resize(static_cast<size_t>(length));
}

void foldCase(const std::vector<UChar> &in, std::vector<UChar> &out)
{
    UErrorCode status = U_ZERO_ERROR;
    out.resize(in.size() * 3 + 8);
    int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), in.data(),
        static_cast<int32_t>(in.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(length));
        length = u_strFoldCase(out.data(), length, in.data(), static_cast<int32_t>(in.size()),
            U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        fail(status);
    out.resize(static_cast<size_t>(length));
}

void appendUtf8(UChar32 c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

FindFold::FindFold()
{
    UErrorCode status = U_ZERO_ERROR;
    m_decompose = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        fail(status);
}

const char *FindFold::version()
{
    return findtables::kFoldVersion;
}

std::string FindFold::fold(std::string_view utf8) const
{
    std::string out;
    appendFolded(utf8, out);
    return out;
}

void FindFold::appendFolded(std::string_view utf8, std::string &out) const
{
    size_t ascii = 0;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80)
        ++ascii;
    // ASCII case folding is plain lowering, so this path gives what the ICU path would.
    if (ascii == utf8.size()) { // the common case, without ICU
        for (char c : utf8)
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return;
    }
    // Canonical caseless matching: decomposed, folded, decomposed again (a fold can compose).
    thread_local std::vector<UChar> text, folded;
    // UTF-8 never needs more UTF-16 units than it has bytes; the extra unit leaves room for a
    // terminator.
    text.resize(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
        static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        fail(status);
    text.resize(static_cast<size_t>(length));
    decompose(m_decompose, text, folded);
    // Full case folding turns ß into ss, so Straße ends as strasse.
    foldCase(folded, text);
    decompose(m_decompose, text, folded);
    for (int32_t at = 0; at < static_cast<int32_t>(folded.size());) {
        UChar32 c = 0;
        // U16_NEXT joins surrogate pairs, so characters beyond U+FFFF are written as one four-byte
        // sequence.
        U16_NEXT(folded.data(), at, static_cast<int32_t>(folded.size()), c);
        // Only general category Mn is dropped; spacing and enclosing marks stay.
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        if (const char16_t *spelling = ligatureSpelling(c)) {
            for (; *spelling; ++spelling)
                appendUtf8(*spelling, out);
            continue;
        }
        appendUtf8(withoutBuiltInMark(c), out);
    }
}

} // namespace store
