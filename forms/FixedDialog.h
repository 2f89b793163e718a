#pragma once

#include <QDialog>

class QKeyEvent;

// Enter and keypad Enter press the focused push button, in every window; Qt leaves that to
// buttons that are auto-default, which ours are not. Returns whether the key was used.
bool clickFocusedButton(QWidget *window, QKeyEvent *event);

// A dialog with a fixed frame (a title bar with only a close box), the program's font and a
// fixed client size. It has neither a default nor a cancel button, so Enter presses only the
// focused button and Escape nothing; a dialog with a cancel button handles Escape itself.
class FixedDialog : public QDialog
{
    Q_OBJECT
protected:
    FixedDialog(QWidget *parent, const QString &caption, QSize client);

    void keyPressEvent(QKeyEvent *event) override;
};
