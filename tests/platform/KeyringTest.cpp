// The keyring as the sync dialog uses it. KeyringSessions.py runs these cases under the
// sessions they need: KeyringWithService.* under dbus-run-session with gnome-keyring-daemon
// unlocked for the test, KeyringWithoutService.* without a session bus and on a bus that has
// no Secret Service (KALVO_KEYRING_MISSING says which). HOME is a scratch folder in all of them.
#include "platform/Keyring.h"

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using platform::Keyring;
using platform::KeyringAnswer;
using Outcome = KeyringAnswer::Outcome;

std::ostream &operator<<(std::ostream &out, Outcome outcome)
{
    static const char *const names[] = { "Done", "NotFound", "NoKeyring", "Failed" };
    return out << names[static_cast<int>(outcome)];
}

namespace {

// A keyring answers in milliseconds; this bound only ends a hung case, and is below D-Bus's
// own 25 s timeout, so that a call that waits for it fails here.
constexpr int answerBoundMilliseconds = 15000;

// Runs one call of the keyring and waits for its answer, checking on the way the promise of
// every call: it answers once, later (never inside the call), on the caller's thread.
KeyringAnswer answerOf(const std::function<void(std::function<void(KeyringAnswer)>)> &call)
{
    bool callReturned = false;
    int answers = 0;
    std::optional<KeyringAnswer> answer;
    call([&](KeyringAnswer given) {
        EXPECT_TRUE(callReturned) << "answered inside the call";
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++answers;
        answer = std::move(given);
    });
    callReturned = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, answerBoundMilliseconds))
        << "no answer within the bound";
    // A second answer would come from the same events; give them a moment.
    QTest::qWait(100);
    EXPECT_EQ(answers, 1);
    return answer.value_or(KeyringAnswer { Outcome::Failed, {}, QStringLiteral("no answer") });
}

KeyringAnswer find(Keyring &keyring, const QString &server, const QString &user)
{
    return answerOf([&](auto done) { keyring.find(server, user, done); });
}

KeyringAnswer store(
    Keyring &keyring, const QString &server, const QString &user, const QString &password)
{
    return answerOf([&](auto done) { keyring.store(server, user, password, done); });
}

KeyringAnswer forget(Keyring &keyring, const QString &server, const QString &user)
{
    return answerOf([&](auto done) { keyring.forget(server, user, done); });
}

// The files below HOME that hold the password in the clear, as UTF-8 or UTF-16: a plain-text
// fallback (QtKeychain's QSettings store) would leave one.
std::vector<QString> filesHolding(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
    std::vector<QString> found;
    QDirIterator files(QString::fromLocal8Bit(qgetenv("HOME")),
        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16))
            found.push_back(file.fileName());
    }
    return found;
}

// Passwords made here for the test keyring only, with what a user may type.
const QString server = QStringLiteral("https://127.0.0.1:5232/kalvo-test/");
const QString plainPassword = QStringLiteral("kalvo-test-9f3c1e7a");
const QString otherPassword = QStringLiteral("Grüße, Jürgen ß€ 😀 \" ' \\ %40 ; x");

} // namespace

TEST(KeyringWithService, StoresFindsReplacesAndForgets)
{
    Keyring keyring;
    const QString user = QStringLiteral("anna");
    // Whatever an earlier run left is gone first: the test keyring lives in a scratch HOME.
    ASSERT_EQ(forget(keyring, server, user).outcome, Outcome::Done);
    EXPECT_EQ(find(keyring, server, user).outcome, Outcome::NotFound);

    ASSERT_EQ(store(keyring, server, user, plainPassword).outcome, Outcome::Done);
    KeyringAnswer found = find(keyring, server, user);
    EXPECT_EQ(found.outcome, Outcome::Done);
    EXPECT_EQ(found.password, plainPassword);
    EXPECT_EQ(filesHolding(plainPassword), std::vector<QString> {});

    // A second keyring object (the next run of the program) sees the same entry, and a store
    // replaces it.
    Keyring later;
    ASSERT_EQ(store(later, server, user, otherPassword).outcome, Outcome::Done);
    found = find(keyring, server, user);
    EXPECT_EQ(found.outcome, Outcome::Done);
    EXPECT_EQ(found.password, otherPassword);
    EXPECT_EQ(filesHolding(otherPassword), std::vector<QString> {});

    EXPECT_EQ(forget(keyring, server, user).outcome, Outcome::Done);
    found = find(later, server, user);
    EXPECT_EQ(found.outcome, Outcome::NotFound);
    EXPECT_TRUE(found.password.isEmpty());
    // Forgetting what is not there is no error.
    EXPECT_EQ(forget(keyring, server, user).outcome, Outcome::Done);
}

TEST(KeyringWithService, EveryServerAndUserHasItsOwnEntry)
{
    struct Account
    {
        QString server, user;
    };
    // Neighbours that a careless key would mix up: "@" inside the user name or the server,
    // case, a trailing slash, another port.
    const std::vector<Account> accounts = {
        { QStringLiteral("https://dav.example/"), QStringLiteral("anna@example.org") },
        { QStringLiteral("example.org@https://dav.example/"), QStringLiteral("anna") },
        { QStringLiteral("https://dav.example/"), QStringLiteral("anna%40example.org") },
        { QStringLiteral("https://dav.example/"), QStringLiteral("Anna@example.org") },
        { QStringLiteral("https://dav.example"), QStringLiteral("anna@example.org") },
        { QStringLiteral("https://dav.example:8443/"), QStringLiteral("anna@example.org") },
    };
    auto passwordOf = [](size_t index) { return QStringLiteral("pw-%1-Ä").arg(index); };
    Keyring keyring;
    for (size_t i = 0; i < accounts.size(); ++i)
        ASSERT_EQ(store(keyring, accounts[i].server, accounts[i].user, passwordOf(i)).outcome,
            Outcome::Done);
    for (size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(accounts[i].server.toStdString() + " " + accounts[i].user.toStdString());
        const KeyringAnswer found = find(keyring, accounts[i].server, accounts[i].user);
        EXPECT_EQ(found.outcome, Outcome::Done);
        EXPECT_EQ(found.password, passwordOf(i));
    }

    // Forgetting one leaves the others.
    ASSERT_EQ(forget(keyring, accounts[0].server, accounts[0].user).outcome, Outcome::Done);
    EXPECT_EQ(find(keyring, accounts[0].server, accounts[0].user).outcome, Outcome::NotFound);
    for (size_t i = 1; i < accounts.size(); ++i) {
        EXPECT_EQ(find(keyring, accounts[i].server, accounts[i].user).password, passwordOf(i));
        EXPECT_EQ(forget(keyring, accounts[i].server, accounts[i].user).outcome, Outcome::Done);
    }
}

TEST(KeyringWithService, AnAnswerDueWhenTheKeyringIsGoneIsDropped)
{
    bool answered = false;
    {
        Keyring keyring;
        keyring.find(server, QStringLiteral("anna"), [&](KeyringAnswer) { answered = true; });
    }
    // The job that was under way ends by itself; a later keyring works as before.
    Keyring keyring;
    ASSERT_EQ(store(keyring, server, QStringLiteral("bert"), plainPassword).outcome, Outcome::Done);
    EXPECT_EQ(forget(keyring, server, QStringLiteral("bert")).outcome, Outcome::Done);
    EXPECT_FALSE(answered);
}

// Without a Secret Service every call answers NoKeyring with a reason for the user, quickly,
// and a store leaves the password nowhere.
TEST(KeyringWithoutService, EveryCallAnswersNoKeyringWithItsReason)
{
    const QByteArray missing = qgetenv("KALVO_KEYRING_MISSING");
    ASSERT_TRUE(missing == "bus" || missing == "service") << "run by KeyringSessions.py";
    // What the reason names: the bus, or the service on it.
    const QString named
        = missing == "bus" ? QStringLiteral("D-Bus session bus") : QStringLiteral("Secret Service");
    Keyring keyring;
    const QString user = QStringLiteral("anna");
    const std::vector<std::pair<const char *, KeyringAnswer>> answers = {
        { "find", find(keyring, server, user) },
        { "store", store(keyring, server, user, plainPassword) },
        { "forget", forget(keyring, server, user) },
    };
    for (const auto &[call, answer] : answers) {
        SCOPED_TRACE(call);
        EXPECT_EQ(answer.outcome, Outcome::NoKeyring);
        EXPECT_TRUE(answer.reason.contains(named)) << answer.reason.toStdString();
        EXPECT_TRUE(answer.reason.endsWith(QLatin1Char('.'))) << answer.reason.toStdString();
        EXPECT_TRUE(answer.password.isEmpty());
    }
    EXPECT_EQ(filesHolding(plainPassword), std::vector<QString> {});
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
