/*
 * Builds the fixed-frame dialog base and decides what Enter and Escape do. keyPressEvent first
 * offers the key to clickFocusedButton, then swallows Enter and Escape, which QDialog would
 * otherwise act on.
 */
#include "forms/FixedDialog.h"

#include "platform/Application.h"

#include <QKeyEvent>
#include <QPushButton>

FixedDialog::FixedDialog(QWidget *parent, const QString &caption, QSize client) : QDialog(parent)
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
        | Qt::WindowCloseButtonHint);
    // Set first: the controls measure their captions in it.
    setFont(platform::applicationFont());
    setFixedSize(client);
}

bool clickFocusedButton(QWidget *window, QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // Only a bare Enter counts. Keypad Enter carries KeypadModifier, so just that bit is masked
    // out, and Shift+Enter or Ctrl+Enter falls through.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Only a push button that can react takes the key, so a disabled or hidden focused button
    // leaves it to the caller.
    auto *button = qobject_cast<QPushButton *>(window->focusWidget());
    if (!button || !button->isEnabled() || !button->isVisible())
        return false;
    event->accept();
    button->click();
    return true;
}

void FixedDialog::keyPressEvent(QKeyEvent *event)
{
    if (clickFocusedButton(this, event))
        return;
    // QDialog would reject on Escape and press the default button on Enter.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
