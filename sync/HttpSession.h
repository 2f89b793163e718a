#pragma once

#include "sync/DavClient.h"

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace carddav {

struct HttpRequest
{
    QByteArray method;
    QUrl url;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// What the server answered, after the redirects.
struct HttpAnswer
{
    int status = 0;
    QUrl url; // the address that answered
    QByteArray method; // the method it answered (a 303 turns any into GET)
    QByteArray etag; // the ETag header, as given
    QByteArray errorBody; // the start of a body that was not a 2xx's
};

// The HTTP side of a client: one QNetworkAccessManager, the login, TLS, redirects, timeouts and
// retries. Each request waits for its answer in a local event loop; its body is handed over as
// it arrives, between the loop's runs, so that nothing the receiver throws crosses Qt. The loop
// also ends the request at its deadline, and at once when the settings' stopped() says so.
class HttpSession
{
public:
    // Gets the body's bytes with the address that answered (the last redirect's).
    using BodySink = std::function<void(const QUrl &answering, const QByteArray &bytes)>;

    explicit HttpSession(const ServerSettings &settings);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    // Sends the request, follows redirects and retries what may be retried. The body of a 2xx
    // answer goes to sink as it arrives; any other status is returned for the caller to judge
    // (a 5xx or 507 only once the retries are used up). Throws SyncError when there is no whole
    // answer in time (Connection), a certificate does not check out (Tls), the login fails
    // (Authentication) or the request was stopped (Stopped).
    HttpAnswer perform(const HttpRequest &request, const BodySink &sink);

    int requestCount() const;

    // Whether a host is this machine (127.0.0.0/8, ::1, "localhost"), where a password may go
    // over plain HTTP.
    static bool isLoopback(const QString &host);

    // How a URL appears in a message: without user info, query or fragment.
    static QString shown(const QUrl &url);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace carddav
