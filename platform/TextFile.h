#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <cstddef>

namespace platform {

// Writes a text file for the export. The data goes to a temporary file beside the target,
// which replaces the target only in commit(), once everything is written and on disk. Every
// failure throws IoError ("Die Datei '...' kann nicht geschrieben werden: <Ursache>") and
// discards the temporary file, so a failed export leaves an existing file as it was; so does
// destroying the writer without commit(). commit() also syncs the folder, so that the replaced
// file stays replaced after a power loss. After a failure every further call throws the same
// error again.
class TextFile
{
public:
    explicit TextFile(const QString &path);
    ~TextFile();

    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    void open();
    // Appends line and CR LF.
    void writeLine(const QByteArray &line);
    void write(const char *data, std::size_t size);
    void commit();

    QString path() const { return m_path; }

private:
    enum class State { Closed, Open, Committed, Failed };

    void requireOpen() const;
    void flushBuffer();
    void writeThrough(const char *data, std::size_t size);
    void startWriteBack();
    void syncToDisk();
    void syncFolder();
    [[noreturn]] void fail(const QString &cause);
    QString causeOfOpenFailure(int error) const;
    QString causeOfWriteFailure(int error) const;
    void discard();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_buffer;
    // Bytes written to the file so far, and how many of them the disk has been asked to take.
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    State m_state = State::Closed;
    QString m_failure;
};

} // namespace platform
