// Lines made in one order and handed on in the order of their places: with one bucket in memory,
// with several kept in memory or through the scratch file, with a bucket too big to read back at
// once, and with several writers on threads of their own at the same time.

#include "exchange/LineBuckets.h"
#include "exchange/DelimitedExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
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

// How the lines are kept: by how many writers at once, and how much of them may stay in memory.
struct Keeping
{
    std::size_t writers = 1;
    std::size_t inMemory = LineBuckets::kKeptInMemory;
};

std::vector<std::string> drained(
    const Filling &run, const std::string &scratch, const Keeping &keeping = {})
{
    std::vector<std::size_t> order(run.places);
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    LineBuckets lines(run.places, scratch, keeping.writers, keeping.inMemory);
    // Each writer keeps every writers-th line of the shuffled order, all of them at once.
    auto write = [&](std::size_t writer) {
        for (std::size_t i = writer; i < order.size(); i += keeping.writers) {
            const std::size_t place = order[i];
            const std::string line = lineOf(place, run.longFrom, run.longTo);
            char *at = lines.room(writer, place, line.size() + 10);
            std::memcpy(at, line.data(), line.size());
            lines.keep(writer, at + line.size());
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t writer = 1; writer < keeping.writers; ++writer)
        threads.emplace_back(write, writer);
    write(0);
    for (std::thread &thread : threads)
        thread.join();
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
    const Keeping keepings[] = {
        {}, // one writer, as much in memory as the default allows
        { 1, 0 }, // every full buffer through the scratch file
        { 1, std::size_t { 1 } << 20 }, // the first megabyte in memory, the rest in the file
        { 3, 0 },
        { 3, std::size_t { 1 } << 20 },
        { 4 },
    };
    for (const Keeping &keeping : keepings) {
        for (const Filling &run : runs) {
            const std::vector<std::string> out = drained(run, m_dir, keeping);
            ASSERT_EQ(out.size(), run.places);
            for (std::size_t place = 0; place < run.places; ++place)
                ASSERT_EQ(out[place], lineOf(place, run.longFrom, run.longTo))
                    << "place " << place << " of " << run.places << ", " << keeping.writers
                    << " writers, " << keeping.inMemory << " bytes in memory";
            EXPECT_TRUE(folderEmpty());
        }
    }
}

TEST_F(LineBucketsTest, AScratchFolderThatIsNotThereIsNamedInTheError)
{
    const std::string missing = m_dir + "/fehlt";
    try {
        drained({ 3 * 65536 }, missing, { 1, 0 });
        FAIL() << "no error";
    } catch (const exchange::ExportError &e) {
        EXPECT_EQ(std::string(e.what()),
            "Die Zwischendatei des Exports in '" + missing
                + "' kann nicht geschrieben werden: Pfad nicht gefunden");
    }
}

} // namespace
