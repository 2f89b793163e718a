/*
 * Builds the WebDAV and CardDAV requests a sync needs and reads their multistatus answers as they
 * stream in, turning them into address books, card versions, change lists and write outcomes.
 * Listing and report calls go through Private::multiStatus, while single-card calls go straight to
 * HttpSession::perform. Every href a server names is resolved against the address that answered
 * and must lie on its host; in card answers it must also lie inside the book. Private keeps state
 * across calls: the decoded path of every book answered about, which ownCardUrl uses to refuse a
 * card anywhere else, and the hrefs found outside those books. Until a listing, change report or
 * multiget has filled that list of books, ownCardUrl lets any href pass.
 */
#include "sync/DavClient.h"

#include "sync/HttpSession.h"
#include "sync/MultiStatus.h"

#include <QStringList>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>

namespace carddav {

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
// Enough hrefs outside the book to report; a server that names more is not listed further.
constexpr std::size_t kMaxOutside = 100;

using Property = std::pair<const QString *, const char *>; // namespace, name

// SyncError takes a std::string, while the messages are built as QString; this converts them.
std::string text(const QString &message)
{
    return message.toStdString();
}

QString described(const QByteArray &method, const QUrl &url)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + HttpSession::shown(url);
}

// [[noreturn]] lets the default branch of a switch end here without a return value.
[[noreturn]] void refused(const HttpAnswer &answer)
{
    throw SyncError(SyncError::Kind::Server,
        text(QStringLiteral("the server answered %1 to %2")
                 .arg(answer.status)
                 .arg(described(answer.method, answer.url))));
}

// Any status outside 200–299 throws: a 207 passes, while a 301 or a 404 throws.
void requireSuccess(const HttpAnswer &answer)
{
    if (answer.status < 200 || answer.status >= 300)
        refused(answer);
}

// Both namespaces are declared on the root so that every later element is written with the d: or
// c: prefix. The root's own namespace comes from the caller: DAV: for propfind and
// sync-collection, CardDAV for addressbook-multiget.
void startDocument(QXmlStreamWriter &writer, const QString &ns, const char *root)
{
    writer.writeStartDocument();
    writer.writeNamespace(kDav, QStringLiteral("d"));
    writer.writeNamespace(kCardDav, QStringLiteral("c"));
    writer.writeStartElement(ns, QLatin1String(root));
}

// Each property is written as an empty element inside one DAV: prop, which asks the server for its
// value.
void writeProperties(QXmlStreamWriter &writer, std::initializer_list<Property> properties)
{
    writer.writeStartElement(kDav, QStringLiteral("prop"));
    for (const auto &[ns, name] : properties)
        writer.writeEmptyElement(*ns, QLatin1String(name));
    writer.writeEndElement();
}

QByteArray propfind(std::initializer_list<Property> properties)
{
    QByteArray body;
    QXmlStreamWriter writer(&body);
    startDocument(writer, kDav, "propfind");
    writeProperties(writer, properties);
    writer.writeEndDocument();
    return body;
}

// Every DAV request carries a Depth header and an XML Content-Type, even a multiget sent with
// Depth 0.
HttpRequest davRequest(const char *method, const QUrl &url, const char *depth, QByteArray body)
{
    return HttpRequest { method, url, std::move(body),
        { { "Depth", depth }, { "Content-Type", "application/xml; charset=utf-8" } } };
}

QString withoutTrailingSlash(QString path)
{
    // The size check keeps the root "/" as it is; "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// A decoded path with its "." and ".." segments taken out, as a server would resolve them;
// nullopt when a ".." climbs above the root.
std::optional<QString> withoutDotSegments(const QString &path)
{
    // For "/a/./b/../c" the segments are "", "a", ".", "b", "..", "c"; kept goes ["","a"], then
    // ["","a","b"], then back to ["","a"], then ["","a","c"], and the join gives "/a/c".
    QStringList kept;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        const bool last = i + 1 == segments.size();
        if (segment == QLatin1String("..")) {
            // When kept holds only the leading empty segment of the root (or one segment of a
            // relative path), there is nothing left for ".." to climb out of.
            if (kept.size() <= 1)
                return std::nullopt;
            kept.removeLast();
        } else if (segment != QLatin1String(".")) {
            kept.append(segment);
            // Plain segments skip the step below, which only a final "." or ".." needs.
            continue;
        }
        if (last)
            kept.append(QString()); // "/a/b/.." is the collection "/a/"
    }
    return kept.join(QLatin1Char('/'));
}

// The book's decoded path, normalised, without its trailing slash.
QString collectionPath(const QUrl &book)
{
    const QString path = book.path(QUrl::FullyDecoded);
    // A path whose ".." climbs above the root is used as decoded rather than dropped. "/dav/book/"
    // gives "/dav/book".
    return withoutTrailingSlash(withoutDotSegments(path).value_or(path));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port() == b.port();
}

} // namespace

struct DavClient::Private
{
    ServerSettings settings;
    HttpSession http;
    std::vector<QString> outside; // hrefs answered that lie outside their address book
    std::vector<QString> books; // the decoded paths of the address books answered about

    // settings is declared before http and so is built first; http is constructed from that built
    // member, which depends on this declaration order.
    explicit Private(ServerSettings given) : settings(std::move(given)), http(settings) { }

    // A multistatus answer read as it arrives; returns the answer when it was a 207 (or
    // another 2xx with a multistatus), else the status for the caller to judge.
    using OnResponse = std::function<void(const HttpAnswer &from, DavResponse &&)>;
    HttpAnswer multiStatus(const HttpRequest &request, const OnResponse &onResponse,
        std::optional<QString> *syncToken = nullptr);
    // A response's href as an absolute, percent-decoded path; one on another host is refused.
    QUrl resolve(const HttpAnswer &answer, const QString &href) const;
    // A card's href in an answer about a book (the address that answered, after redirects):
    // its decoded, normalised path when it lies inside the book; nullopt for the book itself
    // and for one outside it, which is noted in outside and never read nor written.
    std::optional<QString> cardIn(const HttpAnswer &answer, const QString &href);
    QUrl cardUrl(const QString &href) const;
    // cardUrl for a request that reads or writes one card: refused when the href lies outside
    // every address book this client has listed (a card kept from an earlier sync).
    QUrl ownCardUrl(const std::string &href) const;
    void checkInner(const HttpAnswer &answer, const DavResponse &response) const;
    std::optional<QUrl> wellKnownPrincipal(const QUrl &start);
    std::optional<QUrl> homeOf(const QUrl &principal);
    std::vector<AddressBook> booksIn(const QUrl &home);
};

HttpAnswer DavClient::Private::multiStatus(
    const HttpRequest &request, const OnResponse &onResponse, std::optional<QString> *syncToken)
{
    // from starts at the request's URL and follows each chunk's answering URL. Hrefs are therefore
    // resolved against the address after any redirects, and the reader hands over each response as
    // soon as it has been parsed.
    HttpAnswer from { 0, request.url, request.method, {}, {} };
    MultiStatus reader([&](DavResponse &&response) { onResponse(from, std::move(response)); });
    const auto bad = [&] {
        return SyncError(SyncError::Kind::Server,
            text(QStringLiteral("the server's answer to %1 %2")
                     .arg(described(request.method, request.url), reader.error())));
    };
    HttpAnswer answer = http.perform(request, [&](const QUrl &answering, const QByteArray &bytes) {
        from.url = answering;
        // A parse error stops the transfer at once by throwing out of the chunk callback.
        if (!reader.addData(bytes))
            throw bad();
    });
    // A non-2xx answer goes back to the caller without finish(), so an unfinished document is not
    // reported as a parse error.
    if (answer.status < 200 || answer.status >= 300)
        return answer;
    if (!reader.finish())
        throw bad();
    // The token is written only after the whole document has parsed.
    if (syncToken)
        *syncToken = reader.syncToken();
    return answer;
}

QUrl DavClient::Private::resolve(const HttpAnswer &answer, const QString &href) const
{
    const QUrl url = answer.url.resolved(QUrl(href));
    // An empty href, an invalid URL, or a different scheme, host or port throws; the message
    // quotes at most 200 characters of the href.
    if (href.isEmpty() || !url.isValid() || !sameOrigin(url, answer.url))
        throw SyncError(SyncError::Kind::Server,
            text(QStringLiteral("the server's answer to %1 names \"%2\", which is not on its host")
                     .arg(described(answer.method, answer.url), href.left(200))));
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

std::optional<QString> DavClient::Private::cardIn(const HttpAnswer &answer, const QString &href)
{
    // Every book answered about is recorded once, so that ownCardUrl later accepts cards inside
    // it.
    const QString bookPath = collectionPath(answer.url);
    if (std::find(books.begin(), books.end(), bookPath) == books.end())
        books.push_back(bookPath);
    const std::optional<QString> path
        = withoutDotSegments(resolve(answer, href).path(QUrl::FullyDecoded));
    // The book itself, with or without a trailing slash, appears in Depth 1 answers and is not a
    // card.
    if (path && withoutTrailingSlash(*path) == bookPath)
        return std::nullopt;
    // The slash after bookPath keeps a sibling such as "/book2/x" from counting as inside "/book".
    if (path && path->startsWith(bookPath + QLatin1Char('/')))
        return path;
    // An outside href is noted only when it is not already there and fewer than kMaxOutside have
    // been noted.
    if (std::find(outside.begin(), outside.end(), href) == outside.end()
        && outside.size() < kMaxOutside)
        outside.push_back(href.left(200));
    return std::nullopt;
}

QUrl DavClient::Private::cardUrl(const QString &href) const
{
    // User info is stripped, so credentials written into the given address are not carried into a
    // card's URL.
    QUrl url
        = settings.url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The stored href is a decoded path; setting it in DecodedMode percent-encodes it again when
    // it is sent.
    url.setPath(href, QUrl::DecodedMode);
    return url;
}

QUrl DavClient::Private::ownCardUrl(const std::string &href) const
{
    const QUrl url = cardUrl(QString::fromStdString(href));
    const std::optional<QString> path = withoutDotSegments(url.path(QUrl::FullyDecoded));
    // While no book has been answered about, every href passes; once one has, a path whose dot
    // segments climb above the root lies inside none.
    const bool inside
        = books.empty() || std::any_of(books.begin(), books.end(), [&path](const QString &book) {
              return path && path->startsWith(book + QLatin1Char('/'));
          });
    if (!inside)
        throw SyncError(SyncError::Kind::Server,
            text(QStringLiteral("the card %1, kept from an earlier sync, lies outside the address "
                                "book %2; nothing was sent to it")
                     .arg(QString::fromStdString(href).left(200), books.front())));
    return url;
}

// A 207 is a success only where each of its parts is.
void DavClient::Private::checkInner(const HttpAnswer &answer, const DavResponse &response) const
{
    // A response's own non-2xx status wins; otherwise failedStatus is used, where 0 means none.
    // Status 404 throws 404; status 200 with failedStatus 403 throws 403; status 0 with
    // failedStatus 0 passes.
    const int status = response.status != 0 && (response.status < 200 || response.status >= 300)
        ? response.status
        : response.failedStatus;
    if (status != 0)
        throw SyncError(SyncError::Kind::Server,
            text(QStringLiteral("the server answered %1 for %2 in its answer to %3")
                     .arg(status)
                     .arg(response.href.left(200), described(answer.method, answer.url))));
}

DavClient::DavClient(ServerSettings settings)
    : d(std::make_unique<Private>(std::move(settings))) { }

DavClient::~DavClient() = default;

int DavClient::requestCount() const
{
    return d->http.requestCount();
}

std::vector<std::string> DavClient::outsideHrefs() const
{
    std::vector<std::string> hrefs;
    for (const QString &href : d->outside)
        hrefs.push_back(href.toStdString());
    return hrefs;
}

std::vector<AddressBook> DavClient::discover()
{
    const QUrl start = d->settings.url;
    std::optional<DavResponse> self;
    std::optional<QUrl> selfUrl, principal, home;
    // One Depth 0 PROPFIND on the given address asks at the same time whether it is a book, who
    // its principal is, and where its home is.
    const HttpAnswer answer = d->multiStatus(
        davRequest("PROPFIND", start, "0",
            propfind({ { &kDav, "resourcetype" }, { &kDav, "displayname" },
                { &kDav, "current-user-principal" }, { &kCardDav, "addressbook-home-set" } })),
        [&](const HttpAnswer &from, DavResponse &&response) {
            // Only the first response is used; any later ones are ignored.
            if (self)
                return;
            selfUrl = d->resolve(from, response.href);
            if (!response.principal.isEmpty())
                principal = d->resolve(from, response.principal);
            if (!response.addressBookHome.isEmpty())
                home = d->resolve(from, response.addressBookHome);
            self = std::move(response);
        });
    // A failed answer or an empty multistatus counts as unanswered, so the steps below search
    // further.
    const bool answered = answer.status >= 200 && answer.status < 300 && self;
    // The address is itself a book: it alone is returned, with no further request.
    if (answered && self->isAddressBook)
        return { AddressBook { *selfUrl, self->displayName } };
    if (answered && home)
        return d->booksIn(*home);
    // /.well-known/carddav is asked only when the first answer named no principal, including when
    // that answer failed.
    if (!principal)
        principal = d->wellKnownPrincipal(start);
    if (!principal)
        throw SyncError(SyncError::Kind::Server,
            text(QStringLiteral("found no CardDAV address book at %1")
                     .arg(HttpSession::shown(start))));
    // A principal found but no home leads to one more PROPFIND on the principal.
    home = d->homeOf(*principal);
    if (!home)
        throw SyncError(SyncError::Kind::Server,
            text(QStringLiteral("the server names no address book home for %1")
                     .arg(HttpSession::shown(*principal))));
    return d->booksIn(*home);
}

std::optional<QUrl> DavClient::Private::wellKnownPrincipal(const QUrl &start)
{
    std::optional<QUrl> principal;
    const QUrl wellKnown = start.resolved(QUrl(QStringLiteral("/.well-known/carddav")));
    const HttpAnswer answer = multiStatus(
        davRequest("PROPFIND", wellKnown, "0", propfind({ { &kDav, "current-user-principal" } })),
        [&](const HttpAnswer &from, DavResponse &&response) {
            if (!principal && !response.principal.isEmpty())
                principal = resolve(from, response.principal);
        });
    // 403 and 405 are taken as an absent address just like 404; any other failure throws through
    // requireSuccess.
    if (answer.status == 404 || answer.status == 405 || answer.status == 403)
        return std::nullopt; // no such address: there is nothing more to find
    requireSuccess(answer);
    return principal;
}

std::optional<QUrl> DavClient::Private::homeOf(const QUrl &principal)
{
    std::optional<QUrl> home;
    const HttpAnswer answer = multiStatus(
        davRequest("PROPFIND", principal, "0", propfind({ { &kCardDav, "addressbook-home-set" } })),
        [&](const HttpAnswer &from, DavResponse &&response) {
            // The first non-empty home named is used.
            if (!home && !response.addressBookHome.isEmpty())
                home = resolve(from, response.addressBookHome);
        });
    requireSuccess(answer);
    return home;
}

std::vector<AddressBook> DavClient::Private::booksIn(const QUrl &home)
{
    std::vector<AddressBook> books;
    const HttpAnswer answer = multiStatus(
        davRequest("PROPFIND", home, "1",
            propfind({ { &kDav, "resourcetype" }, { &kDav, "displayname" } })),
        [&](const HttpAnswer &from, DavResponse &&response) {
            // Depth 1 answers for the home and its members; every response marked as an address
            // book is counted, including the home itself if it is one.
            if (response.isAddressBook)
                books.push_back(AddressBook { resolve(from, response.href), response.displayName });
        });
    requireSuccess(answer);
    return books;
}

std::vector<CardVersion> DavClient::listCards(const QUrl &book)
{
    std::vector<CardVersion> cards;
    const HttpAnswer answer = d->multiStatus(
        davRequest(
            "PROPFIND", book, "1", propfind({ { &kDav, "resourcetype" }, { &kDav, "getetag" } })),
        [&](const HttpAnswer &from, DavResponse &&response) {
            // The book itself and hrefs outside it are skipped before checkInner, so a failed
            // status on them does not stop the listing.
            const std::optional<QString> path = d->cardIn(from, response.href);
            if (!path)
                return;
            d->checkInner(from, response);
            // Subcollections inside the book are not cards. A card's etag stays empty when the
            // server gave none.
            if (!response.isCollection)
                cards.push_back(CardVersion { path->toStdString(), response.etag.toStdString() });
        });
    requireSuccess(answer);
    return cards;
}

QString DavClient::syncToken(const QUrl &book)
{
    std::optional<QString> token;
    const HttpAnswer answer
        = d->multiStatus(davRequest("PROPFIND", book, "0", propfind({ { &kDav, "sync-token" } })),
            [&](const HttpAnswer &, DavResponse &&response) {
                // The first response that carries a token gives it; with none, an empty string is
                // returned.
                if (!token && response.syncToken)
                    token = response.syncToken;
            });
    requireSuccess(answer);
    return token.value_or(QString());
}

Changes DavClient::changesSince(const QUrl &book, const QString &token)
{
    QByteArray body;
    QXmlStreamWriter writer(&body);
    startDocument(writer, kDav, "sync-collection");
    // An empty token is sent as an empty element, which asks for every member from the start.
    writer.writeTextElement(kDav, QStringLiteral("sync-token"), token);
    // Level 1 reports only the book's direct members.
    writer.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
    writeProperties(writer, { { &kDav, "getetag" } });
    writer.writeEndDocument();

    Changes changes;
    std::optional<QString> newToken;
    const HttpAnswer answer = d->multiStatus(
        davRequest("REPORT", book, "0", body),
        [&](const HttpAnswer &from, DavResponse &&response) {
            const std::optional<QString> path = d->cardIn(from, response.href);
            if (!path) {
                // A response about the book itself with 507 means the server cut the results
                // short; once truncated is set, it stays set.
                if (collectionPath(d->resolve(from, response.href)) == collectionPath(from.url))
                    changes.truncated = changes.truncated || response.status == 507;
            } else if (response.status == 404) {
                changes.deleted.push_back(path->toStdString());
            } else {
                d->checkInner(from, response);
                if (!response.isCollection)
                    changes.changed.push_back(
                        CardVersion { path->toStdString(), response.etag.toStdString() });
            }
        },
        &newToken);
    const int status = answer.status;
    // 403 and 409 count as refusing the token only when the error body names valid-sync-token or
    // supported-report; any other 403 or 409 goes on to refused as a Server error.
    const bool preconditionFailed = (status == 403 || status == 409)
        && (MultiStatus::errorNames(answer.errorBody, u"valid-sync-token")
            || MultiStatus::errorNames(answer.errorBody, u"supported-report"));
    // 412, 405, 501 and any 5xx also become TokenRefused, so the caller lists the cards instead;
    // any other non-2xx becomes a Server error just below.
    if (preconditionFailed || status == 412 || status == 405 || status == 501 || status >= 500)
        throw SyncError(SyncError::Kind::TokenRefused,
            text(QStringLiteral("the server answered %1 to %2")
                     .arg(status)
                     .arg(described(answer.method, answer.url))));
    if (status < 200 || status >= 300)
        refused(answer);
    // A success with a missing or empty token is treated as a refusal too.
    if (!newToken || newToken->isEmpty())
        throw SyncError(SyncError::Kind::TokenRefused,
            text(QStringLiteral("the server's answer to %1 holds no sync token")
                     .arg(described(answer.method, answer.url))));
    changes.token = *newToken;
    return changes;
}

void DavClient::fetchCards(const QUrl &book, const std::vector<std::string> &hrefs,
    const std::function<void(ServerCard &&)> &sink,
    const std::function<void(const std::string &)> &gone)
{
    // An empty list sends no request.
    if (hrefs.empty())
        return;
    QByteArray body;
    QXmlStreamWriter writer(&body);
    startDocument(writer, kCardDav, "addressbook-multiget");
    writeProperties(writer, { { &kDav, "getetag" }, { &kCardDav, "address-data" } });
    // Each stored decoded path is sent encoded: "/book/a b.vcf" goes out as "/book/a%20b.vcf".
    for (const std::string &href : hrefs)
        writer.writeTextElement(kDav, QStringLiteral("href"),
            d->cardUrl(QString::fromStdString(href)).path(QUrl::FullyEncoded));
    writer.writeEndDocument();

    const HttpAnswer answer = d->multiStatus(
        davRequest("REPORT", book, "0", body), [&](const HttpAnswer &from, DavResponse &&response) {
            const std::optional<QString> path = d->cardIn(from, response.href);
            if (!path)
                return;
            // A 404, or a response marked as missing that carries no card data, goes to gone
            // instead of sink.
            if (response.status == 404 || (response.cardMissing && !response.card)) {
                gone(path->toStdString());
                return;
            }
            d->checkInner(from, response);
            // Every other response that passed checkInner must carry the card.
            if (!response.card)
                throw SyncError(SyncError::Kind::Server,
                    text(QStringLiteral("the server's answer to %1 holds no card for %2")
                             .arg(described(from.method, from.url), *path)));
            // cardTooLarge is passed on, so the caller can report the card instead of storing it.
            sink(ServerCard { path->toStdString(), response.etag.toStdString(),
                std::move(*response.card), response.cardTooLarge });
        });
    requireSuccess(answer);
}

std::optional<ServerCard> DavClient::fetchCard(const std::string &href)
{
    ServerCard card { href, {}, {}, false };
    const HttpRequest request { "GET", d->ownCardUrl(href), {}, { { "Accept", "text/vcard" } } };
    const HttpAnswer answer = d->http.perform(request, [&](const QUrl &, const QByteArray &bytes) {
        // Once the card passes MultiStatus::kMaxCardBytes its bytes are dropped and later chunks
        // are ignored, so memory stays bounded while tooLarge records it.
        if (card.tooLarge)
            return;
        card.bytes.append(bytes);
        if (card.bytes.size() > MultiStatus::kMaxCardBytes) {
            card.tooLarge = true;
            card.bytes = QByteArray();
        }
    });
    // 404 and 410 both mean the card is gone.
    if (answer.status == 404 || answer.status == 410)
        return std::nullopt;
    // Only 200 is accepted; any other status, 204 included, throws.
    if (answer.status != 200)
        refused(answer);
    card.etag = answer.etag.toStdString();
    return card;
}

WriteResult DavClient::putCard(
    const std::string &href, const QByteArray &bytes, const std::string &etag)
{
    HttpRequest request { "PUT", d->ownCardUrl(href), bytes,
        { { "Content-Type", "text/vcard; charset=utf-8" } } };
    // With If-None-Match: * a create fails with 412 when a card already exists at the href.
    if (etag.empty())
        request.headers.emplace_back("If-None-Match", "*");
    else
        request.headers.emplace_back("If-Match", QByteArray::fromStdString(etag));
    const HttpAnswer answer = d->http.perform(request, [](const QUrl &, const QByteArray &) {});
    switch (answer.status) {
    case 200:
    case 201:
    case 204:
        // A weak ETag does not name these bytes: the caller reads the card back instead.
        return WriteResult { WriteOutcome::Done,
            answer.etag.startsWith("W/") ? std::string() : answer.etag.toStdString() };
    // 412 means the If-Match or If-None-Match condition failed; the caller decides what to do
    // next.
    case 412:
        return WriteResult { WriteOutcome::PreconditionFailed, {} };
    case 404:
        return WriteResult { WriteOutcome::NotFound, {} };
    // refused throws, so this switch has no path that falls out without a value.
    default:
        refused(answer);
    }
}

WriteOutcome DavClient::deleteCard(const std::string &href, const std::string &etag)
{
    // An empty etag sends If-Match: *, which deletes whatever version the server holds.
    const HttpRequest request { "DELETE", d->ownCardUrl(href), {},
        { { "If-Match", etag.empty() ? QByteArray("*") : QByteArray::fromStdString(etag) } } };
    const HttpAnswer answer = d->http.perform(request, [](const QUrl &, const QByteArray &) {});
    switch (answer.status) {
    case 200:
    case 202:
    case 204:
        return WriteOutcome::Done;
    case 412:
        return WriteOutcome::PreconditionFailed;
    // 404 and 410 both report the card as already gone.
    case 404:
    case 410:
        return WriteOutcome::NotFound;
    default:
        refused(answer);
    }
}

} // namespace carddav
