#pragma once

#include <QString>

#include <memory>

// A small tmpfs mounted in a mount namespace of this test process alone, so that a test can
// fill a disk or make it read-only without touching the machine. Needs root; where it cannot
// be had, mount() says why and the test skips.
class ScratchFileSystem
{
public:
    // options as for mount -o, e.g. "size=256k".
    static std::unique_ptr<ScratchFileSystem> mount(
        const QString &where, const QString &options, QString *whyNot);
    ~ScratchFileSystem();

    ScratchFileSystem(const ScratchFileSystem &) = delete;
    ScratchFileSystem &operator=(const ScratchFileSystem &) = delete;

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + u'/' + name; }
    bool remountReadOnly(QString *whyNot);

private:
    explicit ScratchFileSystem(const QString &path) : m_path(path) { }

    QString m_path;
};
