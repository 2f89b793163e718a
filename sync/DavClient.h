#pragma once

#include "sync/SyncError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace carddav {

// How to reach a CardDAV server and log in.
struct ServerSettings
{
    QUrl url; // the address the user gave: the server's root, anything below it, or a book
    QString user; // empty: no credentials are ever sent
    // Gives the password, called at most once per client and only when the server asks for one
    // (401). Throws SyncError (Authentication) when there is none to be had.
    std::function<QString()> password;
    QString caFile; // a certificate to trust besides the system's; empty: the system's only
    int timeoutMs = 30000; // for every request without a byte moving
    int deadlineMs = 60000; // for the whole answer of every request, each redirect on its own
    // Asked on the client's thread while a request waits: true aborts it at once and stops
    // with SyncError (Stopped). Empty: never.
    std::function<bool()> stopped;
    int retries = 2; // further tries of a request that timed out or got a 5xx/507
};

// An address book found by discovery.
struct AddressBook
{
    QUrl url;
    QString displayName;
};

// A card's path on the server (an absolute, percent-decoded path, as the sync state keeps it)
// and its ETag (as given, quotes included; empty when the server gave none).
struct CardVersion
{
    std::string href;
    std::string etag;
};

// A card as the server sent it.
struct ServerCard
{
    std::string href;
    std::string etag;
    QByteArray bytes;
    bool tooLarge = false; // over 16 MiB: bytes left empty, the card is reported, never stored
};

// What changed in an address book since a sync token.
struct Changes
{
    std::vector<CardVersion> changed; // new or changed cards
    std::vector<std::string> deleted; // hrefs that answered 404 in the report
    QString token; // the new token
    bool truncated = false; // 507 on the collection: ask again with the new token
};

enum class WriteOutcome {
    Done, // 200, 201 or 204
    PreconditionFailed, // 412: the card changed on the server meanwhile (or exists already)
    NotFound, // 404: the card is gone
};

// The result of a PUT.
struct WriteResult
{
    WriteOutcome outcome = WriteOutcome::Done;
    std::string etag; // the strong ETag the server gave, or empty (then the card is read back)
};

// The CardDAV requests the sync needs, one at a time, each waiting for its answer. HTTP, TLS,
// redirects, Basic and Digest come from Qt Network; every answer's XML is read by a streaming
// parser. Each request has a timeout and a bounded number of retries; a redirect is followed a
// bounded number of times and never carries credentials to another host; a password is never
// sent over plain HTTP unless the host is the loopback. A certificate that does not check out
// stops the request before anything is sent, with a SyncError (Tls) that names its SHA-256.
//
// Everything fails with SyncError. Lives on the thread that made it; that thread needs no event
// loop of its own (each request runs one while it waits).
class DavClient
{
public:
    explicit DavClient(ServerSettings settings);
    ~DavClient();
    DavClient(const DavClient &) = delete;
    DavClient &operator=(const DavClient &) = delete;

    // The address books at or below the address given: /.well-known/carddav, the
    // current-user-principal, its addressbook-home-set, or the address itself when it is one.
    std::vector<AddressBook> discover();

    // Every card of the book with its ETag (PROPFIND, Depth 1).
    std::vector<CardVersion> listCards(const QUrl &book);
    // The book's current sync token (PROPFIND Depth 0); empty when it has none.
    QString syncToken(const QUrl &book);
    // RFC 6578 sync-collection from token (empty: from the start). Throws SyncError
    // (TokenRefused) when the server cannot answer it (no such report, 403/409 valid-sync-token,
    // 412, a 5xx after the retries): the caller lists the cards instead.
    Changes changesSince(const QUrl &book, const QString &token);
    // addressbook-multiget of the hrefs (the caller sends about 100 at a time): sink for each
    // card sent, gone for each href answered 404.
    void fetchCards(const QUrl &book, const std::vector<std::string> &hrefs,
        const std::function<void(ServerCard &&)> &sink,
        const std::function<void(const std::string &)> &gone);
    // fetchCard, putCard and deleteCard refuse (SyncError Server) an href outside every address
    // book this client has been answered about, and send nothing.
    // One card; nullopt when it is gone (404).
    std::optional<ServerCard> fetchCard(const std::string &href);

    // PUT with If-Match: etag (changing a card) or, with etag empty, If-None-Match: * (a new
    // card).
    WriteResult putCard(const std::string &href, const QByteArray &bytes, const std::string &etag);
    // DELETE with If-Match: etag (empty: *).
    WriteOutcome deleteCard(const std::string &href, const std::string &etag);

    // The requests made so far, for the benchmarks and the tests that count them.
    int requestCount() const;
    // The hrefs, as the server wrote them, that an answer about an address book named outside
    // it (after their dot segments and percent-encoding are resolved): left out of what the
    // calls above give, never read nor written. Each once, at most 100.
    std::vector<std::string> outsideHrefs() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace carddav
