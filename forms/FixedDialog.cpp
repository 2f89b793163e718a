#include "forms/FixedDialog.h"

#include "platform/Application.h"

#include <QKeyEvent>

FixedDialog::FixedDialog(QWidget *parent, const QString &caption, QSize client) : QDialog(parent)
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    // Set first: the controls measure their captions in it.
    setFont(platform::applicationFont());
    setFixedSize(client);
}

void FixedDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape and press a button on Enter.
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
