/*
 * Tests the functions that open web and mail addresses through RecordingShell, which records the
 * URLs instead of handing them to the desktop, installed for the scope of each helper or test. The
 * helpers turn one stored text into what was opened, so the tables pair inputs with expected
 * results. openWebsite is expected to open only http and https addresses, lowering the case of
 * scheme and host and adding http to a bare host, and openEmail to turn the whole text into a
 * single mailto recipient with every special character percent-encoded.
 */
#include "platform/Shell.h"

#include "QtPrinters.h"
#include "tests/support/RecordingShell.h"

#include <gtest/gtest.h>

namespace {

// What openWebsite hands to the desktop for a stored text; "" when it opens nothing.
QString websiteOpened(const QString &stored)
{
    RecordingShell shell;
    RecordingShell::Installer installed(shell);
    platform::openWebsite(stored);
    // At most one URL may be opened; an empty string stands for nothing opened, since no real URL
    // converts to it.
    EXPECT_LE(shell.opened().size(), 1);
    return shell.opened().isEmpty() ? QString() : shell.opened().constFirst().toString();
}

QUrl emailOpened(const QString &stored)
{
    RecordingShell shell;
    RecordingShell::Installer installed(shell);
    platform::openEmail(stored);
    // Exactly one URL even for an empty text; if the expectation fails, value(0) gives an empty
    // QUrl instead of reading past the list.
    EXPECT_EQ(shell.opened().size(), 1);
    return shell.opened().value(0);
}

} // namespace

TEST(OpenWebsite, OpensWebAddressesOnly)
{
    // Leading and trailing spaces are trimmed. A bare host, with a port, as an IPv4 address or as
    // a bracketed IPv6 literal gains http. Absolute, relative, home and network paths, drive
    // letters, any scheme other than http and https, a bad or empty port, and http without a host
    // open nothing.
    const struct
    {
        QString stored;
        QString opened;
    } cases[] = {
        { "http://www.example.de", "http://www.example.de" },
        { "https://www.example.de/pfad?a=1#teil", "https://www.example.de/pfad?a=1#teil" },
        { "HTTP://WWW.EXAMPLE.DE", "http://www.example.de" },
        { "hTtPs://example.de", "https://example.de" },
        { "  http://example.de  ", "http://example.de" },
        // No scheme: a bare host, opened as the shell would.
        { "www.example.de", "http://www.example.de" },
        { "example.de/pfad", "http://example.de/pfad" },
        { "host:8080/x", "http://host:8080/x" },
        { "localhost:8080", "http://localhost:8080" },
        { "www.example.de:81?x=1", "http://www.example.de:81?x=1" },
        { "192.168.0.1", "http://192.168.0.1" },
        { "[::1]:8080/x", "http://[::1]:8080/x" },
        // Anything else opens nothing.
        { "", "" },
        { "   ", "" },
        { "/etc/passwd", "" },
        { "C:\\Windows\\system32\\calc.exe", "" },
        { "c:/x", "" },
        { "\\\\server\\share", "" },
        { "~/datei", "" },
        { "../datei", "" },
        { "//example.de", "" },
        { "file:///etc/passwd", "" },
        { "file:/etc/passwd", "" },
        { "FILE://localhost/etc/passwd", "" },
        { "javascript:alert(1)", "" },
        { "JavaScript://%0Aalert(1)", "" },
        { "mailto:a@b.de", "" },
        { "ftp://example.de", "" },
        { "smb://server/share", "" },
        { "data:text/html,<b>x</b>", "" },
        { "host:80a", "" },
        { "host:", "" },
        { "http:example.de", "" },
        { "http://", "" },
        { "https:///pfad", "" },
    };
    for (const auto &c : cases) {
        // The stored text is streamed into the failure message to name the case.
        EXPECT_EQ(websiteOpened(c.stored), c.opened) << c.stored.toStdString();
    }
}

TEST(OpenLink, OpensTheMakerAddressAndNothingButWebAddresses)
{
    RecordingShell shell;
    RecordingShell::Installer installed(shell);
    // Of the three links only the two web addresses open, in call order; the file URL is dropped.
    platform::openLink(platform::makerWebAddress());
    platform::openLink("file:///etc/passwd");
    platform::openLink("https://example.de/x");
    ASSERT_EQ(shell.opened().size(), 2);
    EXPECT_EQ(shell.opened().at(0), QUrl("http://www.mvkalvo.de"));
    EXPECT_EQ(shell.opened().at(1), QUrl("https://example.de/x"));
}

TEST(OpenEmail, TheStoredTextIsOneRecipientAndNothingElse)
{
    const struct
    {
        QString stored;
        QByteArray url;
    } cases[] = {
        { "a@b.de", "mailto:a@b.de" },
        { "  vorname.name-x_y~z@b.de  ", "mailto:vorname.name-x_y~z@b.de" },
        { "", "mailto:" },
        { "a@b.de?attach=/etc/passwd", "mailto:a@b.de%3Fattach%3D%2Fetc%2Fpasswd" },
        { "a@b.de?subject=x&cc=c@d.de", "mailto:a@b.de%3Fsubject%3Dx%26cc%3Dc@d.de" },
        { "a@b.de&cc=c@d.de", "mailto:a@b.de%26cc%3Dc@d.de" },
        { "a@b.de,c@d.de", "mailto:a@b.de%2Cc@d.de" },
        { "a@b.de#x", "mailto:a@b.de%23x" },
        { "a@b.de%3Fcc=c@d.de", "mailto:a@b.de%253Fcc%3Dc@d.de" }, // a stored "%" is encoded too
        { "a b@c.de", "mailto:a%20b@c.de" },
        { "a+b@c.de", "mailto:a%2Bb@c.de" },
        { QString::fromUtf8("jürgen@b.de"), "mailto:j%C3%BCrgen@b.de" },
    };
    for (const auto &c : cases) {
        // Labels any failure in this iteration with the stored text.
        SCOPED_TRACE(c.stored.toStdString());
        const QUrl url = emailOpened(c.stored);
        EXPECT_EQ(url.toEncoded(), c.url);
        EXPECT_EQ(url.scheme(), "mailto");
        // Whatever the text, no query or fragment may remain in the URL.
        EXPECT_FALSE(url.hasQuery());
        EXPECT_FALSE(url.hasFragment());
    }
}
