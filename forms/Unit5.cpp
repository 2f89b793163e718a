/*
 * Defines the global dialog pointer, null at first, and builds a fixed 348 by 273 dialog titled
 * "Export" with the application font.
 */
#include "forms/Unit5.h"

#include "platform/Application.h"

TFormExportieren *FormExportieren = nullptr;

TFormExportieren::TFormExportieren(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFont(platform::applicationFont());
    setFixedSize(348, 273);
}
