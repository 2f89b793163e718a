/*
 * Installer points the platform's shell opener at the recorder and resets it to null on
 * destruction; open() only records.
 */
#include "tests/support/RecordingShell.h"

#include "platform/Shell.h"

RecordingShell::Installer::Installer(RecordingShell &shell)
{
    platform::setShellOpener(&shell);
}

RecordingShell::Installer::~Installer()
{
    platform::setShellOpener(nullptr);
}

void RecordingShell::open(const QUrl &url)
{
    m_opened.append(url);
}
