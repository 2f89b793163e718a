/*
 * Defines the global about-box pointer, null at first, and sets the box to a fixed 380 by 239 size
 * with the application font.
 */
#include "forms/Unit6.h"

#include "platform/Application.h"

TFormInfo *FormInfo = nullptr;

TFormInfo::TFormInfo(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About MV Kalvo"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFont(platform::applicationFont());
    setFixedSize(380, 239);
}
