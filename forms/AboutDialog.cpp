/*
 * Shows the program's disclaimer in a dialog of fixed size and place, as plain text in a memo that
 * fills the dialog. memoText puts the maker's domain and web address, both taken from
 * platform::makerWebAddress, into the fixed English and German lines and joins them.
 */
#include "forms/AboutDialog.h"

#include "platform/Application.h"
#include "platform/Shell.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QUrl>

namespace {

// %1 is the maker's web domain, %2 its web address.
const char *const kMemoLines[] = {
    "MV KalVo is provided \"as is\", without warranty of any",
    "kind, express or implied, including but not limited to",
    "the implied warranties of merchantability and fitness",
    "for a particular purpose. In no event shall %1",
    "and/or its department be liable for any special,",
    "incidental, indirect or consequential damages, or for",
    "any damages resulting from loss of use, data or profits,",
    "whether or not advised of their possibility, arising out",
    "of or in connection with the use or performance of it.",
    "",
    "MV KalVo needs nothing but this program to run: its",
    "table engine is built in and needs no installation. The",
    "complete version can be downloaded from %2.",
    "",
    "The English version of MVKalvo is not supported.",
    "",
    "_______________",
    "",
    "Haftungsbeschränkung",
    "Der Autor haftet nicht für Schäden an Software oder",
    "Hardware und nicht für Vermögensschäden, die durch die",
    "Benutzung dieses Programms entstehen, es sei denn, sie",
    "beruhen auf grober Fahrlässigkeit oder Vorsatz des",
    "Autors, seiner Erfüllungsgehilfen oder seiner",
    "gesetzlichen Vertreter.",
    "Unbeschränkt haftet der Autor für Schäden aus der",
    "Verletzung des Lebens, des Körpers oder der Gesundheit",
    "des Benutzers sowie für die Verletzung von Pflichten,",
    "deren Erfüllung die ordnungsgemäße Durchführung des",
    "Vertrages erst ermöglicht (Kardinalpflichten).",
    "Die Software darf nicht in Bereichen eingesetzt werden,",
    "in denen durch ihren Einsatz Menschenleben gefährdet",
    "werden können.",
    "Sollten einzelne Bestimmungen dieses Vertrages ganz oder",
    "teilweise unwirksam oder undurchführbar sein oder",
    "werden, so bleiben die übrigen Bestimmungen gültig. An",
    "die Stelle der unwirksamen Bestimmung tritt die wirksame",
    "Regelung, die ihrem wirtschaftlichen Zweck am nächsten",
    "kommt. Dasselbe gilt, soweit der Vertrag eine Lücke",
    "enthält.",
};

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : FixedDialog(parent, QStringLiteral("About MV Kalvo"), QSize(380, 239))
{
    // The position is fixed in pixels, like the size passed to FixedDialog.
    move(318, 225);

    memo = new QPlainTextEdit(this);
    // The memo covers the whole 380 by 239 dialog.
    memo->setGeometry(0, 0, 380, 239);
    // With the vertical bar always shown, the width that lines wrap at stays the same whether or
    // not the text overflows.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines wrap at the memo's width, at word boundaries, so no horizontal bar is needed.
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WordWrap);
    // Tab is not text here; Enter is.
    memo->setTabChangesFocus(true);
    memo->setAccessibleName(QStringLiteral("About the program"));
    memo->setPlainText(memoText());
}

QString AboutDialog::memoText()
{
    const QString address = platform::makerWebAddress();
    QString domain = QUrl(address).host();
    if (domain.startsWith(QLatin1String("www.")))
        domain.remove(0, 4);

    QStringList lines;
    for (const char *line : kMemoLines) {
        QString text = QString::fromUtf8(line);
        // replace is used rather than arg, so lines without a placeholder stay as they are and any
        // other % in them is not read as one.
        text.replace(QLatin1String("%1"), domain);
        text.replace(QLatin1String("%2"), address);
        lines.append(text);
    }
    // Joining with newlines turns each empty entry into a blank line between paragraphs.
    return lines.join(u'\n');
}
