#include "platform/TextFile.h"

#include "platform/Errors.h"

#include "base/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// A million exported lines of a hundred bytes then take about a hundred writes.
constexpr qsizetype bufferSize = qsizetype { 1 } << 20;

// The largest piece handed to QIODevice::write at once.
constexpr std::size_t maxChunk = std::size_t { 1 } << 30;

// The causes a user can do something about have a word of their own.
std::optional<QString> knownCause(int error)
{
    if (const std::optional<std::string> cause = base::knownCause(error))
        return QString::fromStdString(*cause);
    return std::nullopt;
}

QString ioFailure(const QString &reason)
{
    if (reason.isEmpty()) {
        return QStringLiteral("E/A-Fehler");
    }
    return QStringLiteral("E/A-Fehler (%1)").arg(reason);
}

QString systemFailure(int error)
{
    return knownCause(error).value_or(ioFailure(QString::fromStdString(base::systemReason(error))));
}

} // namespace

TextFile::TextFile(const QString &path) : m_path(path), m_file(path) { }

TextFile::~TextFile()
{
    if (m_state == State::Open) {
        discard();
    }
}

void TextFile::open()
{
    if (m_state != State::Closed) {
        throw std::logic_error("TextFile::open: already opened");
    }
    // The temporary file would be renamed over a folder, a device or a pipe (as root even over
    // /dev/null), so only a regular file or a new one is written.
    const QFileInfo target(m_path);
    if (target.exists() && !target.isFile()) {
        fail(QStringLiteral("Zugriff verweigert"));
    }
    errno = 0;
    // Unbuffered: m_buffer does the buffering, and every write below reaches the file.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(causeOfOpenFailure(errno));
    }
    m_buffer.reserve(bufferSize);
    m_state = State::Open;
}

void TextFile::writeLine(const QByteArray &line)
{
    write(line.constData(), static_cast<std::size_t>(line.size()));
    write("\r\n", 2);
}

void TextFile::write(const char *data, std::size_t size)
{
    requireOpen();
    const auto room = static_cast<std::size_t>(bufferSize - m_buffer.size());
    if (size < room) {
        m_buffer.append(data, static_cast<qsizetype>(size));
        return;
    }
    flushBuffer();
    if (size >= static_cast<std::size_t>(bufferSize)) {
        writeThrough(data, size);
    } else {
        m_buffer.append(data, static_cast<qsizetype>(size));
    }
}

void TextFile::commit()
{
    requireOpen();
    flushBuffer();
    syncToDisk();
    errno = 0;
    if (!m_file.commit()) {
        fail(causeOfWriteFailure(errno));
    }
    m_state = State::Committed;
    syncFolder();
}

void TextFile::requireOpen() const
{
    switch (m_state) {
    case State::Open:
        return;
    case State::Failed:
        throw IoError(m_failure.toStdString());
    case State::Closed:
        throw std::logic_error("TextFile: written before open()");
    case State::Committed:
        throw std::logic_error("TextFile: written after commit()");
    }
}

void TextFile::flushBuffer()
{
    if (!m_buffer.isEmpty()) {
        writeThrough(m_buffer.constData(), static_cast<std::size_t>(m_buffer.size()));
        m_buffer.clear();
    }
}

void TextFile::writeThrough(const char *data, std::size_t size)
{
    while (size > 0) {
        errno = 0;
        // A short write (the disk filling up) reports nothing; the next write reports the cause.
        const qint64 written = m_file.write(data, static_cast<qint64>(std::min(size, maxChunk)));
        if (written <= 0) {
            fail(causeOfWriteFailure(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        m_written += written;
    }
    startWriteBack();
}

// The disk starts on what is written while the rest is still being made, so that the flush in
// commit() waits for the last few megabytes instead of the whole file.
void TextFile::startWriteBack()
{
#if defined(Q_OS_LINUX)
    constexpr qint64 step = qint64 { 1 } << 20;
    if (m_written - m_handedToDisk < step)
        return;
    const int fd = m_file.handle();
    // Only a request: whatever fails here, the flush in commit() fails too and tells why.
    if (fd >= 0)
        ::sync_file_range(fd, m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
    m_handedToDisk = m_written;
#endif
}

// QSaveFile syncs as well but ignores the result. File systems that allocate late (network
// shares, delayed allocation) report a full disk only here, and it must not pass unnoticed.
void TextFile::syncToDisk()
{
#if defined(Q_OS_UNIX)
    const int fd = m_file.handle();
    if (fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        const int error = errno;
        fail(systemFailure(error));
    }
#endif
}

// The rename that put the file in place is an entry of its folder, which reaches the disk only
// when the folder is synced; until then a power loss can bring the old file back.
void TextFile::syncFolder()
{
#if defined(Q_OS_UNIX)
    // QSaveFile writes through a link to the file it names, so the folder is the real file's.
    const QFileInfo written(m_path);
    const QString folder = QFileInfo(written.canonicalFilePath()).absolutePath();
    if (const int error = base::syncFolder(QFile::encodeName(folder).toStdString()); error != 0)
        fail(systemFailure(error));
#endif
}

void TextFile::fail(const QString &cause)
{
    m_failure = QStringLiteral("Die Datei '%1' kann nicht geschrieben werden: %2")
                    .arg(QDir::toNativeSeparators(m_path), cause);
    discard();
    m_state = State::Failed;
    throw IoError(m_failure.toStdString());
}

// QSaveFile reports most open failures as a bare OpenError, so the file system is asked why.
QString TextFile::causeOfOpenFailure(int error) const
{
    const QFileInfo target(m_path);
    const QFileInfo directory(target.absolutePath());
    if (!directory.isDir()) {
        return QStringLiteral("Pfad nicht gefunden");
    }
    // The folder is there, so a file that cannot be created is refused (/proc says ENOENT).
    if (error == ENOENT) {
        return QStringLiteral("Zugriff verweigert");
    }
    if (const std::optional<QString> cause = knownCause(error)) {
        return *cause;
    }
    if (m_file.error() == QFileDevice::PermissionsError || !directory.isWritable()
        || (target.exists() && !target.isWritable())) {
        return QStringLiteral("Zugriff verweigert");
    }
    return ioFailure(m_file.errorString());
}

QString TextFile::causeOfWriteFailure(int error) const
{
    switch (m_file.error()) {
    case QFileDevice::ResourceError: // what Qt makes of ENOSPC
        return QStringLiteral("Festplatte voll");
    case QFileDevice::PermissionsError:
        return QStringLiteral("Zugriff verweigert");
    default:
        break;
    }
    return knownCause(error).value_or(ioFailure(m_file.errorString()));
}

// Removes the temporary file now rather than when the writer goes away.
void TextFile::discard()
{
    if (m_file.isOpen()) {
        m_file.cancelWriting();
        m_file.commit();
    }
    m_buffer.clear();
}

} // namespace platform
