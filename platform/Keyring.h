#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

struct KeyringAnswer
{
    enum class Outcome { Done, NotFound, NoKeyring, Failed } outcome;
    QString password; // for find(), when Done
    QString reason; // for NoKeyring and Failed: a sentence for the user
};

// The sync passwords in the desktop's keyring: the Secret Service on the session bus (GNOME
// Keyring, KeePassXC, KWallet's Secret Service), reached through QtKeychain, under the
// program's one service name and a key made of the user and the server. Never anywhere else:
// QtKeychain's plain-text fallback stays off, and nothing is started unless the session bus
// has a Secret Service, so that QtKeychain never turns to its other back ends.
//
// Answers come from the event loop of the thread the keyring lives on; an answer still due
// when the keyring is destroyed is dropped.
class Keyring : public QObject
{
public:
    explicit Keyring(QObject *parent = nullptr);
    // Each answers once, later, on the caller's thread (never inside the call).
    void find(const QString &server, const QString &user, std::function<void(KeyringAnswer)> done);
    void store(const QString &server, const QString &user, const QString &password,
        std::function<void(KeyringAnswer)> done);
    // Done also when nothing was stored under the server and user.
    void forget(
        const QString &server, const QString &user, std::function<void(KeyringAnswer)> done);

private:
    using Done = std::function<void(KeyringAnswer)>;
    // Runs start once the session bus has a Secret Service, else answers NoKeyring.
    void whenServiceAnswers(std::function<void()> start, Done done);
    void answerLater(Done done, KeyringAnswer answer);
};

} // namespace platform
