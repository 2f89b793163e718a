#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace platform {

// Everything a message box shows. The functions in Messages.h build one of these and either
// show it in a real QMessageBox or hand it to the installed MessageResponder.
struct ShownMessage
{
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QStringList buttons;
    QString defaultButton;

    bool operator==(const ShownMessage &) const = default;
};

// Answers message boxes in place of the user (tests).
class MessageResponder
{
public:
    virtual ~MessageResponder();

    // Returns the text of the button pressed, or an empty string for Escape or the close box.
    virtual QString respond(const ShownMessage &shown) = 0;
};

} // namespace platform
