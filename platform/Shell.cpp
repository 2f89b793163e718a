#include "platform/Shell.h"

#include <QByteArray>
#include <QDesktopServices>

#include <optional>

namespace platform {

namespace {

// Never a shell, never waiting: the desktop starts the program on its own, and whether it
// managed to is not ours to report.
class DesktopOpener final : public ShellOpener
{
public:
    void open(const QUrl &url) override { QDesktopServices::openUrl(url); }
};

ShellOpener *g_opener = nullptr;

void handOver(const QUrl &url)
{
    if (g_opener) {
        g_opener->open(url);
        return;
    }
    DesktopOpener desktop;
    desktop.open(url);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Length of the RFC 3986 scheme that text starts with (without the ":"), or 0.
qsizetype schemeLength(const QString &text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front())) {
        return 0;
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u':') {
            return i;
        }
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') {
            return 0;
        }
    }
    return 0;
}

// "host:8080", "host:8080/x": what follows the colon is a port, so there is no scheme.
bool startsWithPort(QStringView rest)
{
    qsizetype i = 0;
    while (i < rest.size() && isAsciiDigit(rest.at(i))) {
        ++i;
    }
    return i > 0
        && (i == rest.size() || rest.at(i) == u'/' || rest.at(i) == u'?' || rest.at(i) == u'#');
}

std::optional<QUrl> webUrl(const QString &stored)
{
    const QString text = stored.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url;
    const qsizetype scheme = schemeLength(text);
    const QStringView rest = QStringView(text).mid(scheme + 1);
    if (scheme > 0 && rest.startsWith(u"//")) {
        url = QUrl(text);
    } else if (scheme == 0 || startsWithPort(rest)) {
        url = QUrl(QStringLiteral("http://") + text);
    } else {
        return std::nullopt;
    }
    // A local path (/etc/passwd, ../x, a UNC path) has no valid host name after "http://".
    const QString urlScheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (urlScheme != QLatin1String("http") && urlScheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace

void openEmail(const QString &storedAddress)
{
    const QByteArray address = QUrl::toPercentEncoding(storedAddress.trimmed(), "@");
    handOver(QUrl::fromEncoded(QByteArrayLiteral("mailto:") + address, QUrl::StrictMode));
}

void openWebsite(const QString &stored)
{
    if (const std::optional<QUrl> url = webUrl(stored)) {
        handOver(*url);
    }
}

void openLink(const QString &address)
{
    openWebsite(address);
}

QString makerWebAddress()
{
    return QStringLiteral("http://www.mvkalvo.de");
}

void setShellOpener(ShellOpener *opener)
{
    g_opener = opener;
}

} // namespace platform
