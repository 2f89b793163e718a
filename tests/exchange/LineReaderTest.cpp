/*
 * Tests a line reader over an input stream. Each line comes without its ending, and the ending is
 * reported apart as LF, CR LF, a lone CR, or empty at the end of input. A line longer than the
 * reader's limit is cut to that limit and flagged, and the rest up to its ending is skipped. The
 * tests also cover lines that span the reader's buffer, a byte order mark at the start, an endless
 * input, and putting a read line back.
 */
#include "vcard/LineReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vcard::LineReader;

namespace {

// Compared whole, so a wrong ending or cut flag fails as surely as wrong text.
struct Line
{
    std::string text;
    std::string ending;
    bool cut;
    bool operator==(const Line &) const = default;
};

// bytesRead must count every byte, skipped rests included, so nothing is lost between lines.
std::vector<Line> lines(const std::string &input, size_t maxLine = 1000)
{
    std::istringstream in(input);
    LineReader reader(in, maxLine);
    std::vector<Line> out;
    std::string line;
    while (reader.next(line))
        out.push_back({ line, std::string(reader.ending()), reader.cut() });
    EXPECT_EQ(reader.bytesRead(), input.size());
    return out;
}

} // namespace

TEST(LineReader, EndsLinesAtLfCrLfAndCrAlone)
{
    EXPECT_EQ(lines("a\r\nb\nc\rd"),
        (std::vector<Line> { { "a", "\r\n", false }, { "b", "\n", false }, { "c", "\r", false },
            { "d", "", false } }));
    EXPECT_EQ(lines("\n\r\n"), (std::vector<Line> { { "", "\n", false }, { "", "\r\n", false } }));
    EXPECT_TRUE(lines("").empty());
}

TEST(LineReader, CutsALongLineAndPassesOverItsRest)
{
    EXPECT_EQ(lines("abcdefgh\r\nxy\n", 3),
        (std::vector<Line> { { "abc", "\r\n", true }, { "xy", "\n", false } }));
}

// An endless stream without a line break (/dev/zero): the cut line is the last one.
TEST(LineReader, EndlessStreamWithoutALineBreakEndsAfterTheCutLine)
{
    // underflow refills the get area with the same 4096 zero bytes and never reports the end, so
    // the stream never ends; returning 0 gives the first byte, not eof.
    struct Zeros : std::streambuf
    {
        char block[4096] = {};
        int_type underflow() override
        {
            setg(block, block, block + sizeof block);
            return 0;
        }
    } zeros;
    std::istream in(&zeros);
    LineReader reader(in, 1000);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, std::string(1000, '\0'));
    EXPECT_TRUE(reader.cut());
    EXPECT_FALSE(reader.next(line));

    // A long rest that ends is passed over, and the next line is read as before.
    EXPECT_EQ(lines(std::string(30, 'x') + "\nnxt", 3),
        (std::vector<Line> { { "xxx", "\n", true }, { "nxt", "", false } }));
}

TEST(LineReader, LinesAcrossTheBufferLimitStayWhole)
{
    // The buffer holds 64 KiB: put a CR LF and long lines across that limit.
    for (size_t first :
        { size_t { 65535 }, size_t { 65534 }, size_t { 65536 }, size_t { 70000 } }) {
        const std::string a(first, 'a');
        const std::string b(100000, 'b');
        // The limit of 200000 is above the 100000-byte line, so no line here may be cut.
        const auto got = lines(a + "\r\n" + b + "\r\nc", 200000);
        ASSERT_EQ(got.size(), 3u) << first;
        EXPECT_EQ(got[0], (Line { a, "\r\n", false }));
        EXPECT_EQ(got[1], (Line { b, "\r\n", false }));
        EXPECT_EQ(got[2], (Line { "c", "", false }));
    }
}

TEST(LineReader, SkipsAByteOrderMarkAtTheStartOnly)
{
    std::istringstream in("\xEF\xBB\xBFone\n\xEF\xBB\xBFtwo\n");
    LineReader reader(in, 100);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_TRUE(reader.startsWithBom());
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "\xEF\xBB\xBFtwo");

    // Two of the mark's three bytes make no mark, so they stay in the line.
    std::istringstream plain("\xEF\xBBx\n");
    LineReader noBom(plain, 100);
    EXPECT_FALSE(noBom.startsWithBom());
    ASSERT_TRUE(noBom.next(line));
    EXPECT_EQ(line, "\xEF\xBBx");
}

TEST(LineReader, AnUnreadLineComesAgainWithItsNumber)
{
    std::istringstream in("one\ntwo\n");
    LineReader reader(in, 100);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(reader.lineNumber(), 2u);
    reader.unread(line);
    std::string again;
    ASSERT_TRUE(reader.next(again));
    EXPECT_EQ(again, "two");
    // Reading the put-back line again leaves the count at 2, not 3.
    EXPECT_EQ(reader.lineNumber(), 2u);
    EXPECT_FALSE(reader.next(again));
}
