#pragma once

namespace carddav {

// What the table keeps of a card between two syncs.
enum class Kept {
    None, // nothing: a record new here, or a card new on the server
    Minted, // an href minted here for a record; its PUT is not confirmed yet
    Synced, // the card as both sides held it at the last sync
};

// How one side stands against what is kept. Where nothing was kept (Kept::None), Unchanged
// means the side has nothing either, and New that it has something; where a card was minted, a
// card found on the server at its href is New.
enum class Side {
    Unchanged,
    Changed,
    Deleted,
    New,
};

// What a sync does with one card.
enum class CardAction {
    Nothing, // in step
    Fetch, // the server's version is needed before anything can be decided
    TakeServers, // the record takes the server's values
    SendOurs, // the card is written with the record's values (If-Match)
    CreateHere, // a record is made from the server's card
    CreateThere, // the card is written as a new one (If-None-Match: *)
    DeleteHere, // the record goes (or, gone here too, only what is kept of its card)
    DeleteThere, // the card is deleted on the server (If-Match)
    Merge, // changed on both sides: merged field by field, a field changed differently is a
           // conflict
    NotStored, // the server's card is one the table cannot hold: kept apart, the record as it is
    Defer, // the record is being edited in a window: its turn comes at the next sync
};

// Everything a card's plan depends on.
struct CardFacts
{
    Kept kept = Kept::None;
    Side local = Side::Unchanged;
    Side server = Side::Unchanged;
    bool cardAtHand = false; // the server's card has been fetched
    bool unfit = false; // that card cannot be stored (too large, no vCard, refused by a rule)
    bool held = false; // its record is open in a record dialog
};

// The one decision of a sync per card. Pure: no file, no network, the same facts always give
// the same action.
CardAction planCard(const CardFacts &facts);

// A side's standing read from its facts, for the callers that have them.
// The record: whether one exists, whether it differs from the kept base.
Side localSide(Kept kept, bool exists, bool differs);
// The server's listing: whether it names the card, whether as deleted, with which ETag.
// An empty ETag (a server that gives none) never counts as the same version.
Side listedSide(Kept kept, bool listed, bool deleted, bool sameEtag);

} // namespace carddav
