#include "sync/SyncRun.h"

#include "sync/ConflictRule.h"
#include "sync/FieldMerge.h"
#include "sync/PasswordCommand.h"
#include "sync/SyncError.h"
#include "vcard/FormatError.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardPatch.h"
#include "vcard/VCardReader.h"
#include "vcard/VCardWriter.h"

#include <QUuid>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace carddav {

namespace {

// Cards fetched per addressbook-multiget, and records minted per transaction.
constexpr std::size_t kBatch = 100;
// How often a write is tried again after the card changed on the server meanwhile.
constexpr int kWriteAttempts = 3;
// How often a truncated sync-collection (507) is asked for the rest.
constexpr int kTruncatedRounds = 1000;

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string text(const QString &text)
{
    return text.toStdString();
}

std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// How a record is named in a conflict's line.
std::string recordName(std::int64_t number, const store::FieldValues &values)
{
    std::string name = values[vcard::kName];
    if (!values[vcard::kFirstname].empty())
        name += (name.empty() ? "" : ", ") + values[vcard::kFirstname];
    return name + " (No. " + std::to_string(number) + ")";
}

// How a card names itself: its FN, else its href.
std::string cardName(const vcard::VCard &card, const std::string &href)
{
    for (const vcard::VCardProperty &property : card.properties)
        if (property.name == "FN" && !property.value.empty())
            return property.value;
    return href;
}

std::string cardUid(const vcard::VCard &card)
{
    for (const vcard::VCardProperty &property : card.properties)
        if (property.name == "UID")
            return property.value;
    return {};
}

std::optional<vcard::VCard> readCard(const std::string &bytes)
{
    std::istringstream in(bytes);
    vcard::VCardReader reader(in);
    vcard::VCard card;
    if (!reader.nextCard(card) || !card.ended)
        return std::nullopt;
    return card;
}

// values written into a kept card's properties; empty when the card cannot be read or changed.
std::string patched(const std::string &kept, const store::FieldValues &values)
{
    const std::optional<vcard::VCard> card = readCard(kept);
    try {
        return card ? vcard::patchCard(*card, values) : std::string {};
    } catch (const vcard::FormatError &) {
        return {};
    }
}

Kept keptOf(const store::SyncedRecord &record)
{
    return record.card.state == store::CardState::Minted ? Kept::Minted : Kept::Synced;
}

// A new card for a record: the vCard export's 3.0 writer, with the UID its href was minted from.
std::string newCard(const std::string &uid, const store::FieldValues &values)
{
    std::string card;
    vcard::VCardWriter::appendCard(card, uid, values);
    return card;
}

} // namespace

SyncRun::SyncRun(const store::DataFile &file, const SyncRequest &request)
    : m_file(file), m_request(request), m_state(file)
{
    std::size_t i = 0;
    for (const store::FieldDef &def : file.fields)
        if (def.type != store::FieldType::AutoInc && i < m_sizes.size())
            m_sizes[i++] = def.size;
}

SyncSummary SyncRun::run()
{
    const store::SyncAccount account = resolveAccount();
    settleConflicts();
    readLocal();
    m_firstSync = m_kept.empty() && account.syncToken.empty();
    const Listing listing = listChanges(account);
    guardAgainstWipe(listing);

    receive(listing.changed);
    m_state.begin();
    for (const std::string &href : listing.deleted)
        receiveDeletion(href);
    m_state.commit();
    planTheRest();
    for (const std::string &href : m_deletions)
        send(href);
    for (const std::string &href : m_writes)
        send(href);
    sendNewRecords();

    if (!m_deferred) {
        m_state.begin();
        m_state.saveToken(listing.token);
        m_state.commit();
    }
    report();
    return m_summary;
}

QUrl serverAddress(const std::string &address)
{
    const QUrl url(qt(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")
        || url.host().isEmpty())
        throw SyncError(SyncError::Kind::Usage,
            "--url must be an http or https address, not '" + address + "'",
            SyncError::Cause::NotAnHttpAddress, address);
    return url;
}

store::SyncAccount SyncRun::resolveAccount()
{
    const std::optional<store::SyncAccount> stored = m_state.account();
    store::SyncAccount account = stored.value_or(store::SyncAccount {});
    const bool synced = m_state.hasSyncedCards();
    if (!m_request.url.empty()) {
        if (stored && stored->url != m_request.url && synced)
            throw SyncError(SyncError::Kind::Usage,
                "the table is synced with " + stored->url
                    + "; kalvo sync --forget drops that account and its sync state first");
        if (!stored || stored->url != m_request.url)
            account = store::SyncAccount { m_request.url, {}, {}, {}, {} };
    } else if (!stored) {
        throw SyncError(
            SyncError::Kind::Usage, "the first sync needs --url (the server's address)");
    }
    if (!m_request.user.empty())
        account.user = m_request.user;
    if (!m_request.passwordCommand.empty())
        account.passwordCommand = m_request.passwordCommand;

    m_client = std::make_unique<DavClient>(serverSettings(account));

    if (account.addressBook.empty() || !m_request.addressBook.empty()) {
        const QUrl book = chooseBook(*m_client, account);
        const std::string chosen = text(book.toString());
        if (!account.addressBook.empty() && chosen != account.addressBook && synced)
            throw SyncError(SyncError::Kind::Usage,
                "the table is synced with the address book " + account.addressBook
                    + "; kalvo sync --forget drops that account and its sync state first");
        if (chosen != account.addressBook)
            account.syncToken.clear();
        account.addressBook = chosen;
    }
    m_book = QUrl(qt(account.addressBook));
    if (!stored || stored->url != account.url || stored->user != account.user
        || stored->addressBook != account.addressBook
        || stored->passwordCommand != account.passwordCommand) {
        m_state.begin();
        m_state.saveAccount(account);
        m_state.commit();
    }
    return account;
}

// How the account reaches its server; the password is asked for only when the server wants one.
ServerSettings SyncRun::serverSettings(const store::SyncAccount &account) const
{
    ServerSettings settings;
    settings.url = serverAddress(account.url);
    settings.user = qt(account.user);
    settings.caFile = qt(m_request.caFile);
    settings.timeoutMs = m_request.timeoutMs;
    settings.stopped = m_request.stopRequested;
    const std::string command = account.passwordCommand;
    const auto ask = m_request.askPassword;
    settings.password = [command, ask, user = account.user, at = account.url]() -> QString {
        if (!command.empty())
            return runPasswordCommand(command);
        if (ask)
            return qt(ask(user, at));
        throw SyncError(SyncError::Kind::Authentication,
            "the server asks for a password: give --password-command, or run the sync in a "
            "terminal");
    };
    return settings;
}

QUrl SyncRun::chooseBook(DavClient &client, const store::SyncAccount &account)
{
    progress("looking for the address book");
    const std::vector<AddressBook> books = client.discover();
    if (books.empty())
        throw SyncError(SyncError::Kind::Server, "no address book found at " + account.url);
    const QString wanted = qt(m_request.addressBook);
    auto named = [&wanted](const AddressBook &book) {
        QString path = book.url.path();
        QString given = wanted;
        if (!given.endsWith('/'))
            given += '/';
        if (!path.endsWith('/'))
            path += '/';
        return book.displayName == wanted || path == given || path.endsWith('/' + given);
    };
    std::string list;
    for (const AddressBook &book : books)
        list += "\n  " + text(book.displayName) + "  " + text(book.url.path());
    if (!wanted.isEmpty()) {
        const auto found = std::find_if(books.begin(), books.end(), named);
        if (found == books.end())
            throw SyncError(SyncError::Kind::Usage,
                "no address book '" + m_request.addressBook + "' at " + account.url
                    + "; the server has:" + list);
        return found->url;
    }
    if (books.size() > 1)
        throw SyncError(SyncError::Kind::Usage,
            "the server has " + std::to_string(books.size())
                + " address books; choose one with --addressbook NAME:" + list);
    return books.front().url;
}

// Conflicts left open by an earlier sync, decided by --prefer under the one rule: a value
// changed here since, or a record deleted, has decided the conflict already.
void SyncRun::settleConflicts()
{
    const std::vector<store::SyncConflict> conflicts = m_state.conflicts();
    if (conflicts.empty())
        return;
    m_state.begin();
    for (const store::SyncConflict &conflict : conflicts)
        settleConflict(m_state, conflict, choiceFor());
    m_state.commit();
}

ConflictChoice SyncRun::choiceFor() const
{
    switch (m_request.prefer) {
    case SyncRequest::Prefer::Local:
        return ConflictChoice::Mine;
    case SyncRequest::Prefer::Server:
        return ConflictChoice::Servers;
    case SyncRequest::Prefer::Ask:
        break;
    }
    return ConflictChoice::None;
}

void SyncRun::readLocal()
{
    m_state.forEachSynced(
        [this](const store::SyncedRecord &record) { m_kept.emplace(record.card.href, record); });
    if (!m_kept.empty())
        return;
    m_state.forEachUnsynced([this](std::int64_t number, const store::FieldValues &values) {
        m_unlinked[values].push_back(number);
    });
}

SyncRun::Listing SyncRun::listChanges(const store::SyncAccount &account)
{
    progress("asking for the changes on the server");
    Listing listing;
    try {
        QString token = qt(account.syncToken);
        for (int round = 0;; ++round) {
            if (round == kTruncatedRounds)
                throw SyncError(
                    SyncError::Kind::Server, "the server keeps cutting its list of changes short");
            Changes changes = m_client->changesSince(m_book, token);
            listing.changed.insert(
                listing.changed.end(), changes.changed.begin(), changes.changed.end());
            listing.deleted.insert(
                listing.deleted.end(), changes.deleted.begin(), changes.deleted.end());
            token = changes.token;
            if (!changes.truncated)
                break;
        }
        listing.token = text(token);
        listing.full = account.syncToken.empty();
    } catch (const SyncError &e) {
        if (e.kind() != SyncError::Kind::TokenRefused)
            throw;
        listing = Listing {};
        // Before the list: what changes after it comes next time.
        listing.token = text(m_client->syncToken(m_book));
        listing.changed = m_client->listCards(m_book);
        listing.full = true;
    }
    listing.listed = listing.changed.size();
    if (listing.full)
        listing.deleted = unlisted(listing.changed);
    listing.changed = unseen(std::move(listing.changed));
    return listing;
}

// The synced and the unstored cards that a listing of the whole book leaves out: deleted there.
std::vector<std::string> SyncRun::unlisted(const std::vector<CardVersion> &listing)
{
    std::set<std::string> listed;
    for (const CardVersion &card : listing)
        listed.insert(card.href);
    std::vector<std::string> deleted;
    for (const auto &[href, kept] : m_kept)
        if (kept.card.state == store::CardState::Synced && !listed.count(href))
            deleted.push_back(href);
    for (const store::UnstoredCard &card : m_state.unstoredCards())
        if (!listed.count(card.href))
            deleted.push_back(card.href);
    return deleted;
}

// What the server lists unchanged (our own writes of the last sync among them) is not fetched,
// nor what it lists twice (in two rounds of a truncated list).
std::vector<CardVersion> SyncRun::unseen(std::vector<CardVersion> listed)
{
    std::vector<CardVersion> changed;
    std::set<std::string> seen;
    for (CardVersion &card : listed) {
        const std::string &href = card.href;
        if (!seen.insert(href).second)
            continue;
        const std::string &etag = card.etag;
        const auto kept = m_kept.find(href);
        if (kept != m_kept.end()
            && listedSide(keptOf(kept->second), true, false,
                   !etag.empty() && etag == kept->second.card.etag)
                == Side::Unchanged)
            continue;
        const std::optional<store::UnstoredCard> unstored = m_state.findUnstored(href);
        if (unstored && !unstored->etag.empty() && unstored->etag == etag)
            continue;
        changed.push_back(std::move(card));
    }
    return changed;
}

// vdirsyncer's guard against a wiped side: when one side has lost every synced card, deleting
// them on the other side would finish the loss.
void SyncRun::guardAgainstWipe(const Listing &listing) const
{
    if (m_request.forceDelete)
        return;
    std::size_t synced = 0;
    std::size_t deletedHere = 0;
    for (const auto &[href, kept] : m_kept) {
        if (kept.card.state != store::CardState::Synced)
            continue;
        ++synced;
        if (!kept.exists)
            ++deletedHere;
    }
    if (synced == 0)
        return;
    const std::set<std::string> deleted(listing.deleted.begin(), listing.deleted.end());
    std::size_t deletedThere = 0;
    for (const auto &[href, kept] : m_kept)
        if (kept.card.state == store::CardState::Synced && deleted.count(href))
            ++deletedThere;
    const std::string count = std::to_string(synced);
    if ((listing.full && listing.listed == 0) || deletedThere == synced)
        throw SyncError(SyncError::Kind::Wipe,
            "the address book on the server holds none of the " + count
                + " synced cards; nothing was deleted (kalvo sync --force-delete deletes the "
                  "records here)",
            SyncError::Cause::ServerHoldsNone, count);
    if (deletedHere == synced)
        throw SyncError(SyncError::Kind::Wipe,
            "every one of the " + count
                + " synced records was deleted here; nothing was deleted on the server (kalvo "
                  "sync --force-delete deletes the cards there)",
            SyncError::Cause::AllDeletedHere, count);
}

// ---------------------------------------------------------------------------------------------
// Planning

// The server's changed cards: planned first without their values, which fetches those that
// need them.
void SyncRun::receive(const std::vector<CardVersion> &changed)
{
    std::vector<std::string> wanted;
    for (const CardVersion &card : changed) {
        Target target { card.href, std::nullopt };
        const auto kept = m_kept.find(target.href);
        if (kept != m_kept.end())
            target.kept = kept->second;
        const Side server = target.kept && target.kept->card.state == store::CardState::Synced
            ? Side::Changed
            : Side::New;
        if (carryOut(planCard(factsOf(target, server)), target) == CardAction::Fetch)
            wanted.push_back(target.href);
        else
            m_kept.erase(target.href);
    }
    for (std::size_t start = 0; start < wanted.size(); start += kBatch) {
        const std::size_t end = std::min(wanted.size(), start + kBatch);
        fetchBatch(std::vector<std::string>(wanted.begin() + static_cast<std::ptrdiff_t>(start),
            wanted.begin() + static_cast<std::ptrdiff_t>(end)));
        progress(std::to_string(end) + " of " + std::to_string(wanted.size()) + " cards received");
    }
}

void SyncRun::fetchBatch(const std::vector<std::string> &hrefs)
{
    std::vector<ServerCard> cards;
    std::vector<std::string> gone;
    m_client->fetchCards(
        m_book, hrefs, [&cards](ServerCard &&card) { cards.push_back(std::move(card)); },
        [&gone](const std::string &href) { gone.push_back(href); });
    // A card that the listing named and the multiget calls gone is asked for alone before it
    // counts as deleted: a server that cannot find a card by some hrefs in a multiget (Xandikos
    // with a colon in the name) must not delete a record here.
    std::vector<std::string> deleted;
    for (const std::string &href : gone) {
        std::optional<ServerCard> card = m_client->fetchCard(href);
        if (card)
            cards.push_back(std::move(*card));
        else
            deleted.push_back(href);
    }
    m_state.begin();
    for (const ServerCard &card : cards)
        receiveCard(card);
    for (const std::string &href : deleted)
        receiveDeletion(href);
    m_state.commit();
}

// A fetched card, planned against its record as the file holds it now.
void SyncRun::receiveCard(const ServerCard &card)
{
    const Parsed parsed = parse(card);
    Target target { card.href, std::nullopt, &card, &parsed };
    // Only a card kept at the start can be kept now: nothing is minted before the cards are in.
    if (m_kept.erase(target.href))
        target.kept = m_state.findByHref(target.href);
    const auto equal = m_firstSync && !target.kept && parsed.problem.empty()
        ? m_unlinked.find(parsed.fields)
        : m_unlinked.end();
    if (equal != m_unlinked.end() && !equal->second.empty()) {
        // The first sync of a table that held records: the same contact on both sides.
        target.pairedWith = equal->second.back();
        equal->second.pop_back();
    }
    const Side server = target.kept && target.kept->card.state == store::CardState::Synced
        ? Side::Changed
        : Side::New;
    carryOut(planCard(factsOf(target, server)), target);
}

void SyncRun::receiveDeletion(const std::string &href)
{
    m_state.dropUnstored(href);
    Target target { href, m_state.findByHref(href) };
    m_kept.erase(href);
    if (target.kept)
        carryOut(planCard(factsOf(target, Side::Deleted)), target);
}

// Every kept card that the server did not name, and so has not changed there.
void SyncRun::planTheRest()
{
    for (const auto &[href, kept] : m_kept) {
        const Target target { href, kept };
        carryOut(planCard(factsOf(target, Side::Unchanged)), target);
    }
    m_kept.clear();
}

CardFacts SyncRun::factsOf(const Target &target, Side server)
{
    CardFacts facts;
    facts.server = server;
    facts.cardAtHand = target.card != nullptr;
    facts.unfit = target.parsed && !target.parsed->problem.empty();
    if (target.pairedWith != 0) {
        facts.local = Side::New;
        facts.held = held(target.pairedWith);
        return facts;
    }
    if (!target.kept)
        return facts;
    const store::SyncedRecord &kept = *target.kept;
    facts.kept = keptOf(kept);
    facts.local = localSide(facts.kept, kept.exists, kept.current != kept.card.base);
    facts.held = held(kept.card.number);
    return facts;
}

// Carries out what needs no request at once (in the caller's transaction) and queues what
// does; returns the action.
CardAction SyncRun::carryOut(CardAction action, const Target &target)
{
    switch (action) {
    case CardAction::Nothing:
    case CardAction::Fetch:
        break;
    case CardAction::Defer:
        m_deferred = true;
        break;
    case CardAction::DeleteThere:
        m_deletions.push_back(target.href);
        break;
    case CardAction::SendOurs:
    case CardAction::CreateThere:
        m_writes.push_back(target.href);
        break;
    default:
        if (applyHere(action, target))
            m_writes.push_back(target.href);
        break;
    }
    return action;
}

// ---------------------------------------------------------------------------------------------
// Carrying out here

// An action on the record and what is kept of its card, with the server's card at hand; returns
// whether the server's card still lacks values of the record.
bool SyncRun::applyHere(CardAction action, const Target &target)
{
    switch (action) {
    case CardAction::TakeServers:
        takeServers(target);
        return false;
    case CardAction::CreateHere:
        createHere(target);
        return false;
    case CardAction::Merge:
        return merge(target);
    case CardAction::DeleteHere:
        deleteHere(target);
        return false;
    case CardAction::NotStored:
        // Kept as it is on the server, and the record (if any) as it is here, until completed.
        m_state.saveUnstored(
            { target.href, target.card->etag, target.parsed->name, target.parsed->problem });
        return false;
    default:
        throw std::logic_error("SyncRun::applyHere: an action that needs the server");
    }
}

// What is kept of a fetched card for a record: its ETag, the values it maps to as the base, and
// (below, with its bytes) the card itself.
store::SyncedCard SyncRun::cardFrom(const Target &target, std::int64_t number)
{
    const bool hasUid = target.kept && !target.kept->card.uid.empty();
    return { number, target.href, target.card->etag,
        hasUid ? target.kept->card.uid : target.parsed->uid, target.parsed->fields,
        store::CardState::Synced };
}

void SyncRun::takeServers(const Target &target)
{
    const store::SyncedRecord &kept = *target.kept;
    const store::SyncedCard synced = cardFrom(target, kept.card.number);
    if (kept.current != synced.base) {
        m_state.updateRecord(synced.number, synced.base);
        ++m_summary.received;
    }
    m_state.dropUnstored(target.href);
    m_state.saveCard(synced, text(target.card->bytes));
}

// A card new on the server, or deleted here while it changed there: it comes back as the server
// has it.
void SyncRun::createHere(const Target &target)
{
    store::SyncedCard synced = cardFrom(target, 0);
    synced.number = m_state.insertRecord(synced.base);
    if (target.kept)
        m_state.dropCard(target.kept->card.number);
    m_state.dropUnstored(target.href);
    m_state.saveCard(synced, text(target.card->bytes));
    ++m_summary.received;
}

// Both sides changed, field by field. A card minted here (or, on the first sync, the equal record
// here) has the server's card as its base: it holds what was sent, and what changed here since
// goes out.
bool SyncRun::merge(const Target &target)
{
    const store::FieldValues &server = target.parsed->fields;
    // A paired record holds the server's values.
    const std::int64_t number = target.kept ? target.kept->card.number : target.pairedWith;
    const store::FieldValues &here = target.kept ? target.kept->current : server;
    const bool synced = target.kept && target.kept->card.state == store::CardState::Synced;
    const FieldMerge merged(synced ? target.kept->card.base : server, here, server);
    if (merged.changesRecord) {
        m_state.updateRecord(number, merged.merged);
        ++m_summary.received;
    }
    for (int field : merged.conflicts)
        m_state.addConflict({ number, field, here[static_cast<std::size_t>(field)],
            server[static_cast<std::size_t>(field)] });
    m_state.dropUnstored(target.href);
    m_state.saveCard(cardFrom(target, number), text(target.card->bytes));
    return merged.changesServer;
}

void SyncRun::deleteHere(const Target &target)
{
    const store::SyncedRecord &kept = *target.kept;
    if (kept.exists) {
        m_state.deleteRecord(kept.card.number);
        ++m_summary.deletedHere;
    }
    m_state.dropCard(kept.card.number);
    m_state.dropConflicts(kept.card.number);
}

// ---------------------------------------------------------------------------------------------
// Carrying out on the server

// Each record new here gets an href from a new UID, committed before its PUT.
void SyncRun::sendNewRecords()
{
    std::vector<std::pair<std::int64_t, store::FieldValues>> records;
    m_state.forEachUnsynced(
        [this, &records](std::int64_t number, const store::FieldValues &values) {
            CardFacts facts;
            facts.local = Side::New;
            facts.held = held(number);
            const CardAction action = planCard(facts);
            if (action == CardAction::Defer)
                m_deferred = true;
            else if (action == CardAction::CreateThere)
                records.emplace_back(number, values);
        });
    std::string folder = text(m_book.path(QUrl::FullyDecoded));
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    for (std::size_t start = 0; start < records.size(); start += kBatch) {
        const std::size_t end = std::min(records.size(), start + kBatch);
        std::vector<std::string> minted;
        m_state.begin();
        for (std::size_t i = start; i < end; ++i) {
            const std::string uid = text(QUuid::createUuid().toString(QUuid::WithoutBraces));
            minted.push_back(folder + uid + ".vcf");
            m_state.saveCard({ records[i].first, minted.back(), {}, uid, records[i].second,
                                 store::CardState::Minted },
                {});
        }
        m_state.commit();
        for (const std::string &href : minted)
            send(href);
        progress(std::to_string(end) + " of " + std::to_string(records.size()) + " new cards sent");
    }
}

// Writes or deletes one card as its plan says, planned anew from the record as the file holds
// it now. A server that refuses the write (the card changed or went meanwhile) gives its
// version, and the card is planned again with it, a bounded number of times.
void SyncRun::send(const std::string &href)
{
    Side server = Side::Unchanged;
    std::optional<ServerCard> card;
    std::optional<Parsed> parsed;
    for (int writes = 0; writes < kWriteAttempts;) {
        Target target { href, m_state.findByHref(href), card ? &*card : nullptr,
            parsed ? &*parsed : nullptr };
        if (!target.kept)
            return;
        const CardAction action = planCard(factsOf(target, server));
        std::optional<WriteOutcome> outcome;
        if (action == CardAction::SendOurs || action == CardAction::CreateThere) {
            outcome = write(*target.kept, action);
        } else if (action == CardAction::DeleteThere) {
            outcome = erase(*target.kept);
        } else if (action == CardAction::Defer || action == CardAction::Nothing) {
            carryOut(action, target);
            return;
        } else {
            m_state.begin();
            const bool more = applyHere(action, target);
            m_state.commit();
            if (!more)
                return;
            server = Side::Unchanged;
            card.reset();
            parsed.reset();
            continue;
        }
        if (!outcome || *outcome == WriteOutcome::Done)
            return;
        ++writes;
        card = outcome == WriteOutcome::PreconditionFailed ? m_client->fetchCard(href)
                                                           : std::nullopt;
        parsed = card ? std::optional<Parsed>(parse(*card)) : std::nullopt;
        // A card minted here that the server does not have is still only ours.
        const bool minted = target.kept->card.state == store::CardState::Minted;
        server = card ? Side::Changed : minted ? Side::Unchanged : Side::Deleted;
    }
    throw SyncError(SyncError::Kind::Server,
        "the card " + href
            + " kept changing on the server while it was written; the next sync "
              "tries again");
}

// The record's values written into its kept card (or a new card when none is kept), If-Match
// its ETag, or If-None-Match: * for a new card. Nothing when there is nothing to write.
std::optional<WriteOutcome> SyncRun::write(const store::SyncedRecord &kept, CardAction action)
{
    const store::SyncedCard &card = kept.card;
    const std::string bytes = m_state.keptCard(card.number);
    std::string sending;
    if (bytes.empty()) {
        sending = newCard(card.uid, kept.current);
    } else {
        sending = patched(bytes, kept.current);
        if (sending.empty()) {
            m_summary.notStored.push_back({ card.href,
                "the card on the server is too large or too broken to change; the change here "
                "stays" });
            return std::nullopt;
        }
    }
    store::SyncedCard sent = card;
    sent.base = kept.current;
    const bool asNew = action == CardAction::CreateThere;
    if (!asNew && sending == bytes) {
        // The card holds the values already (as a street that ends in its number does).
        m_state.begin();
        m_state.saveCard(sent, bytes);
        m_state.commit();
        return std::nullopt;
    }
    if (asNew && card.state != store::CardState::Minted) {
        // Gone on the server: sent again as a new card at its old place.
        sent.state = store::CardState::Minted;
        sent.base = card.base;
        m_state.begin();
        m_state.saveCard(sent, bytes);
        m_state.commit();
        sent.base = kept.current;
    }
    // A server that gives no ETag: the card is changed as long as it exists.
    const std::string etag = asNew ? std::string() : card.etag.empty() ? "*" : card.etag;
    const WriteResult result
        = m_client->putCard(card.href, QByteArray::fromStdString(sending), etag);
    if (result.outcome == WriteOutcome::Done) {
        storeReadBack(sent);
        ++m_summary.sent;
    }
    return result.outcome;
}

// DELETE If-Match its ETag; a card minted here whose PUT was not confirmed is asked for first,
// since the PUT may have reached the server. A card that is not there is done with too.
WriteOutcome SyncRun::erase(const store::SyncedRecord &kept)
{
    WriteOutcome outcome = WriteOutcome::NotFound;
    std::optional<ServerCard> minted;
    if (kept.card.state == store::CardState::Minted)
        minted = m_client->fetchCard(kept.card.href);
    if (kept.card.state == store::CardState::Synced || minted) {
        // Empty: a server that gives no ETag; the card goes as long as it exists.
        outcome = m_client->deleteCard(kept.card.href, minted ? minted->etag : kept.card.etag);
    }
    if (outcome == WriteOutcome::PreconditionFailed)
        return outcome;
    m_state.begin();
    m_state.dropCard(kept.card.number);
    m_state.dropConflicts(kept.card.number);
    m_state.commit();
    if (outcome == WriteOutcome::Done)
        ++m_summary.deletedOnServer;
    return WriteOutcome::Done;
}

// After a write the card is read back: servers rewrite cards, and an ETag given with a PUT may
// be weak or missing. The base is what was sent, so that a server's rewriting of a value (as
// a street and house number are split when read) is not taken for a change here next time.
void SyncRun::storeReadBack(const store::SyncedCard &sent)
{
    std::optional<ServerCard> card = m_client->fetchCard(sent.href);
    if (!card)
        throw SyncError(
            SyncError::Kind::Server, "the server lost the card " + sent.href + " just written");
    store::SyncedCard synced = sent;
    synced.etag = card->etag;
    synced.state = store::CardState::Synced;
    m_state.begin();
    m_state.saveCard(synced, text(card->bytes));
    m_state.commit();
}

void SyncRun::report()
{
    for (const store::SyncConflict &conflict : m_state.conflicts()) {
        const std::optional<store::SyncedRecord> record = m_state.findByNumber(conflict.number);
        const std::string name = record && record->exists
            ? recordName(conflict.number, record->current)
            : "No. " + std::to_string(conflict.number);
        m_summary.conflicts.push_back(
            { name, exchange::kCaptions[static_cast<std::size_t>(conflict.field)], conflict.local,
                conflict.server });
    }
    for (const store::UnstoredCard &card : m_state.unstoredCards())
        m_summary.notStored.push_back({ card.name, card.reason });
    for (const std::string &href : m_client->outsideHrefs())
        m_summary.notStored.push_back(
            { href, "lies outside the address book; it was neither read nor changed" });
}

SyncRun::Parsed SyncRun::parse(const ServerCard &card) const
{
    Parsed parsed;
    parsed.name = card.href;
    if (card.tooLarge) {
        parsed.problem = "the card is larger than 16 MB";
        return parsed;
    }
    const std::optional<vcard::VCard> vcard = readCard(text(card.bytes));
    if (!vcard) {
        parsed.problem = "the card is no vCard";
        return parsed;
    }
    parsed.name = cardName(*vcard, parsed.name);
    parsed.uid = cardUid(*vcard);
    const vcard::VCardMapping mapping = vcard::mapCard(*vcard);
    parsed.problem = mapping.problem;
    if (parsed.problem.empty()) {
        parsed.fields = mapping.fields;
        parsed.problem = exchange::recordProblem(parsed.fields, m_sizes);
    }
    return parsed;
}

bool SyncRun::held(std::int64_t number) const
{
    return m_request.held && m_request.held(number);
}

void SyncRun::progress(const std::string &what) const
{
    if (m_request.progress && !m_request.progress(what))
        throw SyncError(SyncError::Kind::Stopped, "the sync was stopped");
}

} // namespace carddav
