/*
 * Defines the global dialog pointer, null at first, and builds a fixed 589 by 275 dialog with a
 * title bar, a close button and the application font.
 */
#include "forms/Unit4.h"

#include "platform/Application.h"

TFormFeldgroessen *FormFeldgroessen = nullptr;

TFormFeldgroessen::TFormFeldgroessen(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Characters per data field"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFont(platform::applicationFont());
    setFixedSize(589, 275);
}
