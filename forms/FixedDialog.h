#pragma once

#include <QDialog>

// A dialog with a fixed frame (a title bar with only a close box), the program's font and a
// fixed client size. It has neither a default nor a cancel button, so Enter and Escape press
// nothing; a dialog with a cancel button handles Escape itself.
class FixedDialog : public QDialog
{
    Q_OBJECT
protected:
    FixedDialog(QWidget *parent, const QString &caption, QSize client);

    void keyPressEvent(QKeyEvent *event) override;
};
