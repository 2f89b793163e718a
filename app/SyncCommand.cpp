/*
 * Runs the sync command against the table's data file. It refuses positional arguments, handles
 * --forget on its own, and otherwise builds a SyncRequest from the options and passes it to
 * synchronize, printing the summary on stdout. The request carries askPassword as a callback, and
 * carries a progress callback only when stderr is a terminal. A QCoreApplication lives for the
 * rest of syncCommand, as the network requests need it. Any exception is passed on to the caller
 * after the progress line is cleared.
 */
#include "app/SyncCommand.h"

#include "app/CommandArguments.h"
#include "app/UsageError.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

#include <QCoreApplication>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace app {

namespace {

// The terminal's echo, off while a password is typed and back on however the reading ends.
class EchoOff
{
public:
    EchoOff()
    {
        // tcgetattr fails when stdin is not a terminal; then nothing is changed, and the
        // destructor restores nothing.
        m_saved = ::tcgetattr(STDIN_FILENO, &m_old) == 0;
        if (!m_saved)
            return;
        termios quiet = m_old;
        // Only ECHO is cleared; line mode stays on, so getline still gets one whole line.
        // TCSAFLUSH also drops input typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (m_saved)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_old);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    termios m_old {};
    bool m_saved = false;
};

std::string askPassword(const std::string &user, const std::string &url)
{
    // Without a terminal no password can be typed, so the sync fails with an authentication error
    // that names the two ways out.
    if (::isatty(STDIN_FILENO) != 1)
        throw carddav::SyncError(carddav::SyncError::Kind::Authentication,
            "the server asks for a password: give --password-command, or run kalvo sync in a "
            "terminal");
    // The prompt goes to stderr and is flushed, so stdout holds only the report.
    std::fprintf(stderr, "Password for %s at %s: ", user.c_str(), url.c_str());
    std::fflush(stderr);
    std::string password;
    {
        // The scope ends before the newline is printed, so echo is back on by then.
        EchoOff quiet;
        std::getline(std::cin, password);
    }
    // The user's Enter was not echoed, so the newline is written here.
    std::fputc('\n', stderr);
    // An empty line, or end of input, counts as no password.
    if (password.empty())
        throw carddav::SyncError(carddav::SyncError::Kind::Authentication, "no password given");
    return password;
}

carddav::SyncRequest::Prefer preferOption(const CommandArguments &args)
{
    const std::optional<std::string> given = args.option("prefer");
    if (!given)
        return carddav::SyncRequest::Prefer::Ask;
    if (*given == "local")
        return carddav::SyncRequest::Prefer::Local;
    if (*given == "server")
        return carddav::SyncRequest::Prefer::Server;
    throw UsageError { "--prefer is local or server, not '" + *given + "'" };
}

carddav::SyncRequest request(const CommandArguments &args)
{
    carddav::SyncRequest request;
    // An absent option becomes an empty string, so an empty value given on the command line is
    // taken the same as none.
    request.url = args.option("url").value_or("");
    request.user = args.option("user").value_or("");
    request.passwordCommand = args.option("password-command").value_or("");
    request.addressBook = args.option("addressbook").value_or("");
    request.caFile = args.option("ca-file").value_or("");
    request.prefer = preferOption(args);
    request.forceDelete = args.flag("force-delete");
    request.askPassword = askPassword;
    // An unreadable certificate file is reported as a usage error before the engine is called.
    if (!request.caFile.empty() && ::access(request.caFile.c_str(), R_OK) != 0)
        throw UsageError { "cannot read the certificate file '" + request.caFile + "'" };
    if (::isatty(STDERR_FILENO) == 1)
        request.progress = [](const std::string &what) {
            // \r and ESC [K rewrite one line in place with each progress message.
            std::fprintf(stderr, "\r%s\033[K", what.c_str());
            return true;
        };
    return request;
}

std::string plural(std::size_t count, const char *one, const char *many)
{
    // For example, 1 gives "1 conflict" and 0 gives "0 conflicts".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void report(const carddav::SyncSummary &summary)
{
    std::printf("%d received, %d sent, %d deleted here, %d deleted on the server, %s, %s\n",
        summary.received, summary.sent, summary.deletedHere, summary.deletedOnServer,
        plural(summary.conflicts.size(), "conflict", "conflicts").c_str(),
        plural(summary.notStored.size(), "card not stored", "cards not stored").c_str());
    for (const carddav::ConflictLine &c : summary.conflicts)
        std::printf("conflict: %s: %s: here '%s', on the server '%s'\n", c.record.c_str(),
            c.field.c_str(), c.local.c_str(), c.server.c_str());
    for (const carddav::NotStoredLine &n : summary.notStored)
        std::printf("not stored: %s: %s\n", n.card.c_str(), n.reason.c_str());
}

} // namespace

int syncCommand(const CommandArguments &args, const store::DataFile &file)
{
    if (!args.positional().empty())
        throw UsageError { "unexpected argument '" + args.positional()[0] + "'" };
    if (args.flag("forget")) {
        // --forget cannot be combined with any other option, so the account is dropped only when
        // nothing else was asked.
        if (args.option("url") || args.option("user") || args.option("password-command")
            || args.option("addressbook") || args.option("prefer") || args.option("ca-file")
            || args.flag("force-delete"))
            throw UsageError { "--forget takes no other option" };
        carddav::forgetAccount(file);
        std::puts("the account and the sync state are gone; every record stays");
        return 0;
    }
    const carddav::SyncRequest asked = request(args);
    // What the user reads is the command's own lines; Qt's notes to developers (a reply read
    // after its abort, say) are not for them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "kalvo: %s\n", message.toLocal8Bit().constData());
    });
    // Qt Network's requests wait in an event loop, which needs the application object.
    int argc = 1;
    char name[] = "kalvo";
    char *argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    // The progress callback is set only when stderr is a terminal, so its presence tells whether a
    // line needs clearing.
    const bool terminal = static_cast<bool>(asked.progress);
    try {
        const carddav::SyncSummary summary = carddav::synchronize(file, asked);
        if (terminal)
            std::fputs("\r\033[K", stderr);
        report(summary);
        // Open conflicts give status 1, as the command's summary states.
        return summary.conflicts.empty() ? 0 : 1;
    } catch (...) {
        // The progress line is cleared before rethrowing, so the error message printed by
        // runCommandLine starts on a clean line.
        if (terminal)
            std::fputs("\r\033[K", stderr);
        throw;
    }
}

} // namespace app
