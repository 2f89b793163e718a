/*
 * Derives the program's title from its file name and supplies its font and error-box text. It
 * queues the end of the event loop when asked, and it reports exceptions that guarded() caught.
 * The terminate request is a plain process-wide flag that is set, read and cleared here.
 */
#include "platform/Application.h"

#include "platform/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QStringList>
#include <QtGlobal>

namespace platform {

namespace {

bool g_terminateRequested = false;

} // namespace

QString titleFromProgramPath(const QString &path)
{
    // Separators become "/" first. With no "/", lastIndexOf gives -1 and remove(0, 0) keeps the
    // whole name.
    QString name = QDir::fromNativeSeparators(path);
    name.remove(0, name.lastIndexOf(u'/') + 1);
    // The name is cut at the first dot, not the last, so "kalvo.tar.gz" gives "Kalvo".
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) {
        name.truncate(dot);
    }
    // A path ending in "/" or a name like ".profile" leaves nothing, and the empty title is
    // returned.
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle()
{
    // Without an application object there are no arguments to read, so the title is empty.
    if (!QCoreApplication::instance()) {
        return QString();
    }
    const QStringList arguments = QCoreApplication::arguments();
    // The name the program was started under comes first. The executable's path is used only when
    // that name is empty.
    QString path = arguments.isEmpty() ? QString() : arguments.first();
    if (path.isEmpty()) {
        path = QCoreApplication::applicationFilePath();
    }
    return titleFromProgramPath(path);
}

void requestTerminate()
{
    // The flag is set even without an application object, so terminateRequested() reports the
    // request either way.
    g_terminateRequested = true;
    // Queued, not called: quit() outside a running loop is lost, and inside a handler it would
    // cut off the events queued before the request.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

bool terminateRequested()
{
    return g_terminateRequested;
}

void resetTerminateRequest()
{
    g_terminateRequested = false;
}

void showError(const std::exception &e)
{
    errorBox(QString::fromUtf8(e.what()));
}

QString errorBoxText(const QString &message)
{
    // Comparing the last UTF-16 unit is enough: a surrogate is above '.' as its code point is.
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        // For example, "Datei fehlt" becomes "Datei fehlt.".
        return message + u'.';
    }
    return message;
}

QFont applicationFont()
{
    return QFont(QStringLiteral("Liberation Sans"), 8);
}

namespace detail {

void reportError(const std::exception &e) noexcept
{
    // Anything thrown while showing the box is only logged, because an exception escaping a
    // noexcept function ends the program.
    try {
        showError(e);
    } catch (...) {
        qCritical("Error box could not be shown for: %s", e.what());
    }
}

void reportUnexpectedError(const std::exception &e) noexcept
{
    // The error is logged before the box is shown, so the log keeps it even if the box cannot be
    // shown.
    qCritical("Unexpected exception in an event handler: %s", e.what());
    reportError(e);
}

void reportUnknownError() noexcept
{
    qCritical("Unknown exception in an event handler");
    try {
        // There is no message to show here, so the box gets a fixed text.
        errorBox(QStringLiteral("Unbekannter Fehler"));
    } catch (...) {
        qCritical("Error box could not be shown");
    }
}

} // namespace detail

} // namespace platform
