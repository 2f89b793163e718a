#include "vcard/Charset.h"

#include <gtest/gtest.h>

TEST(Charset, SingleByteSetsToUtf8)
{
    const std::string withNul("a\0b", 3);
    const struct
    {
        std::string bytes;
        std::string latin1;
        std::string windows1252;
    } cases[] = {
        { "", "", "" },
        { "M\xFCller", "Müller", "Müller" },
        // Where the two differ: Windows-1252 puts letters and signs into 0x80 to 0x9F.
        { "\x80\x8A\x9C\x9F", "\xC2\x80\xC2\x8A\xC2\x9C\xC2\x9F", "€Šœ\xC5\xB8" },
        // The five bytes Windows-1252 leaves free stay the C1 code points of the same number.
        { "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
            "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D" },
        { "\xA0\xDF\xFF", "\xC2\xA0ß\xC3\xBF", "\xC2\xA0ß\xC3\xBF" },
        // A NUL byte is a character like any other, not the end of the text.
        { withNul, withNul, withNul },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vcard::charset::fromLatin1(c.bytes), c.latin1) << c.bytes;
        EXPECT_EQ(vcard::charset::fromWindows1252(c.bytes), c.windows1252) << c.bytes;
    }
}
