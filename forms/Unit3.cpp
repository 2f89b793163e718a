/*
 * Defines the global dialog pointer, null at first, and builds a fixed 600 by 276 dialog titled
 * "Edit" with the application font.
 */
#include "forms/Unit3.h"

#include "platform/Application.h"

TFormDatensatzaendern *FormDatensatzaendern = nullptr;

TFormDatensatzaendern::TFormDatensatzaendern(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Edit"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFont(platform::applicationFont());
    setFixedSize(600, 276);
}
