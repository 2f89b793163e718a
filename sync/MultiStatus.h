#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <functional>
#include <optional>

namespace carddav {

// One DAV:response of a multistatus, with the properties of its 2xx propstats.
struct DavResponse
{
    QString href; // as written, not yet resolved
    int status = 0; // the response's own DAV:status; 0 when it has propstats instead
    int failedStatus = 0; // the first propstat status that is neither 2xx nor 404
    QByteArray etag; // empty: none given
    bool isCollection = false;
    bool isAddressBook = false;
    QString displayName;
    QString principal; // current-user-principal's href
    QString addressBookHome; // addressbook-home-set's first href
    std::optional<QString> syncToken; // the DAV:sync-token property
    std::optional<QByteArray> card; // address-data, UTF-8
    bool cardTooLarge = false; // address-data over the limit: card left empty
    bool cardMissing = false; // address-data answered 404
};

// Reads a WebDAV multistatus as its bytes arrive and hands over each response once it has been
// read whole, so that the answer is never held as a whole: at most the response being read
// (its card limited to kMaxCardBytes) and what the parser has not consumed yet. Elements are
// told apart by namespace URI, never by prefix. A card too large for the parser to hold is
// handed over as too large, its bytes passed over unread, and the answer goes on.
class MultiStatus
{
public:
    static constexpr qsizetype kMaxCardBytes = 16 * 1024 * 1024;
    // The parser keeps an element's text until the element ends: beyond this much pending, a
    // card's text is passed over to its end, and any other answer is refused rather than held.
    static constexpr qsizetype kMaxPendingBytes = 2 * kMaxCardBytes;
    // Any other text we keep (href, ETag, display name, token) is short in every real answer.
    static constexpr qsizetype kMaxTextChars = 64 * 1024;

    explicit MultiStatus(std::function<void(DavResponse &&)> onResponse);

    // Feeds the next bytes; hands over every response they complete. Returns false once the
    // answer is known to be bad (then error() says why); the rest is ignored.
    bool addData(const QByteArray &bytes);
    // The answer has ended: false unless it was a whole, valid multistatus.
    bool finish();

    QString error() const { return m_error; }
    // The multistatus's own DAV:sync-token (sync-collection), if it had one.
    const std::optional<QString> &syncToken() const { return m_syncToken; }

    // The status code of an HTTP status line ("HTTP/1.1 404 Not Found" -> 404); 0 when none.
    static int statusCode(QStringView line);
    // Whether a DAV:error body (a 403/409 answer) names the precondition given (a DAV: element).
    static bool errorNames(const QByteArray &body, QStringView precondition);

private:
    enum class Text {
        None,
        Href,
        Status,
        PropStatStatus,
        ETag,
        DisplayName,
        Principal,
        Home,
        SyncToken,
        TopSyncToken,
        Card
    };

    void feed(QByteArrayView bytes);
    void read(QByteArrayView bytes);
    void tooLarge();
    void push(QByteArrayView bytes);
    qsizetype skip(QByteArrayView bytes);
    bool inCardText() const { return m_text == Text::Card && m_depth == m_textDepth; }
    void readTokens();
    void startElement();
    void startProperty(QStringView name, QStringView ns);
    void endElement();
    void endPropStat();
    void appendText();
    void fail(const QString &why);

    QXmlStreamReader m_reader;
    std::function<void(DavResponse &&)> m_onResponse;
    qsizetype m_pending = 0; // bytes fed since the parser last gave a token
    QByteArray m_tail; // the last bytes fed to the parser
    // A card's text being passed over: where the parser is in it, to resume at its end.
    bool m_skipping = false;
    bool m_inEntity = false; // after an '&', before its ';'
    bool m_inCData = false; // inside <![CDATA[ ... ]]>
    QByteArray m_held; // the last two bytes passed over in a CDATA section: "]]>" may begin there
    QByteArray m_cdataHeld; // a card's CDATA section, until its end has come
    int m_depth = 0;
    bool m_done = false;
    QString m_error;

    // Where we are: the depths at which the current response, propstat and prop began.
    int m_responseDepth = 0;
    int m_propStatDepth = 0;
    int m_propDepth = 0;
    int m_textDepth = 0;
    QString m_property; // the property being read, with its namespace
    QString m_propertyNs;
    Text m_text = Text::None;
    QString m_buffer;
    DavResponse m_response;
    DavResponse m_propStat; // the properties of the propstat being read, until its status
    int m_propStatStatus = 0;
    bool m_propStatHasCard = false;
    std::optional<QString> m_syncToken;
};

} // namespace carddav
