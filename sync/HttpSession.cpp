/*
 * Carries each HTTP request of a sync through Qt's network stack, one hop at a time. perform
 * retries whole attempts, and follow sends each hop and follows redirects by hand. send builds the
 * QNetworkRequest and owns the reply, and wait pumps a local event loop, handing 2xx bytes to the
 * sink and keeping the start of other bodies. Qt's authentication and TLS signals run inside that
 * loop, so authenticate and refuseCertificate note their reason in loginFailure, tlsFailure or
 * passwordFailure instead of throwing. send resets these for each hop, and follow or refuseLogin
 * turn them into SyncErrors once the hop has ended.
 */
#include "sync/HttpSession.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

namespace carddav {

namespace {

// follow sends at most six hops: five redirects are followed, and a sixth redirect answer throws.
constexpr int kMaxRedirects = 5;
// What Qt may hold of an answer that we have not taken yet: the reply waits for us beyond it.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Enough of an error's body to find the precondition it names.
constexpr qsizetype kErrorBodyBytes = 64 * 1024;
// How often a waiting request asks whether it is to stop.
constexpr int kStopPollMs = 50;

std::string text(const QString &message)
{
    return message.toStdString();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Strips any user name and password from an address, so the only credentials sent are those
// givePassword hands to Qt.
QUrl withoutUserInfo(QUrl url)
{
    url.setUserInfo(QString());
    return url;
}

} // namespace

// One hop: a request sent once and what came back.
struct Hop
{
    // Stays 0 when no HTTP status came at all; perform counts that as no answer.
    int status = 0;
    QByteArray location;
    QByteArray etag;
    // Holds at most kErrorBodyBytes of a non-2xx body; a 2xx body goes to the sink instead.
    QByteArray errorBody;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    bool delivered = false; // some of the body went to the sink
    bool late = false; // the answer had not come whole by the deadline
};

struct HttpSession::Private
{
    ServerSettings settings;
    QNetworkAccessManager manager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Counts every hop sent, redirects and retries included.
    int requests = 0;

    // The password, asked once per client; or why there is none.
    std::optional<QString> password;
    // The password callback's exception, kept because authenticate runs inside Qt's signal;
    // refuseLogin rethrows it on the 401 that follows.
    std::exception_ptr passwordFailure;
    // The reply being waited for, whether it was given credentials, and why it got none.
    QNetworkReply *current = nullptr;
    // A second authentication request for the same hop after credentials were given means the
    // server refused them.
    bool credentialsGiven = false;
    std::optional<SyncError> loginFailure;
    std::optional<SyncError> tlsFailure;

    explicit Private(const ServerSettings &given);
    void authenticate(QNetworkReply *reply, QAuthenticator *authenticator);
    bool mayLogIn(const QUrl &url);
    void givePassword(QAuthenticator *authenticator);
    void refuseCertificate(QNetworkReply *reply, const QList<QSslError> &errors);
    Hop send(const HttpRequest &request, const BodySink &sink);
    void wait(QNetworkReply *reply, const QUrl &url, Hop &hop, const BodySink &sink);
    HttpAnswer follow(HttpRequest request, const BodySink &sink, Hop &hop);
    [[noreturn]] void refuseLogin(const HttpRequest &request);
    [[noreturn]] void noAnswer(const HttpRequest &request, const Hop &hop, int tries);
    // Without a stopped callback, a request is never stopped.
    bool stopRequested() const { return settings.stopped && settings.stopped(); }
    [[noreturn]] static void stop();
    // Waits before the next try, or stops when asked to.
    void pause(int ms);
};

void HttpSession::Private::stop()
{
    throw SyncError(SyncError::Kind::Stopped, "the sync was stopped");
}

// Sleeps in slices of kStopPollMs, checking for a stop before each slice and once more at the end:
// 120 ms sleeps 50, 50 and 20. The thread blocks, and no Qt events run meanwhile.
void HttpSession::Private::pause(int ms)
{
    for (int waited = 0; waited < ms; waited += kStopPollMs) {
        if (stopRequested())
            stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kStopPollMs, ms - waited)));
    }
    if (stopRequested())
        stop();
}

HttpSession::Private::Private(const ServerSettings &given) : settings(given)
{
    // Requests built from the configured address carry no user info either.
    settings.url = withoutUserInfo(settings.url);
    // A CA file adds to the default trust store rather than replacing it; a file that yields no
    // certificate is a usage error.
    if (!settings.caFile.isEmpty() && !tls.addCaCertificates(settings.caFile))
        throw SyncError(SyncError::Kind::Usage,
            text(QStringLiteral("no certificate could be read from %1").arg(settings.caFile)));
    // Qt never follows redirects itself, so follow can refuse a downgrade or a foreign scheme and
    // strip user info at each hop.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The manager is the connection's context and is owned by this Private, so the captured this
    // outlives every call.
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, &manager,
        [this](QNetworkReply *reply, QAuthenticator *authenticator) {
            authenticate(reply, authenticator);
        });
}

// Runs inside Qt's signal: never throws, notes why it gave no credentials instead.
void HttpSession::Private::authenticate(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // A signal for any reply but the one being waited for is ignored. mayLogIn records why a login
    // is not allowed, and returning without credentials makes Qt end the reply with its 401.
    if (reply != current || !mayLogIn(reply->url()))
        return;
    // Qt asks again for the same reply when the credentials given were refused; giving none now
    // ends the hop with a 401 that refuseLogin reports.
    if (credentialsGiven) {
        loginFailure = SyncError(SyncError::Kind::Authentication,
            text(QStringLiteral("the server refused the password for %1").arg(settings.user)));
        return;
    }
    givePassword(authenticator);
}

bool HttpSession::Private::mayLogIn(const QUrl &url)
{
    const QString at = shown(url);
    if (settings.user.isEmpty()) {
        loginFailure = SyncError(SyncError::Kind::Authentication,
            text(QStringLiteral("the server asks for a login at %1, and no user name was given")
                     .arg(at)));
        return false;
    }
    if (!sameOrigin(url, settings.url)) {
        loginFailure = SyncError(SyncError::Kind::Authentication,
            text(QStringLiteral("%1 asks for a password, which is given only to %2")
                     .arg(at, shown(settings.url.adjusted(QUrl::RemovePath)))));
        return false;
    }
    if (url.scheme() != QLatin1String("https") && !isLoopback(url.host())) {
        loginFailure = SyncError(SyncError::Kind::Authentication,
            text(QStringLiteral("the server asks for a password over an unencrypted connection "
                                "(%1); use https")
                     .arg(at)));
        return false;
    }
    return true;
}

// The callback is asked at most once per session: after a value or an exception is stored, later
// hops reuse it. Without a callback, the password is empty.
void HttpSession::Private::givePassword(QAuthenticator *authenticator)
{
    if (!password && !passwordFailure) {
        try {
            password = settings.password ? settings.password() : QString();
        } catch (...) {
            passwordFailure = std::current_exception();
        }
    }
    // No credentials are given, so Qt ends the reply and refuseLogin rethrows the stored
    // exception.
    if (passwordFailure)
        return;
    authenticator->setUser(settings.user);
    authenticator->setPassword(*password);
    credentialsGiven = true;
}

// Never accepts a certificate error. It records a Tls failure naming the host, the certificate's
// SHA-256 fingerprint and the first error, then aborts the reply. The certificate comes from the
// first error, else from the connection's peer; with neither, the fingerprint reads none. follow
// throws the failure once send returns.
void HttpSession::Private::refuseCertificate(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QSslCertificate certificate
        = errors.isEmpty() ? QSslCertificate() : errors.first().certificate();
    if (certificate.isNull())
        certificate = reply->sslConfiguration().peerCertificate();
    const QString fingerprint = certificate.isNull()
        ? QStringLiteral("none")
        : QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString why = errors.isEmpty() ? reply->errorString() : errors.first().errorString();
    tlsFailure = SyncError(SyncError::Kind::Tls,
        text(QStringLiteral("the certificate of %1 does not check out (SHA-256 %2): %3")
                 .arg(reply->url().host(), fingerprint, why)));
    reply->abort();
}

Hop HttpSession::Private::send(const HttpRequest &request, const BodySink &sink)
{
    QNetworkRequest outgoing(withoutUserInfo(request.url));
    outgoing.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt cancels a transfer that stays silent for timeoutMs; wait reports that cancellation as
    // TimeoutError.
    outgoing.setTransferTimeout(settings.timeoutMs);
    outgoing.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("kalvo/" KALVO_VERSION));
    for (const auto &[name, value] : request.headers)
        outgoing.setRawHeader(name, value);
    // The configuration with the added CA applies to https hops only.
    if (request.url.scheme() == QLatin1String("https"))
        outgoing.setSslConfiguration(tls);

    // Each hop starts with no credentials given and no recorded failure, so follow judges only
    // this hop.
    credentialsGiven = false;
    loginFailure.reset();
    tlsFailure.reset();
    ++requests;
    // The unique_ptr deletes the reply when send returns or throws. Only GET uses get(); every
    // other method, HEAD included, goes as a custom request with the body.
    std::unique_ptr<QNetworkReply> reply(request.method == "GET"
            ? manager.get(outgoing)
            : manager.sendCustomRequest(outgoing, request.method, request.body));
    // Set before waiting, so authenticate accepts this reply's signals.
    current = reply.get();
    // Qt stops reading from the socket once this much is unread, so an untaken body holds bounded
    // memory until wait takes it.
    reply->setReadBufferSize(kReadBufferBytes);
    // The lambda is tied to the reply and ends with it.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
        [this, raw = reply.get()](
            const QList<QSslError> &errors) { refuseCertificate(raw, errors); });
    Hop hop;
    // current is also cleared on a stop or on whatever the sink throws, before the reply is
    // deleted.
    try {
        wait(reply.get(), request.url, hop, sink);
    } catch (...) {
        current = nullptr;
        throw;
    }
    current = nullptr;
    return hop;
}

// Takes the answer's bytes as they come, outside the event loop's run. The whole answer has
// the deadline; a stop asked for from another thread aborts it within kStopPollMs.
void HttpSession::Private::wait(
    QNetworkReply *reply, const QUrl &url, Hop &hop, const BodySink &sink)
{
    QEventLoop loop;
    // exec returns whenever bytes arrive or the reply ends, so the sink runs outside the event
    // loop.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline covers the whole answer: it marks the hop late and aborts it. The timer is
    // local, so it can fire only during this wait.
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &hop] {
        hop.late = true;
        reply->abort();
    });
    deadline.start(settings.deadlineMs);
    QTimer poll;
    bool stopping = false;
    // Polling runs only when a stopped callback exists. stopping keeps the abort to one, and the
    // abort ends the loop, so the throw below happens outside it.
    if (settings.stopped) {
        QObject::connect(&poll, &QTimer::timeout, reply, [this, reply, &stopping] {
            if (!stopping && stopRequested()) {
                stopping = true;
                reply->abort();
            }
        });
        poll.start(kStopPollMs);
    }
    for (;;) {
        // exec runs only when nothing is left to take; with bytes already buffered or a finished
        // reply, it would wait for a signal that has already passed.
        if (!reply->isFinished() && reply->bytesAvailable() == 0)
            loop.exec();
        if (stopping)
            stop();
        // Read on each round, since the status is known only once headers arrive; each chunk is
        // routed by the status in force at that point.
        hop.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply may be closed, and then nothing is read from it.
        const QByteArray chunk = reply->isOpen() ? reply->readAll() : QByteArray();
        if (!chunk.isEmpty()) {
            if (hop.status >= 200 && hop.status < 300) {
                hop.delivered = true;
                sink(url, chunk);
            } else if (hop.errorBody.size() < kErrorBodyBytes) {
                hop.errorBody.append(chunk.left(kErrorBodyBytes - hop.errorBody.size()));
            }
        }
        // The loop ends only when the reply is finished and drained, so bytes that arrive with
        // finished are still taken.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
    }
    hop.location = reply->rawHeader("Location");
    hop.etag = reply->rawHeader("ETag");
    hop.error = reply->error();
    hop.errorText = reply->errorString();
    // A stop has already thrown above, so noAnswer reports this cancellation as no answer in time.
    if (hop.error == QNetworkReply::OperationCanceledError && !tlsFailure && !hop.late)
        hop.error = QNetworkReply::TimeoutError; // else only the transfer timeout cancels it
}

HttpAnswer HttpSession::Private::follow(HttpRequest request, const BodySink &sink, Hop &hop)
{
    for (int hops = 0;; ++hops) {
        // hop belongs to the caller, so perform reads the last hop's status, delivered and late
        // flags after a normal return.
        hop = send(request, sink);
        // Checked before the status, since the refused reply was aborted and has none.
        if (tlsFailure)
            throw *tlsFailure;
        // A 401 never comes back to the caller: refuseLogin always throws.
        if (hop.status == 401)
            refuseLogin(request);
        // Any other status, including 0 for no answer, is returned for perform to judge.
        if (!isRedirect(hop.status))
            return HttpAnswer { hop.status, request.url, request.method, hop.etag, hop.errorBody };
        // Reached only after five redirects were followed.
        if (hops == kMaxRedirects)
            throw SyncError(SyncError::Kind::Connection,
                text(QStringLiteral("%1 redirects more than %2 times")
                         .arg(shown(request.url))
                         .arg(kMaxRedirects)));
        const QUrl next = request.url.resolved(QUrl::fromEncoded(hop.location.trimmed()));
        // Refuses an empty or invalid Location, any scheme but http or https, and a step from
        // https down to http; a step from http up to https is allowed.
        if (hop.location.trimmed().isEmpty() || !next.isValid()
            || (next.scheme() != QLatin1String("https") && next.scheme() != QLatin1String("http"))
            || (request.url.scheme() == QLatin1String("https")
                && next.scheme() != QLatin1String("https")))
            throw SyncError(SyncError::Kind::Connection,
                text(QStringLiteral("refused the redirect from %1 to \"%2\"")
                         .arg(shown(request.url), QString::fromUtf8(hop.location.left(200)))));
        request.url = withoutUserInfo(next);
        // A 303 turns the method into GET without a body, except for HEAD; other redirects resend
        // the same method and body.
        if (hop.status == 303 && request.method != "HEAD") {
            request.method = "GET";
            request.body.clear();
        }
    }
}

// Picks the most specific reason: the password callback's own exception, then a refusal recorded
// during the hop, then a refused password when one was given, else a bare 401.
void HttpSession::Private::refuseLogin(const HttpRequest &request)
{
    if (passwordFailure)
        std::rethrow_exception(passwordFailure);
    if (loginFailure)
        throw *loginFailure;
    // Qt gives up by itself when the credentials it was given, or had kept, are refused.
    if (password && !settings.user.isEmpty())
        throw SyncError(SyncError::Kind::Authentication,
            text(QStringLiteral("the server refused the password for %1").arg(settings.user)));
    throw SyncError(SyncError::Kind::Authentication,
        text(QStringLiteral("%1 refused the login (401)").arg(shown(request.url))));
}

// Picks the message in order: a missed deadline, a transfer timeout over several tries, a single
// timeout, a failed TLS handshake, then any other network error. Seconds print as decimals, so a
// deadlineMs of 1500 shows 1.5 s.
void HttpSession::Private::noAnswer(const HttpRequest &request, const Hop &hop, int tries)
{
    const QString at = QString::fromLatin1(request.method) + QLatin1Char(' ') + shown(request.url);
    if (hop.late)
        throw SyncError(SyncError::Kind::Connection,
            text(QStringLiteral("the answer to %1 had not come whole after %2 s")
                     .arg(at)
                     .arg(settings.deadlineMs / 1000.0)));
    if (hop.error == QNetworkReply::TimeoutError && tries > 1)
        throw SyncError(SyncError::Kind::Connection,
            text(QStringLiteral("no answer to %1 in %2 tries of %3 s each")
                     .arg(at)
                     .arg(tries)
                     .arg(settings.timeoutMs / 1000.0)));
    if (hop.error == QNetworkReply::TimeoutError)
        throw SyncError(SyncError::Kind::Connection,
            text(QStringLiteral("no answer to %1 within %2 s")
                     .arg(at)
                     .arg(settings.timeoutMs / 1000.0)));
    if (hop.error == QNetworkReply::SslHandshakeFailedError)
        throw SyncError(SyncError::Kind::Tls,
            text(QStringLiteral("no secure connection for %1: %2").arg(at, hop.errorText)));
    throw SyncError(SyncError::Kind::Connection,
        text(QStringLiteral("no answer to %1: %2").arg(at, hop.errorText)));
}

HttpSession::HttpSession(const ServerSettings &settings)
    : d(std::make_unique<Private>(settings)) { }

HttpSession::~HttpSession() = default;

HttpAnswer HttpSession::perform(const HttpRequest &request, const BodySink &sink)
{
    // Only these methods are sent again on a 5xx; when no status came at all, any method is.
    const bool idempotent
        = request.method == "GET" || request.method == "PROPFIND" || request.method == "REPORT";
    for (int attempt = 0;; ++attempt) {
        Hop hop;
        // Each try restarts from the original request, so redirects are followed anew.
        const HttpAnswer answer = d->follow(request, sink, hop);
        const bool noAnswer = hop.status == 0;
        // Once part of a body went on, a second try would hand it over twice.
        // A server too slow for the deadline is not asked again.
        const bool retry = !hop.delivered && !hop.late
            && (noAnswer
                || (idempotent && answer.status >= 500 && answer.status != 501
                    && answer.status != 505));
        // retries counts extra tries: with 2, a REPORT answered 503 each time is sent three times
        // with waits of 200 and 400 ms between, and the last 503 is returned.
        if (retry && attempt < d->settings.retries) {
            d->pause(200 * (attempt + 1));
            continue;
        }
        // Throws when no status came, when the deadline passed, or when a 2xx body broke off after
        // part of it reached the sink; any other error status, 404 included, is returned.
        if (noAnswer || hop.late
            || (hop.error != QNetworkReply::NoError && hop.delivered && answer.status < 300))
            d->noAnswer(HttpRequest { answer.method, answer.url, {}, {} }, hop, attempt + 1);
        return answer;
    }
}

// Counts hops, so a request redirected once and retried once counts four.
int HttpSession::requestCount() const
{
    return d->requests;
}

bool HttpSession::isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString HttpSession::shown(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace carddav
