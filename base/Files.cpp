/*
 * Turns errno values into text for users and makes a folder's entries durable; the functions share
 * no state.
 */
#include "base/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace base {

std::optional<std::string> knownCause(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "Festplatte voll";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Zugriff verweigert";
    case ENOENT:
    case ENOTDIR:
        return "Pfad nicht gefunden";
    default:
        return std::nullopt;
    }
}

std::string systemReason(int error)
{
    return std::generic_category().message(error);
}

int syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // EINVAL and ENOTSUP from fsync leave error at 0.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    // A close failure is kept only when fsync gave none and it is not EINTR.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

} // namespace base
