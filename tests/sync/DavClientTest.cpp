// The CardDAV client against the tests' own stub server and a real Radicale, both started here
// on 127.0.0.1 and stopped at the end of each test.
#include "sync/DavClient.h"
#include "sync/HttpSession.h"
#include "sync/MultiStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using carddav::DavClient;
using carddav::ServerSettings;
using carddav::SyncError;
using carddav::WriteOutcome;
using Kind = carddav::SyncError::Kind;

namespace {

constexpr int kStartMs = 15000; // a server process has this long to come up

// One request of the test's own to a server's control addresses, bounded in time.
QByteArray call(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
    const QString &caFile = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (!caFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(caFile);
        request.setSslConfiguration(tls);
    }
    request.setTransferTimeout(30000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << url.toString().toStdString();
    return reply->readAll();
}

// The stub server of tests/sync/stub, with its two ports.
class Stub
{
public:
    explicit Stub(QStringList arguments = {}, const QString &password = {})
    {
        const qsizetype certificate = arguments.indexOf(QStringLiteral("--tls-cert"));
        if (certificate >= 0) {
            m_scheme = QStringLiteral("https");
            m_caFile = arguments.value(certificate + 1);
        }
        arguments.prepend(QStringLiteral(DAV_STUB));
        m_process.setProgram(QStringLiteral(PYTHON3));
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted(kStartMs))
            throw std::runtime_error("the stub does not start");
        if (!password.isEmpty()) // the stub reads it from its standard input, never an argument
            m_process.write((password + QLatin1Char('\n')).toUtf8());
        m_process.closeWriteChannel();
        while (!m_process.canReadLine() && m_process.waitForReadyRead(kStartMs)) { }
        const QList<QByteArray> ports = m_process.readLine().trimmed().split(' ');
        if (ports.size() != 2)
            throw std::runtime_error("the stub gave no ports");
        m_port = ports[0].toInt();
        m_otherPort = ports[1].toInt();
    }
    ~Stub()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QUrl url(const QString &path, bool other = false) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_scheme)
                        .arg(other ? m_otherPort : m_port)
                        .arg(path));
    }
    void control(const QJsonObject &faults) const
    {
        call("POST", url(QStringLiteral("/_control")), QJsonDocument(faults).toJson(), m_caFile);
    }
    QJsonArray log() const
    {
        return QJsonDocument::fromJson(call("GET", url(QStringLiteral("/_log")), {}, m_caFile))
            .array();
    }
    QUrl book() const { return url(QStringLiteral("/books/contacts/")); }
    // The states of the answers sent slowly ("dripping", "whole", "cut").
    std::vector<std::string> drips() const
    {
        std::vector<std::string> states;
        const QJsonArray all
            = QJsonDocument::fromJson(call("GET", url(QStringLiteral("/_drips")), {}, m_caFile))
                  .array();
        for (const QJsonValue &drip : all)
            states.push_back(drip[QStringLiteral("state")].toString().toStdString());
        return states;
    }

private:
    QProcess m_process;
    QString m_scheme = QStringLiteral("http");
    QString m_caFile;
    int m_port = 0;
    int m_otherPort = 0;
};

ServerSettings settingsFor(const QUrl &url)
{
    ServerSettings settings;
    settings.url = url;
    settings.timeoutMs = 30000;
    settings.retries = 2;
    return settings;
}

// Runs what and gives the SyncError it throws; fails the test when it throws none.
template<typename Work> SyncError failure(Work work)
{
    try {
        work();
    } catch (const SyncError &error) {
        return error;
    }
    ADD_FAILURE() << "no SyncError";
    return SyncError(Kind::Usage, "none");
}

std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::Usage:
        return "Usage";
    case Kind::Connection:
        return "Connection";
    case Kind::Tls:
        return "Tls";
    case Kind::Authentication:
        return "Authentication";
    case Kind::Server:
        return "Server";
    case Kind::TokenRefused:
        return "TokenRefused";
    case Kind::Wipe:
        return "Wipe";
    case Kind::Stopped:
        return "Stopped";
    default:
        return "other";
    }
}

// What each request throws, as kind and a piece of its message.
struct Expected
{
    std::optional<Kind> kind; // nullopt: it succeeds
    const char *message = "";
};

void expectOutcome(const Expected &expected, const std::function<void()> &work)
{
    if (!expected.kind) {
        EXPECT_NO_THROW(work());
        return;
    }
    const SyncError error = failure(work);
    EXPECT_EQ(kindName(error.kind()), kindName(*expected.kind)) << error.what();
    EXPECT_NE(std::string(error.what()).find(expected.message), std::string::npos) << error.what();
}

QByteArray card(const char *uid, const char *name)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid + "\r\nN:" + name
        + ";Anna;;;\r\nFN:Anna " + name + "\r\nEND:VCARD\r\n";
}

std::vector<std::string> hrefsOf(const std::vector<carddav::CardVersion> &cards)
{
    std::vector<std::string> hrefs;
    for (const auto &card : cards)
        hrefs.push_back(card.href);
    std::sort(hrefs.begin(), hrefs.end());
    return hrefs;
}

// A real Radicale without a password check (any password passes), storage in a temporary
// folder, with the address book "Kontakte" of the user anna made beforehand.
class Radicale
{
public:
    Radicale()
    {
        const QString book = m_folder.filePath(QStringLiteral("collection-root/anna/book"));
        QDir().mkpath(book);
        QFile props(book + QStringLiteral("/.Radicale.props"));
        if (!props.open(QIODevice::WriteOnly)
            || props.write(R"({"D:displayname": "Kontakte", "tag": "VADDRESSBOOK"})") < 0)
            throw std::runtime_error("cannot make the address book");
        props.close();
        m_port = freePort();
        m_process.setProgram(QStringLiteral(RADICALE));
        m_process.setArguments({ QStringLiteral("--config"), QString(),
            QStringLiteral("--server-hosts"), QStringLiteral("127.0.0.1:%1").arg(m_port),
            QStringLiteral("--storage-filesystem-folder"), m_folder.path(),
            QStringLiteral("--auth-type"), QStringLiteral("none") });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(kStartMs))
            throw std::runtime_error("radicale does not start");
        for (int tries = 0; tries < 150; ++tries) { // 15 s at most
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (socket.waitForConnected(100))
                return;
            QThread::msleep(100);
        }
        throw std::runtime_error("radicale does not listen");
    }
    ~Radicale()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

private:
    static int freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
};

ServerSettings radicaleSettings(const Radicale &radicale, int &passwordCalls)
{
    ServerSettings settings = settingsFor(radicale.url(QStringLiteral("/")));
    settings.user = QStringLiteral("anna");
    settings.password = [&passwordCalls] {
        ++passwordCalls;
        return QStringLiteral("any");
    };
    return settings;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Every request of a sync on an empty book: new cards, the listing, the token and the changes
// since it, a multiget, a read, conditional changes and deletes.
void everyRequestOfASync(DavClient &client, const QUrl &book)
{
    const QString startToken = client.syncToken(book);
    EXPECT_FALSE(startToken.isEmpty());
    const std::string first = book.path().toStdString() + "first.vcf";
    const std::string second = book.path().toStdString() + "zweite Karte.vcf";
    const std::string missing = book.path().toStdString() + "missing.vcf";
    const carddav::WriteResult written = client.putCard(first, card("first", "Erste"), {});
    ASSERT_EQ(written.outcome, WriteOutcome::Done);
    ASSERT_EQ(client.putCard(second, card("second", "Zweite"), {}).outcome, WriteOutcome::Done);
    // A new card's href is taken: the second PUT of it is refused.
    EXPECT_EQ(client.putCard(first, card("first", "Erste"), {}).outcome,
        WriteOutcome::PreconditionFailed);

    const std::vector<carddav::CardVersion> listed = client.listCards(book);
    EXPECT_EQ(hrefsOf(listed), (std::vector<std::string> { first, second }));
    const carddav::Changes all = client.changesSince(book, QString());
    EXPECT_EQ(hrefsOf(all.changed), (std::vector<std::string> { first, second }));
    EXPECT_FALSE(all.token.isEmpty());

    std::vector<carddav::ServerCard> fetched;
    std::vector<std::string> gone;
    client.fetchCards(
        book, { first, second, missing },
        [&](carddav::ServerCard &&card) { fetched.push_back(std::move(card)); },
        [&](const std::string &href) { gone.push_back(href); });
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(gone, (std::vector<std::string> { missing }));
    const std::optional<carddav::ServerCard> read = client.fetchCard(first);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->bytes.contains("UID:first"));
    const auto fetchedFirst = std::find_if(fetched.begin(), fetched.end(),
        [&](const carddav::ServerCard &card) { return card.href == first; });
    ASSERT_NE(fetchedFirst, fetched.end());
    EXPECT_EQ(fetchedFirst->etag, read->etag);
    EXPECT_FALSE(client.fetchCard(missing));

    // A change with the ETag it was read with goes through; one with an old ETag does not.
    const carddav::WriteResult changed
        = client.putCard(first, card("first", "Geaendert"), read->etag);
    ASSERT_EQ(changed.outcome, WriteOutcome::Done);
    EXPECT_EQ(client.putCard(first, card("first", "Alt"), read->etag).outcome,
        WriteOutcome::PreconditionFailed);
    EXPECT_EQ(client.deleteCard(second, "\"not-its-etag\""), WriteOutcome::PreconditionFailed);
    const std::optional<carddav::ServerCard> secondRead = client.fetchCard(second);
    ASSERT_TRUE(secondRead);
    EXPECT_EQ(client.deleteCard(second, secondRead->etag), WriteOutcome::Done);
    EXPECT_EQ(client.deleteCard(second, secondRead->etag), WriteOutcome::NotFound);

    const carddav::Changes since = client.changesSince(book, all.token);
    EXPECT_EQ(hrefsOf(since.changed), (std::vector<std::string> { first }));
    EXPECT_EQ(since.deleted, (std::vector<std::string> { second }));
    EXPECT_NE(since.token, all.token);
}

// Discovery from the server's root, then every request of a sync.
TEST(DavClientRadicale, EveryRequestOfASync)
{
    Radicale radicale;
    int passwordCalls = 0;
    DavClient client(radicaleSettings(radicale, passwordCalls));
    const std::vector<carddav::AddressBook> books = client.discover();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].displayName, QStringLiteral("Kontakte"));
    EXPECT_EQ(books[0].url.path(), QStringLiteral("/anna/book/"));
    everyRequestOfASync(client, books[0].url);
    EXPECT_EQ(passwordCalls, 1);
}

// A server of tests/sync/servers.py (Radicale with a password, over TLS, Xandikos), with what
// it wrote into its server.json.
class TestServer
{
public:
    explicit TestServer(const QString &kind)
    {
        m_process.setProgram(QStringLiteral(PYTHON3));
        m_process.setArguments({ QStringLiteral(SERVERS_PY), kind, m_folder.path() });
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        QFile description(m_folder.filePath(QStringLiteral("server.json")));
        for (int tries = 0; tries < 600 && !description.exists(); ++tries) // 60 s at most
            m_process.waitForFinished(100);
        if (!description.open(QIODevice::ReadOnly))
            throw std::runtime_error("the server wrote no server.json");
        m_fields = QJsonDocument::fromJson(description.readAll()).object();
    }
    ~TestServer()
    {
        m_process.terminate(); // servers.py stops its server on SIGTERM
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString field(const char *name) const { return m_fields[QLatin1String(name)].toString(); }
    QUrl url() const { return QUrl(field("url")); }
    QUrl book() const
    {
        return QUrl(m_fields[QStringLiteral("addressbooks")][0][QStringLiteral("url")].toString());
    }
    // The password, read into memory only, from the file that servers.py keeps it in.
    QString password() const
    {
        QFile file(field("password_file"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed()
                                              : QString();
    }
    ServerSettings settings(int &passwordCalls) const
    {
        ServerSettings settings = settingsFor(url());
        settings.user = field("user");
        settings.caFile = field("ca_file");
        settings.password = [this, &passwordCalls] {
            ++passwordCalls;
            return password();
        };
        return settings;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QJsonObject m_fields;
};

// The main paths against each real server: discovery from the root finds the book the server
// was made with, then every request of a sync, with the password asked once where there is one.
TEST(DavClientServers, EveryRequestOfASyncOnEachServer)
{
    for (const char *kind : { "radicale", "radicale-tls", "xandikos" }) {
        SCOPED_TRACE(kind);
        TestServer server(QString::fromLatin1(kind));
        int passwordCalls = 0;
        DavClient client(server.settings(passwordCalls));
        const std::vector<carddav::AddressBook> books = client.discover();
        ASSERT_EQ(books.size(), 1u);
        EXPECT_EQ(books[0].url, server.book());
        everyRequestOfASync(client, books[0].url);
        EXPECT_EQ(passwordCalls, server.field("user").isEmpty() ? 0 : 1);
    }
}

// Radicale's own refusals: a wrong password, and its certificate when the CA is not given.
TEST(DavClientServers, RadicaleRefusesAWrongPasswordAndAnUntrustedCertificate)
{
    TestServer server(QStringLiteral("radicale-tls"));
    int passwordCalls = 0;
    ServerSettings wrong = server.settings(passwordCalls);
    wrong.password = [&] {
        ++passwordCalls;
        return server.password() + QStringLiteral("x");
    };
    {
        DavClient client(wrong);
        const std::string message
            = "the server refused the password for " + server.field("user").toStdString();
        expectOutcome({ Kind::Authentication, message.c_str() }, [&] { client.discover(); });
        expectOutcome(
            { Kind::Authentication, message.c_str() }, [&] { client.listCards(server.book()); });
        EXPECT_EQ(passwordCalls, 1);
    }
    ServerSettings untrusting = server.settings(passwordCalls);
    untrusting.caFile.clear();
    DavClient client(untrusting);
    const QByteArray fingerprint = server.field("fingerprint_sha256").toUpper().toLatin1();
    ASSERT_FALSE(fingerprint.isEmpty());
    expectOutcome({ Kind::Tls, fingerprint.constData() }, [&] { client.discover(); });
    EXPECT_EQ(passwordCalls, 1);
}

// Discovery from wherever the user starts: each step is taken once, and a book given directly
// costs one request.
TEST(DavClientStub, DiscoveryFindsTheBooksFromEveryStart)
{
    struct Case
    {
        const char *start;
        bool secondBook;
        std::set<QString> books;
        int requests;
    };
    const std::vector<Case> cases = {
        { "/books/contacts/", false, { "/books/contacts/" }, 1 },
        { "/", false, { "/books/contacts/" }, 3 },
        { "/", true, { "/books/contacts/", "/books/work/" }, 3 },
        { "/principals/anna/", false, { "/books/contacts/" }, 2 },
        // The home itself: the client cannot know it is one before asking the principal.
        { "/books/", true, { "/books/contacts/", "/books/work/" }, 3 },
        // Not known: the well-known address, its redirect, the principal, the home.
        { "/nothing/here/", false, { "/books/contacts/" }, 5 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.start);
        Stub stub(
            test.secondBook ? QStringList { QStringLiteral("--second-book") } : QStringList {});
        DavClient client(settingsFor(stub.url(QString::fromLatin1(test.start))));
        std::set<QString> found;
        for (const carddav::AddressBook &book : client.discover()) {
            found.insert(book.url.path());
            EXPECT_EQ(book.url.port(), stub.url({}).port());
            EXPECT_FALSE(book.displayName.isEmpty());
        }
        EXPECT_EQ(found, test.books);
        EXPECT_EQ(client.requestCount(), test.requests);
        EXPECT_EQ(int(stub.log().size()), test.requests);
    }
}

using Request = std::function<void(DavClient &, const Stub &)>;

void listBook(DavClient &client, const Stub &stub)
{
    client.listCards(stub.book());
}

// Redirects: followed by hand up to five hops with method and body kept (303 aside), then
// refused; each hop is a request.
TEST(DavClientStub, RedirectsKeepTheRequestUpToFiveHops)
{
    struct Case
    {
        const char *name;
        Request request;
        Expected expected;
        std::vector<const char *> methods; // of the requests the stub saw
    };
    const auto list = [](const char *path) {
        return [path](DavClient &client, const Stub &stub) {
            EXPECT_EQ(client.listCards(stub.url(QString::fromLatin1(path))).size(), 2u);
        };
    };
    const std::vector<const char *> sixPropfinds(6, "PROPFIND");
    const std::vector<Case> cases = {
        { "five hops", list("/hop/4/books/contacts/"), {}, sixPropfinds },
        { "six hops", list("/hop/5/books/contacts/"), { Kind::Connection, "more than 5" },
            sixPropfinds },
        { "a report keeps its body",
            [](DavClient &client, const Stub &stub) {
                const carddav::Changes changes
                    = client.changesSince(stub.url(QStringLiteral("/hop/1/books/contacts/")), {});
                EXPECT_EQ(changes.changed.size(), 2u);
            },
            {}, { "REPORT", "REPORT", "REPORT" } },
        { "303 turns it into a GET",
            [](DavClient &client, const Stub &stub) {
                client.listCards(stub.url(QStringLiteral("/see-other/books/contacts/")));
            },
            { Kind::Server, "404" }, { "PROPFIND", "GET" } },
    };
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("2") });
    size_t seen = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        expectOutcome(test.expected, [&] { test.request(client, stub); });
        const QJsonArray log = stub.log();
        std::vector<std::string> methods;
        for (qsizetype i = seen; i < log.size(); ++i)
            methods.push_back(log[i].toObject()[QStringLiteral("method")].toString().toStdString());
        seen = log.size();
        EXPECT_EQ(methods, std::vector<std::string>(test.methods.begin(), test.methods.end()));
        EXPECT_EQ(client.requestCount(), int(test.methods.size()));
    }
}

// A redirect to another port is followed, but the password stays with the host:port the user
// gave.
TEST(DavClientStub, CredentialsNeverGoToAnotherHostAndPort)
{
    {
        Stub open({ QStringLiteral("--cards"), QStringLiteral("1") });
        DavClient client(settingsFor(open.url(QStringLiteral("/"))));
        EXPECT_EQ(client.listCards(open.url(QStringLiteral("/other/books/contacts/"))).size(), 1u);
    }
    Stub guarded({ QStringLiteral("--auth"), QStringLiteral("basic") }, QStringLiteral("geheim"));
    int passwordCalls = 0;
    ServerSettings settings = settingsFor(guarded.url(QStringLiteral("/")));
    settings.user = QStringLiteral("anna");
    settings.password = [&] {
        ++passwordCalls;
        return QStringLiteral("geheim");
    };
    DavClient client(settings);
    const SyncError error
        = failure([&] { client.listCards(guarded.url(QStringLiteral("/other/books/contacts/"))); });
    EXPECT_EQ(kindName(error.kind()), "Authentication") << error.what();
    EXPECT_EQ(passwordCalls, 1); // for the address given, which asks first
    int reachedOther = 0;
    for (const QJsonValue &entry : guarded.log()) {
        if (entry[QStringLiteral("port")].toString() != "other")
            continue;
        ++reachedOther;
        EXPECT_FALSE(entry[QStringLiteral("authorization")].toBool());
    }
    EXPECT_EQ(reachedOther, 1);
}

// Basic and Digest: the password is asked once, only at the first 401, and a refused one is
// never tried again.
TEST(DavClientStub, LoginAsksThePasswordOnceAndOnlyWhenAsked)
{
    struct Case
    {
        const char *auth;
        const char *user;
        std::function<QString()> password; // empty: the function throws
        Expected expected;
        int passwordCalls;
    };
    const auto give
        = [](const char *password) { return [password] { return QString::fromLatin1(password); }; };
    const std::vector<Case> cases = {
        { "basic", "anna", give("geheim"), {}, 1 },
        { "digest", "anna", give("geheim"), {}, 1 },
        { "basic", "anna", give("falsch"),
            { Kind::Authentication, "the server refused the password for anna" }, 1 },
        { "digest", "anna", give("falsch"),
            { Kind::Authentication, "the server refused the password for anna" }, 1 },
        { "basic", "", give("geheim"), { Kind::Authentication, "no user name" }, 0 },
        { "digest", "anna", {}, { Kind::Authentication, "no password at hand" }, 1 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(std::string(test.auth) + " " + test.user);
        Stub stub({ QStringLiteral("--auth"), QString::fromLatin1(test.auth),
                      QStringLiteral("--cards"), QStringLiteral("1") },
            QStringLiteral("geheim"));
        int calls = 0;
        ServerSettings settings = settingsFor(stub.url(QStringLiteral("/")));
        settings.user = QString::fromLatin1(test.user);
        settings.password = [&]() -> QString {
            ++calls;
            if (!test.password)
                throw SyncError(Kind::Authentication, "no password at hand");
            return test.password();
        };
        DavClient client(settings);
        // Three requests, so that a password asked again or retried would show.
        for (int i = 0; i < 3; ++i)
            expectOutcome(test.expected, [&] { client.listCards(stub.book()); });
        EXPECT_EQ(calls, test.passwordCalls);
        if (test.expected.kind) {
            const SyncError error = failure([&] { client.listCards(stub.book()); });
            EXPECT_EQ(std::string(error.what()).find("falsch"), std::string::npos);
            EXPECT_EQ(std::string(error.what()).find("geheim"), std::string::npos);
        }
        if (test.user[0] == '\0') {
            for (const QJsonValue &entry : stub.log())
                EXPECT_FALSE(entry[QStringLiteral("authorization")].toBool());
        }
    }
}

// Where a password may go over plain HTTP: this machine only.
TEST(DavClientHosts, OnlyTheLoopbackIsTheLoopback)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        { "127.0.0.1", true },
        { "127.4.5.6", true },
        { "::1", true },
        { "localhost", true },
        { "LOCALHOST", true },
        { "128.0.0.1", false },
        { "10.0.0.1", false },
        { "::2", false },
        { "localhost.example.org", false },
        { "127.0.0.1.example.org", false },
        { "mylocalhost", false },
        { "", false },
    };
    for (const auto &[host, loopback] : cases)
        EXPECT_EQ(carddav::HttpSession::isLoopback(QString::fromLatin1(host)), loopback) << host;
}

// A timeout, a 5xx or 507 is tried again for the requests that may be repeated; a PUT or DELETE
// that got an answer is not.
TEST(DavClientStub, RetriesOnlyWhatMayBeRepeated)
{
    struct Case
    {
        const char *name;
        int status;
        int failures;
        Request request;
        Expected expected;
        int requests;
    };
    const Request get = [](DavClient &client, const Stub &) {
        EXPECT_TRUE(client.fetchCard("/books/contacts/card-0.vcf"));
    };
    const Request put = [](DavClient &client, const Stub &) {
        client.putCard("/books/contacts/new.vcf", card("new", "Neu"), {});
    };
    const Request remove = [](DavClient &client, const Stub &) {
        client.deleteCard("/books/contacts/card-0.vcf", "\"x\"");
    };
    const std::vector<Case> cases = {
        { "503 twice", 503, 2, listBook, {}, 3 },
        { "503 three times", 503, 3, listBook, { Kind::Server, "503 to PROPFIND http://127.0.0.1" },
            3 },
        { "507 once", 507, 1, listBook, {}, 2 },
        { "GET after a 500", 500, 1, get, {}, 2 },
        { "PUT after a 503", 503, 1, put, { Kind::Server, "503 to PUT" }, 1 },
        { "DELETE after a 500", 500, 1, remove, { Kind::Server, "500 to DELETE" }, 1 },
        { "404 is an answer", 404, 1, listBook, { Kind::Server, "404" }, 1 },
    };
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        stub.control(
            { { "reset", true }, { "fail_status", test.status }, { "fail_count", test.failures } });
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        expectOutcome(test.expected, [&] { test.request(client, stub); });
        EXPECT_EQ(client.requestCount(), test.requests);
    }
}

// A server that does not answer in time is given up after the retries, PUT included (its
// conditional headers make a repeat safe); so is one that went away.
TEST(DavClientStub, TimeoutsAndAVanishedServerEndInAConnectionError)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    ServerSettings settings = settingsFor(stub.url(QStringLiteral("/")));
    settings.timeoutMs = 300;
    settings.retries = 1;
    stub.control({ { "delay", 2 } });
    {
        // The message counts the tries and their time: each was given its 0.3 s.
        DavClient client(settings);
        const std::string message = "no answer to PROPFIND " + stub.book().toString().toStdString()
            + " in 2 tries of 0.3 s each";
        expectOutcome({ Kind::Connection, message.c_str() }, [&] { listBook(client, stub); });
        EXPECT_EQ(client.requestCount(), 2);
    }
    {
        DavClient client(settings);
        expectOutcome({ Kind::Connection, "no answer to PUT" },
            [&] { client.putCard("/books/contacts/late.vcf", card("late", "Spaet"), {}); });
        EXPECT_EQ(client.requestCount(), 2);
    }
    stub.control({ { "reset", true }, { "exit_after", 1 } });
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    EXPECT_EQ(client.listCards(stub.book()).size(), 1u);
    expectOutcome({ Kind::Connection, "no answer to PROPFIND" }, [&] { listBook(client, stub); });
    EXPECT_EQ(client.requestCount(), 4);
}

// A server that sends its answer a byte at a time keeps no request beyond its deadline, however
// steadily the bytes come, and is not asked again.
TEST(DavClientStub, AnAnswerThatDripsEndsAtTheDeadline)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    stub.control({ { "drip", QJsonObject { { "interval", 0.05 }, { "seconds", 30 } } } });
    ServerSettings settings = settingsFor(stub.url(QStringLiteral("/")));
    settings.deadlineMs = 1000;
    DavClient client(settings);
    const std::string message = "the answer to PROPFIND " + stub.book().toString().toStdString()
        + " had not come whole after 1 s";
    expectOutcome({ Kind::Connection, message.c_str() }, [&] { listBook(client, stub); });
    EXPECT_EQ(client.requestCount(), 1);
    const std::vector<std::string> drips = stub.drips();
    ASSERT_EQ(drips.size(), 1u);
    EXPECT_NE(drips[0], "whole");
}

// A stop asked for while a request waits aborts it at once, whatever the server still sends.
TEST(DavClientStub, AStopAbortsTheRequestThatWaits)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    stub.control({ { "drip", QJsonObject { { "interval", 0.05 }, { "seconds", 30 } } } });
    ServerSettings settings = settingsFor(stub.url(QStringLiteral("/")));
    bool stop = false;
    settings.stopped = [&stop] { return stop; };
    DavClient client(settings);
    // Asked for once the answer has begun to come.
    QTimer asker;
    QObject::connect(&asker, &QTimer::timeout, [&] { stop = !stub.drips().empty(); });
    asker.start(100);
    expectOutcome({ Kind::Stopped, "stopped" }, [&] { listBook(client, stub); });
    const std::vector<std::string> drips = stub.drips();
    ASSERT_EQ(drips.size(), 1u);
    EXPECT_NE(drips[0], "whole");
}

// An answer that is not a whole multistatus in the namespaces of WebDAV is the server's error,
// whichever request it answers.
TEST(DavClientStub, BadXmlIsTheServersError)
{
    const Request report
        = [](DavClient &client, const Stub &stub) { client.changesSince(stub.book(), {}); };
    const Request multiget = [](DavClient &client, const Stub &stub) {
        client.fetchCards(
            stub.book(), { "/books/contacts/card-0.vcf" }, [](carddav::ServerCard &&) {},
            [](const std::string &) {});
    };
    const std::vector<std::pair<const char *, Request>> requests
        = { { "PROPFIND", listBook }, { "REPORT", report }, { "REPORT", multiget } };
    const std::vector<std::pair<const char *, const char *>> faults = {
        { "truncate", "is not valid XML (line " },
        { "corrupt", "is not valid XML (line " },
        // The prefixes are as always; only the namespace they stand for is wrong.
        { "foreign-namespace", "is not a WebDAV multistatus" },
    };
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("3") });
    for (const auto &[fault, message] : faults) {
        stub.control({ { "xml", fault } });
        for (const auto &[method, request] : requests) {
            SCOPED_TRACE(std::string(fault) + " " + method);
            DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
            const std::string whole = std::string("the server's answer to ") + method + " "
                + stub.book().toString().toStdString() + " " + message;
            expectOutcome({ Kind::Server, whole.c_str() }, [&] { request(client, stub); });
        }
    }
}

// A 207 is a success only where each response in it is one.
TEST(DavClientStub, AFailedResponseInsideAMultistatusFailsTheListing)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("2") });
    for (const int status : { 403, 424, 500 }) {
        SCOPED_TRACE(status);
        stub.control({ { "inner_status", status } });
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        const std::string message
            = "answered " + std::to_string(status) + " for /books/contacts/card-";
        expectOutcome({ Kind::Server, message.c_str() }, [&] { listBook(client, stub); });
    }
    stub.control({ { "reset", true } });
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    EXPECT_EQ(client.listCards(stub.book()).size(), 2u);
}

// Inside a multiget or a sync-collection, a 404 is a card that is gone.
TEST(DavClientStub, A404InsideAReportIsADeletion)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("3") });
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    const carddav::Changes start = client.changesSince(stub.book(), {});
    ASSERT_EQ(start.changed.size(), 3u);
    const std::string doomed = "/books/contacts/card-1.vcf";
    const auto listed = client.listCards(stub.book());
    const auto version = std::find_if(listed.begin(), listed.end(),
        [&](const carddav::CardVersion &card) { return card.href == doomed; });
    ASSERT_NE(version, listed.end());
    ASSERT_EQ(client.deleteCard(doomed, version->etag), WriteOutcome::Done);

    const carddav::Changes since = client.changesSince(stub.book(), start.token);
    EXPECT_TRUE(since.changed.empty());
    EXPECT_EQ(since.deleted, std::vector<std::string> { doomed });
    EXPECT_FALSE(since.truncated);

    std::vector<std::string> cards, gone;
    client.fetchCards(
        stub.book(), { "/books/contacts/card-0.vcf", doomed },
        [&](carddav::ServerCard &&card) { cards.push_back(card.href); },
        [&](const std::string &href) { gone.push_back(href); });
    EXPECT_EQ(cards, std::vector<std::string> { "/books/contacts/card-0.vcf" });
    EXPECT_EQ(gone, std::vector<std::string> { doomed });
}

// sync-collection that the server cannot answer for the token: the caller lists instead.
// Other refusals stay the server's error.
TEST(DavClientStub, RefusedSyncCollectionTellsTheCallerToList)
{
    struct Case
    {
        const char *name;
        QJsonObject faults;
        const char *token;
        Expected expected;
        int requests;
    };
    const std::vector<Case> cases = {
        { "no such report", { { "sync", "501" } }, "", { Kind::TokenRefused, "501" }, 1 },
        { "valid-sync-token", { { "sync", "403" } }, "", { Kind::TokenRefused, "403" }, 1 },
        { "a token it does not know", {}, "urn:other:token", { Kind::TokenRefused, "403" }, 1 },
        { "412", { { "fail_status", 412 }, { "fail_count", 1 } }, "", { Kind::TokenRefused, "412" },
            1 },
        { "500 after the retries", { { "fail_status", 500 }, { "fail_count", 9 } }, "",
            { Kind::TokenRefused, "500" }, 3 },
        { "an answer without a token", { { "no_sync_token", true } }, "",
            { Kind::TokenRefused, "no sync token" }, 1 },
        { "403 for another reason", { { "fail_status", 403 }, { "fail_count", 1 } }, "",
            { Kind::Server, "403" }, 1 },
        { "a 500 that passes", { { "fail_status", 500 }, { "fail_count", 1 } }, "", {}, 2 },
    };
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QJsonObject faults = test.faults;
        faults.insert(QStringLiteral("reset"), true);
        stub.control(faults);
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        expectOutcome(test.expected,
            [&] { client.changesSince(stub.book(), QString::fromLatin1(test.token)); });
        EXPECT_EQ(client.requestCount(), test.requests);
    }
}

// A server that gives the changes in parts (507 on the book) is asked again with each new
// token until it has given them all.
TEST(DavClientStub, TruncatedChangesAreAskedForAgain)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("5") });
    stub.control({ { "sync_limit", 2 } });
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    std::multiset<std::string> seen;
    std::vector<size_t> parts;
    QString token;
    for (int round = 0; round < 10; ++round) { // bounded: 5 cards come in 3 parts
        const carddav::Changes changes = client.changesSince(stub.book(), token);
        for (const auto &card : changes.changed)
            seen.insert(card.href);
        parts.push_back(changes.changed.size());
        EXPECT_NE(changes.token, token);
        token = changes.token;
        if (!changes.truncated)
            break;
    }
    EXPECT_EQ(parts, (std::vector<size_t> { 2, 2, 1 }));
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 5u);
}

// A card of several megabytes comes whole, in a multiget as by GET; one over 16 MiB is marked
// too large and comes without its bytes (also one too large for the parser to hold, over 32 MiB
// as it comes, whose bytes a GET drops as they come), and the cards after it still come.
TEST(DavClientStub, LargeCardsComeWholeAndTooLargeOnesAreMarked)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    const std::string big = "/books/contacts/big.vcf";
    const std::string small = "/books/contacts/card-0.vcf";
    for (const auto &[megabytes, tooLarge] :
        { std::pair { 3, false }, std::pair { 17, true }, std::pair { 40, true } }) {
        SCOPED_TRACE(megabytes);
        stub.control({ { "seed", QJsonObject { { "big_card_mb", megabytes } } } });
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        std::vector<carddav::ServerCard> cards;
        client.fetchCards(
            stub.book(), { big, small },
            [&](carddav::ServerCard &&card) { cards.push_back(std::move(card)); },
            [](const std::string &href) { ADD_FAILURE() << href; });
        ASSERT_EQ(cards.size(), 2u);
        const std::optional<carddav::ServerCard> read = client.fetchCard(big);
        ASSERT_TRUE(read);
        EXPECT_EQ(cards[0].href, big);
        EXPECT_EQ(cards[0].tooLarge, tooLarge);
        EXPECT_FALSE(cards[0].etag.empty());
        EXPECT_EQ(read->tooLarge, tooLarge);
        if (tooLarge) {
            EXPECT_TRUE(cards[0].bytes.isEmpty());
            EXPECT_TRUE(read->bytes.isEmpty());
        } else {
            EXPECT_GT(cards[0].bytes.size(), megabytes << 20);
            EXPECT_EQ(cards[0].bytes, read->bytes);
            EXPECT_TRUE(cards[0].bytes.endsWith("END:VCARD\r\n"));
        }
        EXPECT_EQ(cards[1].href, small);
        EXPECT_TRUE(cards[1].bytes.startsWith("BEGIN:VCARD\r\n"));
    }
}

// The text of a card too large is passed over to its end however it is written (plain, with
// character references, in a CDATA section) and wherever the pieces of the answer are cut: the
// responses after it come whole (a card in CDATA among them), and the answer stays valid.
TEST(MultiStatusTest, ACardTooLargeIsPassedOverInEveryForm)
{
    struct Form
    {
        const char *name;
        QByteArray open, lineEnd, close;
        std::vector<qsizetype> pieces;
    };
    const std::vector<Form> forms = {
        { "plain", "", "\r\n", "", { 256 * 1024, 1007, 4099 } },
        { "references", "", "&#13;&#10; &amp;", "", { 256 * 1024, 1007, 4099 } },
        { "CDATA", "<![CDATA[", "\r\n ]] ]>", "]]>", { 256 * 1024, 1007, 4099 } },
    };
    for (const Form &form : forms) {
        QByteArray text = form.open;
        while (text.size() < 40 * (1 << 20))
            text += QByteArray(73, 'A') + form.lineEnd;
        text += form.close;
        const QByteArray answer = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                  "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                                  "<d:response><d:href>/b/big.vcf</d:href><d:propstat><d:prop>"
                                  "<d:getetag>\"1\"</d:getetag><c:address-data>"
            + text
            + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "</d:response><d:response><d:href>/b/small.vcf</d:href><d:propstat><d:prop>"
              "<c:address-data>BEGIN:VCARD&#13;&#10;END:VCARD</c:address-data></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
              "<d:response><d:href>/b/cdata.vcf</d:href><d:propstat><d:prop><c:address-data>"
            + QByteArray("<![CDATA[BEGIN:VCARD\nNOTE:]]&gt;\n") + QByteArray(3000, 'B')
            + "\nEND:VCARD]]></c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
              "</d:propstat></d:response></d:multistatus>";
        for (const qsizetype piece : form.pieces) {
            SCOPED_TRACE(std::string(form.name) + " in pieces of " + std::to_string(piece));
            std::vector<carddav::DavResponse> responses;
            carddav::MultiStatus reader(
                [&](carddav::DavResponse &&response) { responses.push_back(std::move(response)); });
            bool going = true;
            for (qsizetype at = 0; going && at < answer.size(); at += piece)
                going = reader.addData(answer.mid(at, piece));
            EXPECT_TRUE(going && reader.finish()) << reader.error().toStdString();
            ASSERT_EQ(responses.size(), 3u);
            EXPECT_TRUE(responses[0].cardTooLarge);
            EXPECT_TRUE(responses[0].card && responses[0].card->isEmpty());
            EXPECT_EQ(responses[0].etag, "\"1\"");
            EXPECT_EQ(responses[1].href, QStringLiteral("/b/small.vcf"));
            EXPECT_EQ(responses[1].card, QByteArray("BEGIN:VCARD\r\nEND:VCARD"));
            EXPECT_EQ(responses[2].card,
                "BEGIN:VCARD\nNOTE:]]&gt;\n" + QByteArray(3000, 'B') + "\nEND:VCARD");
        }
    }
}

// What follows the answer's root decides it alike whole and in pieces: white space and a comment
// end it well, another element or bytes in no encoding make it broken (in pieces the parser
// would wait for more after the root instead of failing).
TEST(MultiStatusTest, WhatFollowsTheRootIsReadWholeAndInPieces)
{
    const QByteArray root = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"/>";
    const struct
    {
        QByteArray after;
        bool valid;
    } cases[] = {
        { "", true },
        { "\r\n\n", true },
        { "<!-- end -->\n", true },
        { "<more/>", false },
        { "<more/</\xff\xff\xff\xff>", false },
    };
    for (const auto &c : cases)
        for (const qsizetype piece : { qsizetype(1), qsizetype(11), qsizetype(4096) }) {
            SCOPED_TRACE(c.after.toStdString() + " in pieces of " + std::to_string(piece));
            const QByteArray answer = root + c.after;
            carddav::MultiStatus reader([](carddav::DavResponse &&) {});
            bool going = true;
            for (qsizetype at = 0; going && at < answer.size(); at += piece)
                going = reader.addData(answer.mid(at, piece));
            EXPECT_EQ(going && reader.finish(), c.valid) << reader.error().toStdString();
        }
}

// hrefs are absolute, percent-decoded paths both ways; one on another host is refused.
TEST(DavClientStub, HrefsAreDecodedPathsOnTheServersHost)
{
    Stub stub;
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    const std::string href = "/books/contacts/Jürgen Groß & Söhne%.vcf";
    ASSERT_EQ(client.putCard(href, card("jg", "Groß"), {}).outcome, WriteOutcome::Done);
    const auto listed = client.listCards(stub.book());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].href, href);
    std::vector<std::string> fetched;
    client.fetchCards(
        stub.book(), { href }, [&](carddav::ServerCard &&card) { fetched.push_back(card.href); },
        [](const std::string &gone) { ADD_FAILURE() << gone; });
    EXPECT_EQ(fetched, std::vector<std::string> { href });
    EXPECT_EQ(
        hrefsOf(client.changesSince(stub.book(), {}).changed), std::vector<std::string> { href });
    const QJsonArray log = stub.log();
    EXPECT_EQ(log.first()[QStringLiteral("path")].toString().toStdString(), href);

    stub.control({ { "foreign_href", true } });
    expectOutcome({ Kind::Server, "which is not on its host" }, [&] { listBook(client, stub); });
}

// A card named in the book's answer by an href that climbs out of it (relatively, by its
// URL, or with its dots percent-encoded) is left out of the listing and the changes, and noted
// once for the report.
TEST(DavClientStub, HrefsOutsideTheBookAreLeftOutAndNoted)
{
    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1") });
    const std::vector<std::string> inside { "/books/contacts/card-0.vcf" };
    for (const char *form : { "relative", "absolute", "encoded" }) {
        SCOPED_TRACE(form);
        stub.control({ { "reset", true }, { "outside_href", form } });
        DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
        EXPECT_EQ(hrefsOf(client.listCards(stub.book())), inside);
        EXPECT_EQ(hrefsOf(client.changesSince(stub.book(), {}).changed), inside);
        ASSERT_EQ(client.outsideHrefs().size(), 1u);
        EXPECT_TRUE(QString::fromStdString(client.outsideHrefs()[0])
                        .endsWith(QStringLiteral("/users/bert/card.vcf")))
            << client.outsideHrefs()[0];
    }

    // Such a card kept from an earlier sync is neither read nor written once a listing has named
    // the book.
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    client.listCards(stub.book());
    const std::string outside = "/users/bert/card.vcf";
    const std::vector<std::pair<const char *, std::function<void()>>> requests = {
        { "GET", [&] { client.fetchCard(outside); } },
        { "PUT", [&] { client.putCard(outside, card("bert", "Bert"), "\"x\""); } },
        { "DELETE",
            [&] { client.deleteCard("/books/contacts/../../users/bert/card.vcf", "\"x\""); } },
    };
    for (const auto &[method, request] : requests) {
        SCOPED_TRACE(method);
        expectOutcome({ Kind::Server, "lies outside the address book /books/contacts" }, request);
    }
    for (const QJsonValue &entry : stub.log())
        EXPECT_NE(entry[QStringLiteral("path")].toString(), QString::fromStdString(outside));
}

// Writes: the condition each sends, and what each answer means.
TEST(DavClientStub, WritesAreConditionalAndTellTheirOutcome)
{
    Stub stub;
    DavClient client(settingsFor(stub.url(QStringLiteral("/"))));
    const std::string href = "/books/contacts/one.vcf";
    const carddav::WriteResult created = client.putCard(href, card("one", "Eins"), {});
    ASSERT_EQ(created.outcome, WriteOutcome::Done);
    std::optional<carddav::ServerCard> read = client.fetchCard(href);
    ASSERT_TRUE(read);
    EXPECT_EQ(created.etag, read->etag);

    // What the server answers with as ETag: only a strong one is handed on.
    for (const auto &[kind, kept] : { std::pair { "strong", true }, std::pair { "weak", false },
             std::pair { "none", false } }) {
        SCOPED_TRACE(kind);
        stub.control({ { "put_etag", kind } });
        const carddav::WriteResult changed = client.putCard(href, card("one", kind), read->etag);
        ASSERT_EQ(changed.outcome, WriteOutcome::Done);
        read = client.fetchCard(href);
        ASSERT_TRUE(read);
        EXPECT_EQ(changed.etag, kept ? read->etag : std::string());
    }
    EXPECT_EQ(client.putCard(href, card("one", "Alt"), "\"old\"").outcome,
        WriteOutcome::PreconditionFailed);
    EXPECT_EQ(
        client.putCard(href, card("one", "Doppelt"), {}).outcome, WriteOutcome::PreconditionFailed);
    stub.control({ { "fail_writes_412", 2 } });
    EXPECT_EQ(client.putCard(href, card("one", "Rennen"), read->etag).outcome,
        WriteOutcome::PreconditionFailed);
    EXPECT_EQ(client.deleteCard(href, read->etag), WriteOutcome::PreconditionFailed);
    EXPECT_EQ(client.deleteCard(href, read->etag), WriteOutcome::Done);
    EXPECT_EQ(client.deleteCard(href, read->etag), WriteOutcome::NotFound);
    EXPECT_FALSE(client.fetchCard(href));

    const QJsonArray log = stub.log();
    const QJsonObject first = log.first().toObject();
    EXPECT_EQ(first[QStringLiteral("method")].toString(), "PUT");
    EXPECT_EQ(first[QStringLiteral("if_none_match")].toString(), "*");
    EXPECT_TRUE(first[QStringLiteral("if_match")].isNull());
    for (const QJsonValue &entry : log) {
        if (entry[QStringLiteral("method")].toString() == "DELETE") {
            EXPECT_EQ(entry[QStringLiteral("if_match")].toString().toStdString(), read->etag);
        }
    }
}

// A certificate that does not check out stops the request before anything is sent, naming its
// SHA-256; the one given as CA file is trusted.
TEST(DavClientStub, CertificatesAreCheckedAndNamedByTheirFingerprint)
{
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("server.pem"));
    const QString key = folder.filePath(QStringLiteral("server.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
            QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate });
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0);
    QProcess fingerprint;
    fingerprint.start(QStringLiteral("openssl"),
        { QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
            QStringLiteral("-sha256"), QStringLiteral("-in"), certificate });
    ASSERT_TRUE(fingerprint.waitForFinished(30000));
    // "sha256 Fingerprint=AB:CD:..."
    const QByteArray sha256 = fingerprint.readAll().trimmed().split('=').last();
    ASSERT_EQ(sha256.size(), 32 * 3 - 1);

    Stub stub({ QStringLiteral("--cards"), QStringLiteral("1"), QStringLiteral("--tls-cert"),
        certificate, QStringLiteral("--tls-key"), key });
    ServerSettings settings = settingsFor(stub.url(QStringLiteral("/")));
    settings.user = QStringLiteral("anna");
    settings.password = [] {
        ADD_FAILURE() << "asked for a password";
        return QString();
    };
    {
        DavClient client(settings);
        expectOutcome({ Kind::Tls, sha256.constData() }, [&] { listBook(client, stub); });
        EXPECT_EQ(client.requestCount(), 1); // never retried
    }
    EXPECT_TRUE(stub.log().isEmpty());
    settings.caFile = certificate;
    DavClient trusting(settings);
    EXPECT_EQ(trusting.listCards(stub.book()).size(), 1u);
    // The stub's redirect to its other port names plain http: never followed from https.
    expectOutcome({ Kind::Connection, "refused the redirect" },
        [&] { trusting.listCards(stub.url(QStringLiteral("/other/books/contacts/"))); });

    settings.caFile = folder.filePath(QStringLiteral("missing.pem"));
    expectOutcome({ Kind::Usage, "missing.pem" }, [&] { DavClient unreadable(settings); });
}
