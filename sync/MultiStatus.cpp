/*
 * Parses a WebDAV multistatus body as it streams in and hands each finished response element to
 * the callback. addData cuts the bytes into slices for feed, which holds a card's CDATA section
 * until it closes. read pushes the bytes into a QXmlStreamReader and pulls tokens, and the element
 * handlers follow the nesting by depth, filling the current response and propstat, which
 * endPropStat folds together. A card text over its limit is dropped and marked, and skip then
 * passes its bytes over until the text ends. The first error is kept, making addData and finish
 * return false; finish must come after the last bytes.
 */
#include "sync/MultiStatus.h"

#include <algorithm>
#include <utility>

namespace carddav {

namespace {

// These are compared with namespace URIs after namespace processing, so any prefix the server uses
// matches.
const QString kDav = QStringLiteral("DAV:");
const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
// The parser is fed this much at a time, so that a card too large is found early.
constexpr qsizetype kSliceBytes = 64 * 1024;
// Enough of what was fed to tell whether it ends inside a CDATA marker or an entity.
constexpr qsizetype kTailBytes = 16;

// Matches the namespace URI and the local name; the prefix plays no part.
bool is(const QXmlStreamReader &reader, const QString &ns, QLatin1StringView name)
{
    return reader.namespaceUri() == ns && reader.name() == name;
}

} // namespace

MultiStatus::MultiStatus(std::function<void(DavResponse &&)> onResponse)
    : m_onResponse(std::move(onResponse))
{
    // Needed for namespaceUri to be filled in at all.
    m_reader.setNamespaceProcessing(true);
}

// Once an error is recorded, later bytes are ignored. While a card is being skipped, skip takes
// what it can; the rest goes through feed in slices, so 150 KiB go as 64, 64 and 22 KiB.
bool MultiStatus::addData(const QByteArray &bytes)
{
    if (!m_error.isEmpty())
        return false;
    const QByteArrayView all(bytes);
    for (qsizetype at = 0; at < all.size() && m_error.isEmpty();) {
        if (m_skipping) {
            at += skip(all.sliced(at));
            continue;
        }
        const qsizetype piece = std::min(kSliceBytes, all.size() - at);
        feed(all.sliced(at, piece));
        at += piece;
    }
    return m_error.isEmpty();
}

// Hands bytes to the parser; past the pending limit inside a card's text, the card is too large
// and what follows of its text is passed over. The parser reads a CDATA section anew from its
// start whenever bytes are added, so a card's section is held here until its end has come.
void MultiStatus::feed(QByteArrayView bytes)
{
    if (inCardText() && m_inCData) {
        // The search starts two bytes back so that a ]]> split across pieces is found, e.g. a held
        // section ending in ]] and new bytes starting with >.
        const qsizetype from = std::max<qsizetype>(0, m_cdataHeld.size() - 2);
        m_cdataHeld.append(bytes);
        if (m_cdataHeld.indexOf("]]>", from) >= 0) {
            // The whole section goes to the parser at once, so the parser reads it only once.
            read(std::exchange(m_cdataHeld, QByteArray()));
        } else if (m_cdataHeld.size() > kMaxCardBytes) {
            // The last two bytes stay for skip, in case ]]> began among them.
            m_held = m_cdataHeld.right(2);
            m_cdataHeld = QByteArray();
            tooLarge();
        }
        return;
    }
    read(bytes);
}

// Keeps the flag for endPropStat, drops the bytes, and makes addData route what follows to skip.
void MultiStatus::tooLarge()
{
    m_propStat.cardTooLarge = true;
    m_propStat.card = QByteArray();
    m_skipping = true;
}

void MultiStatus::read(QByteArrayView bytes)
{
    const bool wasInCard = inCardText();
    // The tail from before this push lets a CDATA opener split between pieces be found.
    const QByteArray before = m_tail;
    push(bytes);
    readTokens();
    if (!m_error.isEmpty())
        return;
    if (inCardText()) {
        // Where the parser stands in the text: inside a CDATA section, or an entity reference.
        const QByteArray seen = (wasInCard ? before : QByteArray()) + bytes.toByteArray();
        const qsizetype open = seen.lastIndexOf("<![CDATA[");
        const qsizetype close = seen.lastIndexOf("]]>");
        // An opener after the last closer means the section is still open; with neither in sight,
        // a text already under way keeps its state.
        if (open > close)
            m_inCData = true;
        else if (close > open || !wasInCard)
            m_inCData = false;
        // An & after the last ; and > in the tail is an entity reference cut off, e.g. a tail
        // ending in &am.
        const qsizetype amp = m_tail.lastIndexOf('&');
        m_inEntity = !m_inCData && amp >= 0 && amp > m_tail.lastIndexOf(';')
            && amp > m_tail.lastIndexOf('>');
    }
    // m_pending is what the parser has taken without producing a token; past the limit, a card is
    // dropped and any other element fails the parse.
    if (m_pending <= kMaxPendingBytes)
        return;
    if (!inCardText()) {
        fail(QStringLiteral("holds an element larger than %1 MiB (line %2)")
                 .arg(kMaxPendingBytes >> 20)
                 .arg(m_reader.lineNumber()));
        return;
    }
    tooLarge();
}

// m_pending grows with every byte fed, and m_tail keeps the last kTailBytes of everything fed: a
// 3-byte piece after a full tail pushes out the tail's first 3 bytes.
void MultiStatus::push(QByteArrayView bytes)
{
    m_pending += bytes.size();
    m_reader.addData(bytes.toByteArray());
    m_tail.append(bytes.last(std::min(kTailBytes, bytes.size())));
    m_tail = m_tail.right(kTailBytes);
}

// Passes over a too large card's text up to its end, which the parser then reads on from:
// an entity begun is fed whole, and the text dropped holds no markup. Returns how many of the
// bytes it has dealt with.
qsizetype MultiStatus::skip(QByteArrayView bytes)
{
    // An entity is fed up to its ; so the parser never sees a broken reference; when these bytes
    // hold no ; they are all fed and the entity goes on.
    if (m_inEntity) {
        const qsizetype end = bytes.indexOf(';');
        const qsizetype fed = end < 0 ? bytes.size() : end + 1;
        push(bytes.first(fed));
        m_inEntity = end < 0;
        return fed;
    }
    // Plain text ends at the next <; the bytes before it are dropped and the < is left for feed.
    if (!m_inCData) {
        const qsizetype end = bytes.indexOf('<');
        if (end < 0)
            return bytes.size();
        m_skipping = false;
        return end;
    }
    // "]]>" may have begun in the last two bytes passed over. Nothing else of the section goes
    // to the parser.
    const QByteArray around
        = m_held + bytes.first(std::min<qsizetype>(2, bytes.size())).toByteArray();
    const qsizetype split = around.indexOf("]]>");
    // The marker began in the kept bytes: its start is fed and 0 is returned, so its end follows
    // through feed with the rest.
    if (split >= 0 && split < m_held.size()) {
        push(QByteArrayView(m_held).sliced(split));
        m_held.clear();
        m_skipping = false;
        return 0;
    }
    // Returning end leaves ]]> for feed, which closes the section in the parser.
    const qsizetype end = bytes.indexOf("]]>");
    if (end >= 0) {
        m_held.clear();
        m_skipping = false;
        return end;
    }
    // Keeps the last two bytes passed over: kept ab followed by a piece x leaves bx.
    m_held = (m_held + bytes.toByteArray().right(2)).right(2);
    return bytes.size();
}

// Fails unless the root element and what follows it were read.
bool MultiStatus::finish()
{
    if (!m_error.isEmpty())
        return false;
    if (!m_done)
        fail(QStringLiteral("is not valid XML (line %1)").arg(m_reader.lineNumber()));
    return m_error.isEmpty();
}

void MultiStatus::readTokens()
{
    while (m_error.isEmpty() && !m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // A real token means the parser consumed its pending bytes; an Invalid one, such as
        // running out of data, leaves the count.
        if (token != QXmlStreamReader::Invalid)
            m_pending = 0;
        switch (token) {
        case QXmlStreamReader::StartElement:
            // Counting before startElement and after endElement gives each handler the element's
            // own depth, the root being 1.
            ++m_depth;
            startElement();
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            --m_depth;
            break;
        case QXmlStreamReader::Characters:
            appendText();
            break;
        case QXmlStreamReader::EndDocument:
            // Not at the root's end: what follows it must still be read. Markup or bytes in no
            // encoding there leave the parser waiting in pieces where a whole answer fails.
            m_done = true;
            break;
        default:
            break;
        }
    }
    // Running out of bytes is the normal pause of a stream; anything else is a broken answer.
    if (m_reader.hasError() && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        fail(QStringLiteral("is not valid XML (line %1)").arg(m_reader.lineNumber()));
}

// Depth 1 must be DAV:multistatus; depth 2 is a response or the top-level sync-token. The child
// depths of response, propstat and prop follow from the depths stored when each opened, 0 meaning
// not inside one.
void MultiStatus::startElement()
{
    const int depth = m_depth;
    if (depth == 1) {
        if (!is(m_reader, kDav, QLatin1StringView("multistatus")))
            fail(QStringLiteral("is not a WebDAV multistatus"));
    } else if (depth == 2) {
        if (is(m_reader, kDav, QLatin1StringView("response"))) {
            m_responseDepth = depth;
            m_response = DavResponse();
        } else if (is(m_reader, kDav, QLatin1StringView("sync-token"))) {
            m_text = Text::TopSyncToken;
        }
    } else if (m_responseDepth && depth == m_responseDepth + 1) {
        if (is(m_reader, kDav, QLatin1StringView("href")))
            m_text = Text::Href;
        else if (is(m_reader, kDav, QLatin1StringView("status")))
            m_text = Text::Status;
        else if (is(m_reader, kDav, QLatin1StringView("propstat"))) {
            m_propStatDepth = depth;
            m_propStat = DavResponse();
            m_propStatStatus = 0;
            m_propStatHasCard = false;
        }
    } else if (m_propStatDepth && depth == m_propStatDepth + 1) {
        if (is(m_reader, kDav, QLatin1StringView("prop")))
            m_propDepth = depth;
        else if (is(m_reader, kDav, QLatin1StringView("status")))
            m_text = Text::PropStatStatus;
    } else if (m_propDepth && depth > m_propDepth) {
        startProperty(m_reader.name(), m_reader.namespaceUri());
    }
    // Only the outermost element that wants text sets the depth; appendText ignores the text of
    // elements nested inside it.
    if (m_text != Text::None && m_textDepth == 0) {
        m_textDepth = depth;
        m_buffer.clear();
    }
}

// The property's name is kept for its children; only at level 2 do the kinds under resourcetype
// and the hrefs of current-user-principal and addressbook-home-set count.
void MultiStatus::startProperty(QStringView name, QStringView ns)
{
    const int level = m_depth - m_propDepth; // 1: the property itself, 2: inside it
    if (level == 1) {
        m_property = name.toString();
        m_propertyNs = ns.toString();
        if (ns == kDav && name == QLatin1StringView("getetag"))
            m_text = Text::ETag;
        else if (ns == kDav && name == QLatin1StringView("displayname"))
            m_text = Text::DisplayName;
        else if (ns == kDav && name == QLatin1StringView("sync-token"))
            m_text = Text::SyncToken;
        else if (ns == kCardDav && name == QLatin1StringView("address-data")) {
            m_text = Text::Card;
            m_propStatHasCard = true;
            m_propStat.card = QByteArray();
        }
        return;
    }
    if (level != 2)
        return;
    if (m_propertyNs == kDav && m_property == QLatin1StringView("resourcetype")) {
        if (ns == kDav && name == QLatin1StringView("collection"))
            m_propStat.isCollection = true;
        else if (ns == kCardDav && name == QLatin1StringView("addressbook"))
            m_propStat.isAddressBook = true;
    } else if (ns == kDav && name == QLatin1StringView("href")) {
        if (m_propertyNs == kDav && m_property == QLatin1StringView("current-user-principal"))
            m_text = Text::Principal;
        else if (m_propertyNs == kCardDav && m_property == QLatin1StringView("addressbook-home-set")
            && m_propStat.addressBookHome.isEmpty())
            m_text = Text::Home;
    }
}

void MultiStatus::appendText()
{
    if (m_text == Text::None || m_depth != m_textDepth)
        return;
    const QStringView text = m_reader.text();
    // Card text is kept as UTF-8; once it grows past kMaxCardBytes it is dropped and marked too
    // large, and the rest of it is ignored.
    if (m_text == Text::Card) {
        if (m_propStat.cardTooLarge)
            return;
        m_propStat.card->append(text.toUtf8());
        if (m_propStat.card->size() > kMaxCardBytes) {
            m_propStat.cardTooLarge = true;
            m_propStat.card = QByteArray();
        }
        return;
    }
    m_buffer.append(text);
    // Any other text over kMaxTextChars fails the whole parse.
    if (m_buffer.size() > kMaxTextChars)
        fail(QStringLiteral("holds a text too long for its element (line %1)")
                 .arg(m_reader.lineNumber()));
}

void MultiStatus::endElement()
{
    const int depth = m_depth;
    if (depth == m_textDepth) {
        // Texts are trimmed, so whitespace around an href or ETag does not count.
        const QString text = m_buffer.trimmed();
        switch (m_text) {
        case Text::Href:
            m_response.href = text;
            break;
        case Text::Status:
            m_response.status = statusCode(text);
            break;
        case Text::PropStatStatus:
            m_propStatStatus = statusCode(text);
            break;
        case Text::ETag:
            m_propStat.etag = text.toUtf8();
            break;
        case Text::DisplayName:
            m_propStat.displayName = text;
            break;
        case Text::Principal:
            m_propStat.principal = text;
            break;
        case Text::Home:
            m_propStat.addressBookHome = text;
            break;
        case Text::SyncToken:
            m_propStat.syncToken = text;
            break;
        case Text::TopSyncToken:
            m_syncToken = text;
            break;
        case Text::Card:
        case Text::None:
            break;
        }
        m_text = Text::None;
        m_textDepth = 0;
        m_buffer.clear();
    }
    // Closes the innermost open level: prop, then propstat, then response.
    if (depth == m_propDepth) {
        m_propDepth = 0;
    } else if (depth == m_propStatDepth) {
        endPropStat();
        m_propStatDepth = 0;
    } else if (depth == m_responseDepth) {
        m_responseDepth = 0;
        // The callback gets each response as it ends, so responses are handed over one by one in
        // document order.
        m_onResponse(std::move(m_response));
        m_response = DavResponse();
    }
}

// Only a 2xx propstat gives values, each non-empty one overriding what an earlier propstat gave. A
// 404 over address-data marks the card missing, and any other status records the first failure:
// propstats of 403 then 500 leave failedStatus at 403.
void MultiStatus::endPropStat()
{
    const int code = m_propStatStatus;
    DavResponse &to = m_response;
    DavResponse &from = m_propStat;
    if (code >= 200 && code < 300) {
        if (!from.etag.isEmpty())
            to.etag = from.etag;
        to.isCollection = to.isCollection || from.isCollection;
        to.isAddressBook = to.isAddressBook || from.isAddressBook;
        if (!from.displayName.isEmpty())
            to.displayName = from.displayName;
        if (!from.principal.isEmpty())
            to.principal = from.principal;
        if (!from.addressBookHome.isEmpty())
            to.addressBookHome = from.addressBookHome;
        if (from.syncToken)
            to.syncToken = from.syncToken;
        if (m_propStatHasCard) {
            to.card = std::move(from.card);
            to.cardTooLarge = from.cardTooLarge;
        }
    } else if (code == 404) {
        to.cardMissing = to.cardMissing || m_propStatHasCard;
    } else if (to.failedStatus == 0) {
        to.failedStatus = code == 0 ? 500 : code; // a propstat without a status is no success
    }
    m_propStat = DavResponse();
}

void MultiStatus::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
}

// Takes the three digits after the first space: HTTP/1.1 404 Not Found gives 404. A line without a
// space, or with fewer than three digits there, gives 0.
int MultiStatus::statusCode(QStringView line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space < 0)
        return 0;
    const QStringView rest = line.mid(space + 1).trimmed();
    const QStringView digits = rest.left(3);
    bool ok = false;
    const int code = digits.toInt(&ok);
    return ok && digits.size() == 3 && code >= 100 && code <= 999 ? code : 0;
}

// True only when the root is DAV:error and a direct child in the DAV: namespace has the given
// name, e.g. a DAV:error root holding an empty DAV:valid-sync-token element, checked for
// valid-sync-token. Broken XML ends the loop and gives false.
bool MultiStatus::errorNames(const QByteArray &body, QStringView precondition)
{
    QXmlStreamReader reader(body);
    reader.setNamespaceProcessing(true);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        if (depth == 1 && !is(reader, kDav, QLatin1StringView("error")))
            return false;
        if (depth == 2 && reader.namespaceUri() == kDav && reader.name() == precondition)
            return true;
    }
    return false;
}

} // namespace carddav
