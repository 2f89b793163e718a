#include "sync/CardPlan.h"

namespace carddav {

namespace {

// The sides as they can stand against what is kept: where nothing was kept, a side has
// something (New) or nothing (Unchanged); a minted card found on the server is New; a record
// or card of a kept card that is there is Changed or Unchanged.
CardFacts normalised(CardFacts facts)
{
    auto bothWays = [](Side side, Side there, Side absent) {
        return side == Side::Changed || side == Side::New ? there
            : side == Side::Deleted                       ? absent
                                                          : side;
    };
    switch (facts.kept) {
    case Kept::None:
        facts.local = bothWays(facts.local, Side::New, Side::Unchanged);
        facts.server = bothWays(facts.server, Side::New, Side::Unchanged);
        break;
    case Kept::Minted:
        if (facts.local == Side::New)
            facts.local = Side::Changed;
        if (facts.server == Side::Changed)
            facts.server = Side::New;
        break;
    case Kept::Synced:
        if (facts.local == Side::New)
            facts.local = Side::Changed;
        if (facts.server == Side::New)
            facts.server = Side::Changed;
        break;
    }
    return facts;
}

// Nothing kept: what is on one side only is made on the other; the same contact on both sides
// (the first sync links a record and a card of equal values) is merged.
CardAction planNew(Side local, Side server)
{
    if (local == Side::New)
        return server == Side::New ? CardAction::Merge : CardAction::CreateThere;
    return server == Side::New ? CardAction::CreateHere : CardAction::Nothing;
}

// Minted here: a card at its href is this program's own PUT that reached the server, so the
// record wins (Merge takes the server's values as the base); one deleted there after it reached
// it goes here too, unless the record changed since.
CardAction planMinted(Side local, Side server)
{
    if (local == Side::Deleted)
        return server == Side::Deleted ? CardAction::DeleteHere : CardAction::DeleteThere;
    if (server == Side::New)
        return CardAction::Merge;
    if (server == Side::Deleted && local == Side::Unchanged)
        return CardAction::DeleteHere;
    return CardAction::CreateThere;
}

// Synced: a change on one side goes to the other; a change wins over a deletion.
CardAction planSynced(Side local, Side server)
{
    switch (local) {
    case Side::Unchanged:
        return server == Side::Changed ? CardAction::TakeServers
            : server == Side::Deleted  ? CardAction::DeleteHere
                                       : CardAction::Nothing;
    case Side::Deleted:
        return server == Side::Changed ? CardAction::CreateHere
            : server == Side::Deleted  ? CardAction::DeleteHere
                                       : CardAction::DeleteThere;
    default:
        return server == Side::Changed ? CardAction::Merge
            : server == Side::Deleted  ? CardAction::CreateThere
                                       : CardAction::SendOurs;
    }
}

bool needsServersCard(CardAction action)
{
    return action == CardAction::TakeServers || action == CardAction::CreateHere
        || action == CardAction::Merge;
}

} // namespace

CardAction planCard(const CardFacts &given)
{
    if (given.held)
        return CardAction::Defer;
    const CardFacts facts = normalised(given);
    CardAction action = CardAction::Nothing;
    switch (facts.kept) {
    case Kept::None:
        action = planNew(facts.local, facts.server);
        break;
    case Kept::Minted:
        action = planMinted(facts.local, facts.server);
        break;
    case Kept::Synced:
        action = planSynced(facts.local, facts.server);
        break;
    }
    if (!needsServersCard(action))
        return action;
    if (!facts.cardAtHand)
        return CardAction::Fetch;
    return facts.unfit ? CardAction::NotStored : action;
}

Side localSide(Kept kept, bool exists, bool differs)
{
    if (kept == Kept::None)
        return exists ? Side::New : Side::Unchanged;
    if (!exists)
        return Side::Deleted;
    return differs ? Side::Changed : Side::Unchanged;
}

Side listedSide(Kept kept, bool listed, bool deleted, bool sameEtag)
{
    if (!listed)
        return Side::Unchanged;
    if (deleted)
        return kept == Kept::None ? Side::Unchanged : Side::Deleted;
    if (kept == Kept::Synced)
        return sameEtag ? Side::Unchanged : Side::Changed;
    return Side::New;
}

} // namespace carddav
