#include "platform/Keyring.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

const QString serviceName = QStringLiteral("MV KalVo");
const QString secretService = QStringLiteral("org.freedesktop.secrets");
// How long the bus may take to find or start the Secret Service; D-Bus itself would wait 25 s.
constexpr int serviceAnswerMilliseconds = 10000;

using Outcome = KeyringAnswer::Outcome;

const QString noServiceReason
    = QStringLiteral("No keyring service (Secret Service) runs on this desktop.");

// The user's "@" and "%" are escaped, so that user "a@b" on server "c" and user "a" on server
// "b@c" get different keys.
QString keyOf(const QString &server, const QString &user)
{
    QString escapedUser = user;
    escapedUser.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('@'), QLatin1String("%40"));
    return escapedUser + QLatin1Char('@') + server;
}

// The bus's answer when it could not give us a Secret Service.
QString reasonForNoService(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return noServiceReason;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("The desktop's keyring did not answer.");
    default:
        return QStringLiteral("The desktop's keyring could not be started.");
    }
}

KeyringAnswer answerOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return { Outcome::Done, {}, {} };
    case QKeychain::EntryNotFound:
        return { Outcome::NotFound, {}, {} };
    case QKeychain::NoBackendAvailable:
        return { Outcome::NoKeyring, {}, noServiceReason };
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return { Outcome::Failed, {},
            QStringLiteral("The keyring is locked, or access to it was refused.") };
    default:
        break;
    }
    QString detail = job.errorString().trimmed();
    while (detail.endsWith(QLatin1Char('.')))
        detail.chop(1);
    return { Outcome::Failed, {},
        detail.isEmpty() ? QStringLiteral("The keyring failed.")
                         : QStringLiteral("The keyring failed: %1.").arg(detail) };
}

template<class Job> Job *newJob(const QString &server, const QString &user)
{
    auto *job = new Job(serviceName);
    job->setKey(keyOf(server, user));
    job->setInsecureFallback(false);
    // The job deletes itself once finished; it has no parent, because QtKeychain's back end
    // still holds it until its answer comes, even when the keyring is gone by then.
    job->setAutoDelete(true);
    return job;
}

} // namespace

Keyring::Keyring(QObject *parent) : QObject(parent) { }

void Keyring::find(const QString &server, const QString &user, Done done)
{
    whenServiceAnswers(
        [this, server, user, done] {
            auto *job = newJob<QKeychain::ReadPasswordJob>(server, user);
            connect(job, &QKeychain::Job::finished, this, [job, done] {
                KeyringAnswer answer = answerOf(*job);
                if (answer.outcome == Outcome::Done)
                    answer.password = job->textData();
                done(std::move(answer));
            });
            job->start();
        },
        done);
}

void Keyring::store(const QString &server, const QString &user, const QString &password, Done done)
{
    whenServiceAnswers(
        [this, server, user, password, done] {
            auto *job = newJob<QKeychain::WritePasswordJob>(server, user);
            job->setTextData(password);
            connect(job, &QKeychain::Job::finished, this, [job, done] { done(answerOf(*job)); });
            job->start();
        },
        done);
}

void Keyring::forget(const QString &server, const QString &user, Done done)
{
    whenServiceAnswers(
        [this, server, user, done] {
            auto *job = newJob<QKeychain::DeletePasswordJob>(server, user);
            connect(job, &QKeychain::Job::finished, this, [job, done] {
                KeyringAnswer answer = answerOf(*job);
                // libsecret clears nothing without an error; say the same for both.
                if (answer.outcome == Outcome::NotFound)
                    answer.outcome = Outcome::Done;
                done(std::move(answer));
            });
            job->start();
        },
        done);
}

void Keyring::whenServiceAnswers(std::function<void()> start, Done done)
{
    // No session bus (none was started, or its address is stale) is known here at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answerLater(std::move(done),
            { Outcome::NoKeyring, {},
                QStringLiteral("No keyring can be reached: this desktop session has no "
                               "D-Bus session bus.") });
        return;
    }
    // Asking the bus for the service first keeps QtKeychain from turning to KWallet or its
    // other back ends, and bounds the wait for a service that is slow to start.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("StartServiceByName"));
    ask << secretService << 0u;
    auto *watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(ask, serviceAnswerMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [start = std::move(start), done = std::move(done)](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (call->isError())
                done({ Outcome::NoKeyring, {}, reasonForNoService(call->error()) });
            else
                start();
        });
}

void Keyring::answerLater(Done done, KeyringAnswer answer)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done), answer = std::move(answer)] { done(answer); },
        Qt::QueuedConnection);
}

} // namespace platform
