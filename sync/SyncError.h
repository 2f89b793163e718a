#pragma once

#include <stdexcept>
#include <string>

namespace carddav {

// Why a sync stopped. The message is one line for the user and never holds a password.
class SyncError : public std::runtime_error
{
public:
    enum class Kind {
        Usage, // the account or the options do not fit
        Connection, // no server, a timeout, a redirect that was refused
        Tls, // a certificate that does not check out (the message names its SHA-256)
        Authentication, // no password, or one the server refused
        Server, // an HTTP error or an answer that is not what CardDAV says
        TokenRefused, // the server cannot answer sync-collection for this token: list instead
        Wipe, // one side looks wiped; nothing was deleted (--force-delete goes on)
        Stopped, // the user stopped it; what was committed stays
    };

    SyncError(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) { }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace carddav
