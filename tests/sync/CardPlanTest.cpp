#include "sync/CardPlan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using carddav::CardAction;
using carddav::CardFacts;
using carddav::Kept;
using carddav::planCard;
using carddav::Side;
using A = CardAction;

constexpr std::array<Side, 4> kSides { Side::Unchanged, Side::Changed, Side::Deleted, Side::New };
// Rows: the record here; columns: the server's card; both in the order of kSides.
using Grid = std::array<std::array<CardAction, 4>, 4>;

// Every side against every side, the server's card at hand.
// Nothing kept: a record here without a card (New), a card there without a record (New), or
// nothing; Changed counts as New and Deleted as nothing.
const Grid kNothingKept { {
    { A::Nothing, A::CreateHere, A::Nothing, A::CreateHere },
    { A::CreateThere, A::Merge, A::CreateThere, A::Merge },
    { A::Nothing, A::CreateHere, A::Nothing, A::CreateHere },
    { A::CreateThere, A::Merge, A::CreateThere, A::Merge },
} };
// Minted here, PUT not confirmed: a card there is our own PUT (Changed counts as New); a record
// here is Unchanged or Changed since it was minted (New counts as Changed).
const Grid kMinted { {
    { A::CreateThere, A::Merge, A::DeleteHere, A::Merge },
    { A::CreateThere, A::Merge, A::CreateThere, A::Merge },
    { A::DeleteThere, A::DeleteThere, A::DeleteHere, A::DeleteThere },
    { A::CreateThere, A::Merge, A::CreateThere, A::Merge },
} };
// Synced: New counts as Changed on both sides.
const Grid kSynced { {
    { A::Nothing, A::TakeServers, A::DeleteHere, A::TakeServers },
    { A::SendOurs, A::Merge, A::CreateThere, A::Merge },
    { A::DeleteThere, A::CreateHere, A::DeleteHere, A::CreateHere },
    { A::SendOurs, A::Merge, A::CreateThere, A::Merge },
} };

struct KeptGrid
{
    Kept kept;
    const char *name;
    const Grid &grid;
};
const KeptGrid kGrids[] = {
    { Kept::None, "nothing kept", kNothingKept },
    { Kept::Minted, "minted", kMinted },
    { Kept::Synced, "synced", kSynced },
};

const char *sideName(Side side)
{
    switch (side) {
    case Side::Unchanged:
        return "unchanged";
    case Side::Changed:
        return "changed";
    case Side::Deleted:
        return "deleted";
    case Side::New:
        return "new";
    }
    return "?";
}

bool needsTheCard(CardAction action)
{
    return action == A::TakeServers || action == A::CreateHere || action == A::Merge;
}

// Calls check for every kept state and every pair of sides with the action the grid expects.
template<typename Check> void forEveryCase(Check check)
{
    for (const KeptGrid &g : kGrids)
        for (std::size_t l = 0; l < kSides.size(); ++l)
            for (std::size_t s = 0; s < kSides.size(); ++s) {
                SCOPED_TRACE(std::string(g.name) + ", here " + sideName(kSides[l]) + ", server "
                    + sideName(kSides[s]));
                check(CardFacts { g.kept, kSides[l], kSides[s], true, false, false }, g.grid[l][s]);
            }
}

TEST(CardPlanTest, EveryKeptStateAndBothSidesGiveOneAction)
{
    forEveryCase(
        [](const CardFacts &facts, CardAction expected) { EXPECT_EQ(planCard(facts), expected); });
}

// Before the server's card is fetched, what needs its values asks for it; what does not is
// decided at once.
TEST(CardPlanTest, WhatNeedsTheServersValuesFetchesThemFirst)
{
    forEveryCase([](CardFacts facts, CardAction expected) {
        facts.cardAtHand = false;
        EXPECT_EQ(planCard(facts), needsTheCard(expected) ? A::Fetch : expected);
    });
}

// A card the table cannot hold is kept apart wherever the plan would take its values; the record
// stays as it is.
TEST(CardPlanTest, ACardTheTableCannotHoldIsNotStored)
{
    forEveryCase([](CardFacts facts, CardAction expected) {
        facts.unfit = true;
        EXPECT_EQ(planCard(facts), needsTheCard(expected) ? A::NotStored : expected);
    });
}

TEST(CardPlanTest, ARecordOpenInADialogWaitsForTheNextSync)
{
    forEveryCase([](CardFacts facts, CardAction) {
        facts.held = true;
        EXPECT_EQ(planCard(facts), A::Defer);
        facts.cardAtHand = false;
        EXPECT_EQ(planCard(facts), A::Defer);
    });
}

TEST(CardPlanTest, TheRecordsSideIsReadFromWhatIsKept)
{
    struct Case
    {
        Kept kept;
        bool exists, differs;
        Side side;
    };
    const Case cases[] = {
        { Kept::None, true, true, Side::New },
        { Kept::None, true, false, Side::New },
        { Kept::None, false, false, Side::Unchanged },
        { Kept::Minted, false, false, Side::Deleted },
        { Kept::Minted, true, false, Side::Unchanged },
        { Kept::Minted, true, true, Side::Changed },
        { Kept::Synced, false, true, Side::Deleted },
        { Kept::Synced, true, false, Side::Unchanged },
        { Kept::Synced, true, true, Side::Changed },
    };
    for (const Case &c : cases)
        EXPECT_EQ(carddav::localSide(c.kept, c.exists, c.differs), c.side)
            << static_cast<int>(c.kept) << c.exists << c.differs;
}

TEST(CardPlanTest, TheServersSideIsReadFromItsListing)
{
    struct Case
    {
        Kept kept;
        bool listed, deleted, sameEtag;
        Side side;
    };
    const Case cases[] = {
        { Kept::None, false, false, false, Side::Unchanged },
        { Kept::None, true, false, false, Side::New },
        { Kept::None, true, true, false, Side::Unchanged },
        { Kept::Minted, false, false, false, Side::Unchanged },
        { Kept::Minted, true, false, false, Side::New },
        { Kept::Minted, true, true, false, Side::Deleted },
        { Kept::Synced, false, false, false, Side::Unchanged },
        { Kept::Synced, true, false, true, Side::Unchanged },
        { Kept::Synced, true, false, false, Side::Changed },
        { Kept::Synced, true, true, false, Side::Deleted },
    };
    for (const Case &c : cases)
        EXPECT_EQ(carddav::listedSide(c.kept, c.listed, c.deleted, c.sameEtag), c.side)
            << static_cast<int>(c.kept) << c.listed << c.deleted << c.sameEtag;
}

} // namespace
