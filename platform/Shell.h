#pragma once

#include "platform/ShellOpener.h"

#include <QString>

namespace platform {

// Writes a mail to the stored address. The whole address is percent-encoded into the mailto
// URL (only "@" stays), so a stored text names exactly one recipient and cannot add headers
// such as "?subject=", "&cc=" or "&attach=". An empty address opens "mailto:" alone.
void openEmail(const QString &storedAddress);

// Opens a stored website, but only a web address; anything else is ignored without a word:
//  - "scheme://..." (RFC 3986 scheme: a letter, then letters, digits, "+", "-", ".") opens
//    only for http and https, in any case;
//  - "name:digits" followed by nothing, "/", "?" or "#" is a host with a port, not a scheme;
//  - any other "scheme:..." (mailto:, javascript:, file:, C:\...) is refused;
//  - text without a scheme opens as "http://" + text, as a browser does with a bare host, if
//    that makes an address with a valid host name, which no local path does.
// Spaces around the text are ignored.
void openWebsite(const QString &stored);

// Opens a web address from a link label, by the same rule as openWebsite().
void openLink(const QString &address);

// The maker's web address, as the link label shows it.
QString makerWebAddress();

// nullptr restores the desktop's opener. The opener is not owned.
void setShellOpener(ShellOpener *opener);

} // namespace platform
