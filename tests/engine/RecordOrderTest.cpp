// The kept order's blocks: inserting and erasing at their edges, splitting, merging, widening
// past 32 bits, and the search by keys that keeps the blocks' fences, each checked against a
// plain vector of the same numbers.
#include "table/RecordOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using store::RecordOrder;

constexpr std::size_t kBlock = 4; // tiny blocks: a few records reach every edge

std::vector<std::int64_t> numbersOf(const RecordOrder &order)
{
    std::vector<std::int64_t> numbers;
    order.forEach([&](std::int64_t id) { numbers.push_back(id); });
    return numbers;
}

// Every way of reading the order agrees with the model, and the blocks keep their bounds.
void expectHolds(const RecordOrder &order, const std::vector<std::int64_t> &model)
{
    ASSERT_EQ(order.size(), model.size());
    EXPECT_EQ(order.empty(), model.empty());
    EXPECT_EQ(numbersOf(order), model);
    std::size_t total = 0;
    for (std::size_t b = 0; b < order.blockCount(); ++b) {
        EXPECT_GT(order.blockSize(b), 0u) << "block " << b;
        EXPECT_LT(order.blockSize(b), 2 * kBlock) << "block " << b;
        total += order.blockSize(b);
    }
    EXPECT_EQ(total, model.size());
    for (std::size_t row = 0; row < model.size(); ++row)
        ASSERT_EQ(order[row], model[row]) << "row " << row;
}

RecordOrder filled(std::int64_t records)
{
    RecordOrder order(kBlock);
    for (std::int64_t id = 1; id <= records; ++id)
        order.push_back(id * 10);
    return order;
}

std::vector<std::int64_t> filledModel(std::int64_t records)
{
    std::vector<std::int64_t> model;
    for (std::int64_t id = 1; id <= records; ++id)
        model.push_back(id * 10);
    return model;
}

struct EditCase
{
    const char *name;
    std::int64_t records; // 1..records, times ten, pushed back
    // Each step: erase the row (number 0) or insert the number at the row.
    std::vector<std::pair<std::size_t, std::int64_t>> steps;
};

class RecordOrderEditTest : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(RecordOrderEditTest, ReadsAsTheSameEditsOfAPlainVector)
{
    const EditCase &c = GetParam();
    RecordOrder order = filled(c.records);
    std::vector<std::int64_t> model = filledModel(c.records);
    expectHolds(order, model);
    for (const auto &[row, id] : c.steps) {
        if (id == 0) {
            order.erase(row);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(row));
        } else {
            order.insert(row, id);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(row), id);
        }
        SCOPED_TRACE(testing::Message() << "after the step at row " << row << " with " << id);
        expectHolds(order, model);
        for (std::size_t r = 0; r < model.size(); ++r)
            EXPECT_EQ(order.find(model[r]),
                static_cast<std::size_t>(
                    std::find(model.begin(), model.end(), model[r]) - model.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, RecordOrderEditTest,
    ::testing::Values(EditCase { "IntoAnEmptyOrder", 0, { { 0, 5 }, { 0, 3 }, { 2, 9 } } },
        EditCase { "TheOnlyRecordOutAndInAgain", 1, { { 0, 0 }, { 0, 7 }, { 1, 8 }, { 0, 0 } } },
        // Blocks of 4: rows 0-3, 4-7, 8-11.
        EditCase { "AtEachBlockStart", 12, { { 4, 41 }, { 9, 81 }, { 0, 1 } } },
        EditCase { "AtEachBlockEnd", 12, { { 3, 31 }, { 8, 71 }, { 13, 111 }, { 14, 200 } } },
        EditCase { "UntilABlockSplitsAndAgain", 8,
            { { 2, 21 }, { 2, 22 }, { 2, 23 }, { 2, 24 }, { 2, 25 }, { 2, 26 }, { 2, 27 },
                { 2, 28 }, { 2, 29 }, { 2, 30 }, { 2, 31 }, { 2, 32 } } },
        EditCase { "AtTheEndIntoNewBlocks", 3,
            { { 3, 40 }, { 4, 50 }, { 5, 60 }, { 6, 70 }, { 7, 80 }, { 8, 90 } } },
        EditCase { "AWholeBlockOutFromItsStart", 12, { { 4, 0 }, { 4, 0 }, { 4, 0 }, { 4, 0 } } },
        EditCase { "AWholeBlockOutFromItsEnd", 12, { { 7, 0 }, { 6, 0 }, { 5, 0 }, { 4, 0 } } },
        EditCase { "TheFirstAndLastRowsUntilEmpty", 6,
            { { 0, 0 }, { 4, 0 }, { 0, 0 }, { 2, 0 }, { 0, 0 }, { 0, 0 }, { 0, 4 } } },
        EditCase { "SmallBlocksMergeWithANeighbour", 16,
            { { 5, 0 }, { 5, 0 }, { 5, 0 }, { 9, 0 }, { 9, 0 }, { 2, 0 }, { 2, 0 } } },
        EditCase { "TheFirstBlockMergesWithTheNext", 12, { { 0, 0 }, { 0, 0 }, { 0, 0 } } },
        EditCase { "TheLastBlockMergesWithThePrevious", 12, { { 11, 0 }, { 10, 0 }, { 9, 0 } } },
        EditCase { "NumbersPast32BitsWidenEveryBlock", 9,
            { { 5, std::int64_t(1) << 32 }, { 0, -3 }, { 11, INT64_MAX }, { 4, 0 }, { 0, 0 },
                { 3, 4294967295 } } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecordOrderTest, AnEmptyOrderAnswersEveryQuestion)
{
    RecordOrder order(kBlock);
    EXPECT_EQ(order.size(), 0u);
    EXPECT_EQ(order.blockCount(), 0u);
    EXPECT_EQ(order.find(1), RecordOrder::npos);
    EXPECT_EQ(order.lowerBound(1), 0u);
    EXPECT_TRUE(order.holdsAt(0, RecordOrder()));
    EXPECT_FALSE(order.holdsAt(1, RecordOrder()));
    order.eraseNumber(1);
    EXPECT_TRUE(order.empty());
}

TEST(RecordOrderTest, LowerBoundByNumberAcrossBlocks)
{
    RecordOrder order = filled(10); // 10 .. 100
    const std::vector<std::int64_t> model = filledModel(10);
    for (std::int64_t id : { INT64_MIN, std::int64_t(-1), std::int64_t(0), std::int64_t(10),
             std::int64_t(11), std::int64_t(40), std::int64_t(41), std::int64_t(50),
             std::int64_t(100), std::int64_t(101), std::int64_t(1) << 33, INT64_MAX })
        EXPECT_EQ(order.lowerBound(id),
            static_cast<std::size_t>(
                std::lower_bound(model.begin(), model.end(), id) - model.begin()))
            << id;
    order.insert(10, std::int64_t(1) << 32); // now wide
    EXPECT_EQ(order.lowerBound(std::int64_t(1) << 32), 10u);
    EXPECT_EQ(order.lowerBound((std::int64_t(1) << 32) + 1), 11u);
}

TEST(RecordOrderTest, HoldsAtComparesAcrossBlocksAndWidths)
{
    const RecordOrder order = filled(12);
    RecordOrder window(kBlock);
    for (std::int64_t id : { 30, 40, 50, 60, 70 })
        window.push_back(id);
    EXPECT_TRUE(order.holdsAt(2, window));
    EXPECT_FALSE(order.holdsAt(1, window));
    EXPECT_FALSE(order.holdsAt(9, window)); // runs past the end
    RecordOrder wide = filled(12);
    wide.insert(12, std::int64_t(1) << 40);
    EXPECT_TRUE(wide.holdsAt(2, window));
}

TEST(RecordOrderTest, EraseIfAndEraseNumberLeaveNoEmptyBlock)
{
    RecordOrder order = filled(12);
    std::vector<std::int64_t> model = filledModel(12);
    auto gone = [](std::int64_t id) { return id >= 40 && id <= 80; };
    order.eraseIf(gone);
    model.erase(std::remove_if(model.begin(), model.end(), gone), model.end());
    expectHolds(order, model);
    order.eraseNumber(120);
    order.eraseNumber(std::int64_t(1) << 40); // cannot be in a narrow order
    model.pop_back();
    expectHolds(order, model);
}

// Records with sort keys in memory, searched as the table searches its orders; it counts the
// keys read, which in the table are reads from the file.
class MemoryProbe
{
public:
    MemoryProbe(
        const std::map<std::int64_t, std::string> &keys, std::string wanted, std::int64_t id)
        : m_keys(keys), m_wanted(std::move(wanted)), m_id(id)
    { }
    bool before(std::int64_t number)
    {
        ++reads;
        const auto it = m_keys.find(number);
        return it != m_keys.end()
            && std::make_pair(it->second, number) < std::make_pair(m_wanted, m_id);
    }
    bool read(std::int64_t number, RecordOrder::Fence &fence)
    {
        ++reads;
        const auto it = m_keys.find(number);
        if (it == m_keys.end())
            return false;
        fence.keys.push_back(it->second);
        return true;
    }
    bool before(const RecordOrder::Fence &fence) const
    {
        return std::make_pair(fence.keys.at(0), fence.id) < std::make_pair(m_wanted, m_id);
    }
    int reads = 0;

private:
    const std::map<std::int64_t, std::string> &m_keys;
    std::string m_wanted;
    std::int64_t m_id;
};

struct Keyed
{
    std::map<std::int64_t, std::string> keys;
    std::vector<std::int64_t> model; // numbers sorted by (key, number)

    std::size_t expected(const std::string &wanted, std::int64_t id) const
    {
        std::size_t row = 0;
        while (row < model.size()
            && std::make_pair(keys.at(model[row]), model[row]) < std::make_pair(wanted, id))
            ++row;
        return row;
    }
};

std::size_t search(RecordOrder &order, const Keyed &keyed, const std::string &wanted,
    std::int64_t id = INT64_MIN, int *reads = nullptr)
{
    MemoryProbe probe(keyed.keys, wanted, id);
    const std::size_t row = order.lowerBoundBy(probe);
    if (reads)
        *reads = probe.reads;
    return row;
}

// Two-letter keys "aa" .. for records 1 .. n, each record's key by its number.
Keyed keyedRecords(int n, RecordOrder &order)
{
    Keyed keyed;
    for (int i = 0; i < n; ++i) {
        const std::int64_t id = i + 1;
        keyed.keys[id] = std::string { char('a' + i / 26), char('a' + i % 26) };
        keyed.model.push_back(id);
        order.push_back(id);
    }
    return keyed;
}

TEST(RecordOrderSearchTest, FindsWhatAPlainSearchFindsAndReadsOneBlockOnceFenced)
{
    RecordOrder order(kBlock);
    const Keyed keyed = keyedRecords(64, order); // 16 blocks
    std::vector<std::string> wanted { "", "a", "aa", "ab", "ad", "ae", "b", "bz", "ca", "cl", "cm",
        "z" };
    for (const std::string &w : wanted)
        EXPECT_EQ(search(order, keyed, w), keyed.expected(w, INT64_MIN)) << w;
    // Every fence the searches needed is kept: one search now reads within one block only.
    for (const std::string &w : wanted) {
        int reads = 0;
        search(order, keyed, w, INT64_MIN, &reads);
        EXPECT_LE(reads, 3) << w; // log2(4) + 1 probes in a block of four
    }
    // With a number: the first record at or after (key, number).
    EXPECT_EQ(search(order, keyed, "ae", 5), 4u);
    EXPECT_EQ(search(order, keyed, "ae", 6), 5u);
}

TEST(RecordOrderSearchTest, EmptyAndSingleRecordOrders)
{
    RecordOrder order(kBlock);
    Keyed keyed;
    EXPECT_EQ(search(order, keyed, "m"), 0u);
    keyed.keys[7] = "m";
    keyed.model.push_back(7);
    order.push_back(7);
    EXPECT_EQ(search(order, keyed, "a"), 0u);
    EXPECT_EQ(search(order, keyed, "m"), 0u);
    EXPECT_EQ(search(order, keyed, "m", 8), 1u);
    EXPECT_EQ(search(order, keyed, "z"), 1u);
}

// A record put in at the start of a block may sort before that block's fence: the search
// must not skip it. Then records posted and deleted at random, with searches in between, each
// answer checked against a walk through the model.
TEST(RecordOrderSearchTest, FencesStayBoundsThroughInsertsAndErases)
{
    RecordOrder order(kBlock);
    Keyed keyed = keyedRecords(40, order);
    for (const std::string w : { "ab", "ae", "bb", "bf" })
        search(order, keyed, w); // fences read
    // "ae" (record 5) starts the second block; a new record "ad~" goes in front of it, at row 4.
    keyed.keys[100] = "ad~";
    ASSERT_EQ(search(order, keyed, "ad~", 100), 4u);
    order.insert(4, 100);
    keyed.model.insert(keyed.model.begin() + 4, 100);
    EXPECT_EQ(search(order, keyed, "ad~"), 4u);
    EXPECT_EQ(search(order, keyed, "ae"), 5u);
    EXPECT_EQ(search(order, keyed, "ad~", 101), 5u); // behind the new record, not in front

    std::mt19937 random(23);
    std::int64_t next = 200;
    for (int step = 0; step < 400; ++step) {
        if (random() % 3 != 0 || keyed.model.empty()) {
            const std::int64_t id = next++;
            std::string key { char('a' + random() % 3), char('a' + random() % 26),
                char('a' + random() % 26) };
            keyed.keys[id] = key;
            const std::size_t at = search(order, keyed, key, id);
            ASSERT_EQ(at, keyed.expected(key, id)) << "step " << step;
            order.insert(at, id);
            keyed.model.insert(keyed.model.begin() + static_cast<std::ptrdiff_t>(at), id);
        } else {
            const std::size_t row = random() % keyed.model.size();
            order.erase(row);
            keyed.keys.erase(keyed.model[row]); // gone from the file
            keyed.model.erase(keyed.model.begin() + static_cast<std::ptrdiff_t>(row));
        }
        const std::string probe { char('a' + random() % 3), char('a' + random() % 26) };
        ASSERT_EQ(search(order, keyed, probe), keyed.expected(probe, INT64_MIN))
            << "step " << step << " " << probe;
    }
    EXPECT_EQ(numbersOf(order), keyed.model);
}

} // namespace
