#pragma once

#include "base/Errors.h"

#include <string>
#include <utility>

namespace carddav {

// Why a sync stopped. The message is one line for the user and never holds a password.
class SyncError : public base::Error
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

    // Which of its kind's messages it is, where a caller words some of them for itself (the
    // window, which has no options to name); Other for every message the caller shows as it is.
    enum class Cause {
        Other,
        ServerHoldsNone, // Wipe: the server lists none of the synced cards; subject: their count
        AllDeletedHere, // Wipe: every synced record was deleted here; subject: their count
        NotAnHttpAddress, // Usage: the server's address is not http or https; subject: it
    };

    SyncError(
        Kind kind, const std::string &message, Cause cause = Cause::Other, std::string subject = {})
        : base::Error(message), m_kind(kind), m_cause(cause), m_subject(std::move(subject))
    { }
    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    // What the message is about, as the cause says; empty for Other.
    const std::string &subject() const { return m_subject; }

private:
    Kind m_kind;
    Cause m_cause;
    std::string m_subject;
};

} // namespace carddav
