#pragma once

#include <QUrl>

namespace platform {

// Hands an address to the desktop (browser, mail program). Replaced in tests.
class ShellOpener
{
public:
    virtual ~ShellOpener();

    virtual void open(const QUrl &url) = 0;
};

} // namespace platform
