// The CardDAV client against the tests' own stub server and a real Radicale, both started here
// on 127.0.0.1 and stopped at the end of each test.
#include "sync/DavClient.h"
#include "sync/HttpSession.h"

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
#include <QSslCertificate>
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
QByteArray call(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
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
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(other ? m_otherPort : m_port).arg(path));
    }
    void control(const QJsonObject &faults) const
    {
        call("POST", url(QStringLiteral("/_control")), QJsonDocument(faults).toJson());
    }
    QJsonArray log() const
    {
        return QJsonDocument::fromJson(call("GET", url(QStringLiteral("/_log")))).array();
    }
    QUrl book() const { return url(QStringLiteral("/books/contacts/")); }

private:
    QProcess m_process;
    int m_port = 0;
    int m_otherPort = 0;
};

ServerSettings settingsFor(const QUrl &url)
{
    ServerSettings settings;
    settings.url = url;
    settings.timeoutMs = 5000;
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

[[maybe_unused]] std::string kindName(Kind kind)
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
    default:
        return "other";
    }
}

QByteArray card(const char *uid, const char *name)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid + "\r\nN:" + name
        + ";Anna;;;\r\nFN:Anna " + name + "\r\nEND:VCARD\r\n";
}

std::vector<QString> hrefsOf(const std::vector<carddav::CardVersion> &cards)
{
    std::vector<QString> hrefs;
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

// Discovery from the server's root, then every request of a sync: new cards, the listing, the
// token and the changes since it, a multiget, a read, conditional changes and deletes.
TEST(DavClientRadicale, EveryRequestOfASync)
{
    Radicale radicale;
    int passwordCalls = 0;
    DavClient client(radicaleSettings(radicale, passwordCalls));
    const std::vector<carddav::AddressBook> books = client.discover();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].displayName, QStringLiteral("Kontakte"));
    EXPECT_EQ(books[0].url.path(), QStringLiteral("/anna/book/"));
    const QUrl book = books[0].url;

    const QString startToken = client.syncToken(book);
    EXPECT_FALSE(startToken.isEmpty());
    const QString first = QStringLiteral("/anna/book/first.vcf");
    const QString second = QStringLiteral("/anna/book/zweite Karte.vcf");
    const carddav::WriteResult written = client.putCard(first, card("first", "Erste"), {});
    ASSERT_EQ(written.outcome, WriteOutcome::Done);
    ASSERT_EQ(client.putCard(second, card("second", "Zweite"), {}).outcome, WriteOutcome::Done);
    // A new card's href is taken: the second PUT of it is refused.
    EXPECT_EQ(client.putCard(first, card("first", "Erste"), {}).outcome,
        WriteOutcome::PreconditionFailed);

    const std::vector<carddav::CardVersion> listed = client.listCards(book);
    EXPECT_EQ(hrefsOf(listed), (std::vector<QString> { first, second }));
    const carddav::Changes all = client.changesSince(book, QString());
    EXPECT_EQ(hrefsOf(all.changed), (std::vector<QString> { first, second }));
    EXPECT_FALSE(all.token.isEmpty());

    std::vector<carddav::ServerCard> fetched;
    std::vector<QString> gone;
    client.fetchCards(
        book, { first, second, QStringLiteral("/anna/book/missing.vcf") },
        [&](carddav::ServerCard &&card) { fetched.push_back(std::move(card)); },
        [&](const QString &href) { gone.push_back(href); });
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(gone, (std::vector<QString> { QStringLiteral("/anna/book/missing.vcf") }));
    const std::optional<carddav::ServerCard> read = client.fetchCard(first);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->bytes.contains("UID:first"));
    const auto fetchedFirst = std::find_if(fetched.begin(), fetched.end(),
        [&](const carddav::ServerCard &card) { return card.href == first; });
    ASSERT_NE(fetchedFirst, fetched.end());
    EXPECT_EQ(fetchedFirst->etag, read->etag);
    EXPECT_FALSE(client.fetchCard(QStringLiteral("/anna/book/missing.vcf")));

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
    EXPECT_EQ(hrefsOf(since.changed), (std::vector<QString> { first }));
    EXPECT_EQ(since.deleted, (std::vector<QString> { second }));
    EXPECT_NE(since.token, all.token);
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
