/*
 * Runs a user's password command through /bin/sh -c and returns the first line of its standard
 * output as the password; any failure to start, finish in time, exit cleanly or print a line
 * becomes an Authentication SyncError.
 */
#include "sync/PasswordCommand.h"

#include "sync/SyncError.h"

#include <QProcess>

namespace carddav {

QString runPasswordCommand(const std::string &command, int timeoutMs)
{
    auto fail = [](const std::string &why) {
        return SyncError(SyncError::Kind::Authentication, "the password command " + why);
    };
    QProcess process;
    // Its messages reach the user's terminal; what it prints on stdout is the password.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromStdString(command) });
    if (!process.waitForStarted(timeoutMs))
        throw fail("could not be started");
    process.closeWriteChannel();
    // The same timeoutMs bounds both starting and running; on timeout the process is killed and
    // given one more second to end before the throw. The message rounds down, so 60000 reads "60
    // s" and 500 reads "0 s".
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        throw fail("did not end within " + std::to_string(timeoutMs / 1000) + " s");
    }
    // A crash counts as a failure even when its exit code reads 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw fail("failed (exit status " + std::to_string(process.exitCode()) + ")");
    QByteArray output = process.readAllStandardOutput();
    // Only the first line is kept, without a trailing CR: "secret\r\nmore" gives "secret".
    const qsizetype end = output.indexOf('\n');
    if (end >= 0)
        output.truncate(end);
    if (output.endsWith('\r'))
        output.chop(1);
    if (output.isEmpty())
        throw fail("printed no password");
    return QString::fromUtf8(output);
}

} // namespace carddav
