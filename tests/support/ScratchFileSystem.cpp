/*
 * Mounts a size-limited tmpfs at a given folder after moving the process into its own mount
 * namespace, and unmounts it when the object dies; each failing system call yields null or false
 * with its strerror text in whyNot.
 */
#include "ScratchFileSystem.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace {

// Must run right after the failing call, before anything else can overwrite errno.
QString systemReason(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Once per process: later mounts then stay invisible to the rest of the machine.
bool enterPrivateNamespace(QString *whyNot)
{
    static bool entered = false;
    if (entered) {
        return true;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        *whyNot = systemReason("unshare(CLONE_NEWNS)");
        return false;
    }
    // Without making every mount below / private, a new mount could still propagate to the
    // namespace it was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *whyNot = systemReason("mount --make-rprivate /");
        return false;
    }
    entered = true;
    return true;
}

} // namespace

std::unique_ptr<ScratchFileSystem> ScratchFileSystem::mount(
    const QString &where, const QString &options, QString *whyNot)
{
    if (!enterPrivateNamespace(whyNot)) {
        return nullptr;
    }
    if (!QDir().mkpath(where)) {
        *whyNot = QStringLiteral("cannot create %1").arg(where);
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(where);
    const QByteArray data = options.toLocal8Bit();
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, data.constData()) != 0) {
        *whyNot = systemReason("mount -t tmpfs");
        return nullptr;
    }
    return std::unique_ptr<ScratchFileSystem>(new ScratchFileSystem(where));
}

// MNT_DETACH unmounts lazily, so it succeeds even while files on the disk are still open.
ScratchFileSystem::~ScratchFileSystem()
{
    ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool ScratchFileSystem::remountReadOnly(QString *whyNot)
{
    const QByteArray path = QFile::encodeName(m_path);
    // A remount replaces the mount flags, so nosuid and nodev are given again to keep them.
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
            nullptr)
        != 0) {
        *whyNot = systemReason("mount -o remount,ro");
        return false;
    }
    return true;
}
