#include "platform/Messages.h"

#include "platform/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QWidget>

namespace platform {

namespace {

MessageResponder *g_responder = nullptr;

const QString okButton = QStringLiteral("OK");
const QString yesButton = QStringLiteral("&Ja");
const QString noButton = QStringLiteral("&Nein");
const QString cancelButton = QStringLiteral("Abbrechen");

// The default button accepts, every other one rejects, and Escape presses the rejecting one
// (with a single button: that one; or the button named escapeButton), so the box behaves as the
// ShownMessage says.
QString showInMessageBox(const ShownMessage &shown, const QString &escapeButton)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(applicationFont());
    box.setWindowTitle(shown.caption);
    box.setIcon(shown.icon);
    // Messages quote stored data; it must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(shown.text);

    QPushButton *escape = nullptr;
    for (const QString &text : shown.buttons) {
        const bool isDefault = text == shown.defaultButton;
        QPushButton *button
            = box.addButton(text, isDefault ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (isDefault) {
            box.setDefaultButton(button);
        } else if (escapeButton.isEmpty()) {
            escape = button;
        }
        if (text == escapeButton)
            escape = button;
    }
    if (!escape && !box.buttons().isEmpty()) {
        escape = qobject_cast<QPushButton *>(box.buttons().constFirst());
    }
    box.setEscapeButton(escape);

    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    return clicked ? clicked->text() : QString();
}

QString ask(const ShownMessage &shown, const QString &escapeButton = QString())
{
    return g_responder ? g_responder->respond(shown) : showInMessageBox(shown, escapeButton);
}

} // namespace

void information(const QString &text)
{
    ask({ applicationTitle(), QMessageBox::NoIcon, text, { okButton }, okButton });
}

bool offer(const QString &text, const QString &offerButton)
{
    const ShownMessage shown { applicationTitle(), QMessageBox::NoIcon, text,
        { offerButton, okButton }, okButton };
    return ask(shown, okButton) == offerButton;
}

bool warningQuestion(const QString &text)
{
    const ShownMessage shown { QStringLiteral("Warnung"), QMessageBox::Warning, text,
        { yesButton, noButton }, yesButton };
    return ask(shown) == yesButton;
}

void errorBox(const QString &message)
{
    ask({ applicationTitle(), QMessageBox::Critical, errorBoxText(message), { okButton },
        okButton });
}

bool confirmDelete()
{
    const ShownMessage shown { QStringLiteral("Bestätigen"), QMessageBox::Question,
        QStringLiteral("Datensatz löschen?"), { okButton, cancelButton }, okButton };
    return ask(shown) == okButton;
}

void setMessageResponder(MessageResponder *responder)
{
    g_responder = responder;
}

} // namespace platform
