#include "platform/Messages.h"

#include "platform/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <vector>

namespace platform {

namespace {

MessageResponder *g_responder = nullptr;

// The buttons a box can have. A box reports which one was pressed, never its text: a desktop
// may change a button's text (adding an accelerator, say) while the box is on screen.
enum class Button { Ok, Yes, No, Cancel, Offer };

struct BoxButton
{
    Button button;
    QString text;
};

const BoxButton okButton { Button::Ok, QStringLiteral("OK") };
const BoxButton yesButton { Button::Yes, QStringLiteral("&Ja") };
const BoxButton noButton { Button::No, QStringLiteral("&Nein") };
const BoxButton cancelButton { Button::Cancel, QStringLiteral("Abbrechen") };

struct Box
{
    QString caption;
    QMessageBox::Icon icon;
    QString text;
    std::vector<BoxButton> buttons;
    Button defaultButton;
    // Pressed by Escape and the close box; nothing: the button that is not the default.
    std::optional<Button> escapeButton;

    ShownMessage shown() const
    {
        ShownMessage s { caption, icon, text, {}, {} };
        for (const BoxButton &b : buttons) {
            s.buttons.append(b.text);
            if (b.button == defaultButton)
                s.defaultButton = b.text;
        }
        return s;
    }
};

// The default button accepts, every other one rejects, and Escape presses the rejecting one
// (with a single button: that one; or the box's escapeButton), so the box behaves as Box says.
std::optional<Button> showInMessageBox(const Box &shown)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(applicationFont());
    box.setWindowTitle(shown.caption);
    box.setIcon(shown.icon);
    // Messages quote stored data; it must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(shown.text);

    std::vector<std::pair<const QAbstractButton *, Button>> added;
    QPushButton *escape = nullptr;
    for (const BoxButton &b : shown.buttons) {
        const bool isDefault = b.button == shown.defaultButton;
        QPushButton *button
            = box.addButton(b.text, isDefault ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        added.emplace_back(button, b.button);
        if (isDefault) {
            box.setDefaultButton(button);
        } else if (!shown.escapeButton) {
            escape = button;
        }
        if (shown.escapeButton == b.button)
            escape = button;
    }
    if (!escape && !box.buttons().isEmpty()) {
        escape = qobject_cast<QPushButton *>(box.buttons().constFirst());
    }
    box.setEscapeButton(escape);

    box.exec();
    for (const auto &[button, which] : added)
        if (button == box.clickedButton())
            return which;
    return std::nullopt;
}

std::optional<Button> ask(const Box &box)
{
    if (!g_responder)
        return showInMessageBox(box);
    // A test names the button it presses by its text, as its user reads it; this is the one
    // place where a text is turned into the button.
    const QString pressed = g_responder->respond(box.shown());
    for (const BoxButton &b : box.buttons)
        if (!pressed.isEmpty() && b.text == pressed)
            return b.button;
    return std::nullopt;
}

} // namespace

void information(const QString &text)
{
    ask({ applicationTitle(), QMessageBox::NoIcon, text, { okButton }, Button::Ok, {} });
}

bool offer(const QString &text, const QString &offerButton)
{
    return ask({ applicationTitle(), QMessageBox::NoIcon, text,
               { { Button::Offer, offerButton }, okButton }, Button::Ok, Button::Ok })
        == Button::Offer;
}

bool warningQuestion(const QString &text)
{
    return ask({ QStringLiteral("Warnung"), QMessageBox::Warning, text, { yesButton, noButton },
               Button::Yes, {} })
        == Button::Yes;
}

void errorBox(const QString &message)
{
    ask({ applicationTitle(), QMessageBox::Critical, errorBoxText(message), { okButton },
        Button::Ok, {} });
}

bool confirmDelete()
{
    return ask({ QStringLiteral("Bestätigen"), QMessageBox::Question,
               QStringLiteral("Datensatz löschen?"), { okButton, cancelButton }, Button::Ok, {} })
        == Button::Ok;
}

void setMessageResponder(MessageResponder *responder)
{
    g_responder = responder;
}

} // namespace platform
