#include "sync/SyncRun.h"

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
    readLocal();
    m_firstSync = m_local.empty() && account.syncToken.empty();
    applyPreference();
    Listing listing = listChanges(account);
    guardAgainstWipe(listing);

    std::vector<QString> wanted;
    for (const CardVersion &card : listing.changed)
        wanted.push_back(card.href);
    receive(wanted);
    m_state.begin();
    for (const QString &href : listing.deleted)
        applyServerDeletion(href);
    m_state.commit();

    std::vector<std::string> changedHere;
    std::vector<Local> deletedHere;
    for (const auto &[href, local] : m_local) {
        if (m_touched.count(local.card.number) || held(local.card.number))
            continue;
        if (!local.exists)
            deletedHere.push_back(local);
        else if (local.card.etag.empty() || local.current != local.card.base)
            changedHere.push_back(href);
    }
    for (const Local &local : deletedHere)
        sendDeletion(local);
    for (const std::string &href : changedHere) {
        const Local local = m_local.at(href);
        put(local.card.number, href, local.card.uid, local.current, local.card.etag);
    }
    sendNewRecords();

    if (!m_deferred) {
        m_state.begin();
        m_state.saveToken(text(listing.token));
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

    const QUrl url = serverAddress(account.url);
    ServerSettings settings;
    settings.url = url;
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
    m_client = std::make_unique<DavClient>(settings);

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

void SyncRun::readLocal()
{
    m_state.forEachSynced([this](const store::SyncedRecord &record) {
        m_local[record.card.href] = Local { record.card, record.exists, record.current };
    });
    if (!m_local.empty())
        return;
    m_state.forEachUnsynced([this](std::int64_t number, const store::FieldValues &values) {
        m_unlinked[values].push_back(number);
    });
}

// Conflicts left open by an earlier sync: --prefer local sends the values here (they become
// changes here), --prefer server drops them; a value changed here since, or a record deleted,
// has decided the conflict already.
void SyncRun::applyPreference()
{
    const std::vector<store::SyncConflict> conflicts = m_state.conflicts();
    if (conflicts.empty())
        return;
    std::map<std::int64_t, Local *> byNumber;
    for (auto &[href, local] : m_local)
        byNumber[local.card.number] = &local;
    m_state.begin();
    for (const store::SyncConflict &conflict : conflicts) {
        const auto found = byNumber.find(conflict.number);
        Local *local = found == byNumber.end() ? nullptr : found->second;
        const auto field = static_cast<std::size_t>(conflict.field);
        if (local && local->exists && local->current[field] == conflict.server) {
            if (m_request.prefer == SyncRequest::Prefer::Ask)
                continue;
            if (m_request.prefer == SyncRequest::Prefer::Local) {
                local->current[field] = conflict.local;
                m_state.updateRecord(conflict.number, local->current);
            }
        }
        m_state.dropConflict(conflict.number, conflict.field);
    }
    m_state.commit();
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
        listing.token = token;
        listing.full = account.syncToken.empty();
    } catch (const SyncError &e) {
        if (e.kind() != SyncError::Kind::TokenRefused)
            throw;
        listing = Listing {};
        listing.token
            = m_client->syncToken(m_book); // before the list: what changes after it comes next time
        listing.changed = m_client->listCards(m_book);
        listing.full = true;
    }
    listing.listed = listing.changed.size();

    if (listing.full) {
        std::set<std::string> listed;
        for (const CardVersion &card : listing.changed)
            listed.insert(text(card.href));
        listing.deleted.clear();
        for (const auto &[href, local] : m_local)
            if (!local.card.etag.empty() && !listed.count(href))
                listing.deleted.push_back(qt(href));
        for (const store::UnstoredCard &card : m_state.unstoredCards())
            if (!listed.count(card.href))
                listing.deleted.push_back(qt(card.href));
    }
    // What the server lists unchanged (our own writes of the last sync among them) is not fetched.
    std::vector<CardVersion> changed;
    for (CardVersion &card : listing.changed) {
        const std::string href = text(card.href);
        const auto local = m_local.find(href);
        if (local != m_local.end() && !local->second.card.etag.empty()
            && local->second.card.etag == text(card.etag))
            continue;
        const std::optional<store::UnstoredCard> unstored = m_state.findUnstored(href);
        if (unstored && !unstored->etag.empty() && unstored->etag == text(card.etag))
            continue;
        changed.push_back(std::move(card));
    }
    listing.changed = std::move(changed);
    return listing;
}

// vdirsyncer's guard against a wiped side: when one side has lost every synced card, deleting
// them on the other side would finish the loss.
void SyncRun::guardAgainstWipe(const Listing &listing) const
{
    if (m_request.forceDelete)
        return;
    std::size_t synced = 0;
    std::size_t deletedHere = 0;
    for (const auto &[href, local] : m_local) {
        if (local.card.etag.empty())
            continue;
        ++synced;
        if (!local.exists)
            ++deletedHere;
    }
    if (synced == 0)
        return;
    std::set<QString> deleted(listing.deleted.begin(), listing.deleted.end());
    std::size_t deletedThere = 0;
    for (const auto &[href, local] : m_local)
        if (!local.card.etag.empty() && deleted.count(qt(href)))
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

void SyncRun::receive(const std::vector<QString> &hrefs)
{
    for (std::size_t start = 0; start < hrefs.size(); start += kBatch) {
        const std::vector<QString> batch(hrefs.begin() + static_cast<std::ptrdiff_t>(start),
            hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(hrefs.size(), start + kBatch)));
        std::vector<ServerCard> cards;
        std::vector<QString> gone;
        m_client->fetchCards(
            m_book, batch, [&cards](ServerCard &&card) { cards.push_back(std::move(card)); },
            [&gone](const QString &href) { gone.push_back(href); });
        // A card that the listing named and the multiget calls gone is asked for alone before
        // it counts as deleted: a server that cannot find a card by some hrefs in a multiget
        // (Xandikos with a colon in the name) must not delete a record here.
        std::vector<QString> deleted;
        for (const QString &href : gone) {
            std::optional<ServerCard> card = m_client->fetchCard(href);
            if (card)
                cards.push_back(std::move(*card));
            else
                deleted.push_back(href);
        }
        m_state.begin();
        for (ServerCard &card : cards)
            receiveCard(std::move(card));
        for (const QString &href : deleted)
            applyServerDeletion(href);
        m_state.commit();
        progress(std::to_string(std::min(hrefs.size(), start + kBatch)) + " of "
            + std::to_string(hrefs.size()) + " cards received");
    }
}

void SyncRun::receiveCard(ServerCard &&card)
{
    const Parsed parsed = parse(card);
    const std::string href = text(card.href);
    const auto local = m_local.find(href);
    if (local != m_local.end() && held(local->second.card.number))
        return;
    if (!parsed.problem.empty()) {
        // Kept as it is on the server, and the record (if any) as it is here, until completed.
        m_state.saveUnstored({ href, text(card.etag), parsed.name, parsed.problem });
        if (local != m_local.end())
            m_touched.insert(local->second.card.number);
        return;
    }
    m_state.dropUnstored(href);
    if (local != m_local.end())
        receiveKnown(local->second, parsed, card);
    else
        receiveNew(parsed, card);
}

void SyncRun::receiveKnown(const Local &known, const Parsed &parsed, const ServerCard &card)
{
    const std::string href = text(card.href);
    const std::optional<store::SyncedRecord> fresh = m_state.findByHref(href);
    if (!fresh) {
        m_local.erase(href);
        receiveNew(parsed, card);
        return;
    }
    store::SyncedCard synced { fresh->card.number, href, text(card.etag), known.card.uid,
        parsed.fields };
    if (synced.uid.empty())
        synced.uid = parsed.uid;
    if (!fresh->exists) {
        // Deleted here while it changed on the server: it comes back as the server has it.
        synced.number = m_state.insertRecord(parsed.fields);
        m_state.dropCard(fresh->card.number);
        m_state.saveCard(synced, text(card.bytes));
        ++m_summary.received;
        m_touched.insert(synced.number);
        m_local[href] = Local { synced, true, parsed.fields };
        return;
    }
    // A card minted here whose PUT reached the server before the sync stopped: the server's is
    // the base, and what changed here since goes out below.
    const store::FieldValues &base = fresh->card.etag.empty() ? parsed.fields : fresh->card.base;
    const FieldMerge merge(base, fresh->current, parsed.fields);
    if (merge.changesRecord) {
        m_state.updateRecord(synced.number, merge.merged);
        ++m_summary.received;
    }
    for (int field : merge.conflicts)
        m_state.addConflict({ synced.number, field, fresh->current[static_cast<std::size_t>(field)],
            parsed.fields[static_cast<std::size_t>(field)] });
    m_state.saveCard(synced, text(card.bytes));
    m_local[href] = Local { synced, true, merge.merged };
    if (!merge.changesServer)
        m_touched.insert(synced.number);
}

void SyncRun::receiveNew(const Parsed &parsed, const ServerCard &card)
{
    const std::string href = text(card.href);
    store::SyncedCard synced { 0, href, text(card.etag), parsed.uid, parsed.fields };
    const auto equal = m_firstSync ? m_unlinked.find(parsed.fields) : m_unlinked.end();
    if (equal != m_unlinked.end() && !equal->second.empty()) {
        // The first sync of a table that held records: the same contact on both sides.
        synced.number = equal->second.back();
        equal->second.pop_back();
    } else {
        synced.number = m_state.insertRecord(parsed.fields);
        ++m_summary.received;
    }
    m_state.saveCard(synced, text(card.bytes));
    m_local[href] = Local { synced, true, parsed.fields };
    m_touched.insert(synced.number);
}

void SyncRun::applyServerDeletion(const QString &serverHref)
{
    const std::string href = text(serverHref);
    m_state.dropUnstored(href);
    const std::optional<store::SyncedRecord> fresh = m_state.findByHref(href);
    if (!fresh)
        return;
    const std::int64_t number = fresh->card.number;
    if (held(number))
        return;
    if (fresh->exists && fresh->current != fresh->card.base) {
        // Changed here since: the card is sent again, as a new card at its old place.
        store::SyncedCard again = fresh->card;
        again.etag.clear();
        m_state.saveCard(again, m_state.keptCard(number));
        m_local[href] = Local { again, true, fresh->current };
        return;
    }
    if (fresh->exists) {
        m_state.deleteRecord(number);
        ++m_summary.deletedHere;
    }
    m_state.dropCard(number);
    m_state.dropConflicts(number);
    m_local.erase(href);
    m_touched.insert(number);
}

void SyncRun::sendDeletion(const Local &local)
{
    const QString href = qt(local.card.href);
    QByteArray etag = QByteArray::fromStdString(local.card.etag);
    if (etag.isEmpty()) {
        // Minted, and deleted here before its PUT was confirmed: the PUT may have reached it.
        const std::optional<ServerCard> card = m_client->fetchCard(href);
        etag = card ? card->etag : QByteArray {};
    }
    const WriteOutcome outcome
        = etag.isEmpty() ? WriteOutcome::NotFound : m_client->deleteCard(href, etag);
    if (outcome == WriteOutcome::PreconditionFailed) {
        // Changed on the server since: the record comes back with the server's version.
        std::optional<ServerCard> card = m_client->fetchCard(href);
        m_state.begin();
        if (card)
            receiveCard(std::move(*card));
        else
            m_state.dropCard(local.card.number);
        m_state.commit();
        return;
    }
    m_state.begin();
    m_state.dropCard(local.card.number);
    m_state.dropConflicts(local.card.number);
    m_state.commit();
    if (outcome == WriteOutcome::Done)
        ++m_summary.deletedOnServer;
}

void SyncRun::sendNewRecords()
{
    std::vector<std::pair<std::int64_t, store::FieldValues>> records;
    m_state.forEachUnsynced(
        [this, &records](std::int64_t number, const store::FieldValues &values) {
            if (!held(number))
                records.emplace_back(number, values);
        });
    std::string folder = text(m_book.path(QUrl::FullyDecoded));
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    for (std::size_t start = 0; start < records.size(); start += kBatch) {
        const std::size_t end = std::min(records.size(), start + kBatch);
        std::vector<store::SyncedCard> minted;
        m_state.begin();
        for (std::size_t i = start; i < end; ++i) {
            const std::string uid = text(QUuid::createUuid().toString(QUuid::WithoutBraces));
            minted.push_back(
                { records[i].first, folder + uid + ".vcf", {}, uid, records[i].second });
            m_state.saveCard(minted.back(), {});
        }
        m_state.commit();
        for (const store::SyncedCard &card : minted)
            put(card.number, card.href, card.uid, card.base, {});
        progress(std::to_string(end) + " of " + std::to_string(records.size()) + " new cards sent");
    }
}

// Writes values into the record's card: the kept card with the mapped properties changed (or a
// new card when none is kept), If-Match etag (If-None-Match: * when etag is empty). A card that
// changed on the server meanwhile is fetched, merged and written again, a bounded number of
// times. Returns whether the server holds the values now.
bool SyncRun::put(std::int64_t number, const std::string &href, const std::string &uid,
    const store::FieldValues &values, std::string etag)
{
    store::FieldValues sending = values;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const std::string kept = m_state.keptCard(number);
        std::string bytes;
        if (kept.empty()) {
            bytes = newCard(uid, sending);
        } else {
            const std::optional<vcard::VCard> card = readCard(kept);
            try {
                bytes = card ? vcard::patchCard(*card, sending) : std::string {};
            } catch (const vcard::FormatError &) {
                bytes.clear();
            }
            if (bytes.empty()) {
                m_summary.notStored.push_back({ href,
                    "the card on the server is too large or too "
                    "broken to change; the change here stays" });
                return false;
            }
        }
        if (!etag.empty() && bytes == kept) {
            // The card holds the values already (as a street that ends in its number does).
            m_state.begin();
            m_state.saveCard({ number, href, etag, uid, sending }, kept);
            m_state.commit();
            m_local[href] = Local { { number, href, etag, uid, sending }, true, sending };
            return true;
        }
        const WriteResult result = m_client->putCard(
            qt(href), QByteArray::fromStdString(bytes), QByteArray::fromStdString(etag));
        if (result.outcome == WriteOutcome::Done) {
            storeReadBack(number, href, uid, sending);
            ++m_summary.sent;
            return true;
        }
        if (result.outcome == WriteOutcome::NotFound) {
            etag.clear(); // deleted on the server meanwhile: sent again as a new card
            continue;
        }
        std::optional<ServerCard> server = m_client->fetchCard(qt(href));
        if (!server) {
            etag.clear();
            continue;
        }
        m_state.begin();
        receiveCard(std::move(*server));
        m_state.commit();
        const std::optional<store::SyncedRecord> fresh = m_state.findByHref(href);
        if (!fresh || !fresh->exists || fresh->current == fresh->card.base)
            return true;
        sending = fresh->current;
        etag = fresh->card.etag;
    }
    throw SyncError(SyncError::Kind::Server,
        "the card " + href
            + " kept changing on the server while it was written; the next sync "
              "tries again");
}

// After a write the card is read back: servers rewrite cards, and an ETag given with a PUT may
// be weak or missing. The base is what was sent, so that a server's rewriting of a value (as
// a street and house number are split when read) is not taken for a change here next time.
void SyncRun::storeReadBack(std::int64_t number, const std::string &href, const std::string &uid,
    const store::FieldValues &values)
{
    std::optional<ServerCard> card = m_client->fetchCard(qt(href));
    if (!card)
        throw SyncError(
            SyncError::Kind::Server, "the server lost the card " + href + " just written");
    const store::SyncedCard synced { number, href, text(card->etag), uid, values };
    m_state.begin();
    m_state.saveCard(synced, text(card->bytes));
    m_state.commit();
    m_local[href] = Local { synced, true, values };
    m_touched.insert(number);
}

void SyncRun::report()
{
    std::map<std::int64_t, const Local *> byNumber;
    for (const auto &[href, local] : m_local)
        byNumber[local.card.number] = &local;
    for (const store::SyncConflict &conflict : m_state.conflicts()) {
        const auto found = byNumber.find(conflict.number);
        const std::string record = found == byNumber.end()
            ? "No. " + std::to_string(conflict.number)
            : recordName(conflict.number, found->second->current);
        m_summary.conflicts.push_back(
            { record, exchange::kCaptions[static_cast<std::size_t>(conflict.field)], conflict.local,
                conflict.server });
    }
    for (const store::UnstoredCard &card : m_state.unstoredCards())
        m_summary.notStored.push_back({ card.name, card.reason });
    for (const QString &href : m_client->outsideHrefs())
        m_summary.notStored.push_back(
            { text(href), "lies outside the address book; it was neither read nor changed" });
}

SyncRun::Parsed SyncRun::parse(const ServerCard &card) const
{
    Parsed parsed;
    parsed.name = text(card.href);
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

bool SyncRun::held(std::int64_t number)
{
    if (!m_request.held || !m_request.held(number))
        return false;
    m_deferred = true;
    m_touched.insert(number);
    return true;
}

void SyncRun::progress(const std::string &what) const
{
    if (m_request.progress && !m_request.progress(what))
        throw SyncError(SyncError::Kind::Stopped, "the sync was stopped");
}

} // namespace carddav
