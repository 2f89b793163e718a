#pragma once

#include "platform/ShellOpener.h"

#include <QList>
#include <QUrl>

// Records the addresses handed to the desktop instead of opening them.
class RecordingShell : public platform::ShellOpener
{
public:
    // Installs the recorder as the opener for its lifetime.
    class Installer
    {
    public:
        explicit Installer(RecordingShell &shell);
        ~Installer();
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;
    };

    void open(const QUrl &url) override;

    const QList<QUrl> &opened() const { return m_opened; }
    void clear() { m_opened.clear(); }

private:
    QList<QUrl> m_opened;
};
