// Lines made in one order and handed on in the order of their places: with one bucket in memory,
// with several through the scratch file, and with a bucket too big to read back at once.

#include "exchange/LineBuckets.h"
#include "exchange/DelimitedExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

using exchange::LineBuckets;

namespace {

// The line of a place: its number and a filler whose length depends on the place.
std::string lineOf(std::size_t place, std::size_t longFrom, std::size_t longTo)
{
    const std::size_t length = place >= longFrom && place < longTo ? 400 + place % 7 : place % 61;
    return std::to_string(place) + ':' + std::string(length, static_cast<char>('a' + place % 26));
}

struct Filling
{
    std::size_t places;
    std::size_t longFrom = 0, longTo = 0; // places with lines of about 400 bytes
};

std::vector<std::string> drained(const Filling &run, const std::string &scratch)
{
    std::vector<std::size_t> order(run.places);
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    LineBuckets lines(run.places, scratch);
    for (std::size_t place : order) {
        const std::string line = lineOf(place, run.longFrom, run.longTo);
        char *at = lines.room(place, line.size() + 10);
        std::memcpy(at, line.data(), line.size());
        lines.keep(at + line.size());
    }
    std::vector<std::string> out;
    out.reserve(run.places);
    lines.drain([&](std::string_view line) { out.emplace_back(line); });
    return out;
}

class LineBucketsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kalvo-buckets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { ::rmdir(m_dir.c_str()); }

    // Nothing is left in the folder: the scratch file has no name.
    bool folderEmpty() const
    {
        DIR *dir = ::opendir(m_dir.c_str());
        int entries = 0;
        while (dirent *e = ::readdir(dir))
            entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(dir);
        return entries == 0;
    }

    std::string m_dir;
};

TEST_F(LineBucketsTest, EveryLineComesOnceInTheOrderOfItsPlace)
{
    const Filling runs[] = {
        { 0 },
        { 1 },
        { 1000 },
        { 65536 }, // one bucket, full
        { 65537 }, // two, the second with one line
        { 3 * 65536 + 123 },
        // The second bucket holds about 26 MB and is read back in two parts.
        { 2 * 65536 + 5, 65536, 2 * 65536 },
    };
    for (const Filling &run : runs) {
        const std::vector<std::string> out = drained(run, m_dir);
        ASSERT_EQ(out.size(), run.places);
        for (std::size_t place = 0; place < run.places; ++place)
            ASSERT_EQ(out[place], lineOf(place, run.longFrom, run.longTo))
                << "place " << place << " of " << run.places;
        EXPECT_TRUE(folderEmpty());
    }
}

TEST_F(LineBucketsTest, AScratchFolderThatIsNotThereIsNamedInTheError)
{
    const std::string missing = m_dir + "/fehlt";
    try {
        drained({ 3 * 65536 }, missing);
        FAIL() << "no error";
    } catch (const exchange::ExportError &e) {
        EXPECT_EQ(std::string(e.what()),
            "Die Zwischendatei des Exports in '" + missing
                + "' kann nicht geschrieben werden: Pfad nicht gefunden");
    }
}

} // namespace
