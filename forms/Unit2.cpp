/*
 * Defines the global dialog pointer, null at first, and builds a fixed 602 by 276 dialog titled
 * "New" with the application font.
 */
#include "forms/Unit2.h"

#include "platform/Application.h"

TFormNeuerDatensatz *FormNeuerDatensatz = nullptr;

TFormNeuerDatensatz::TFormNeuerDatensatz(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFont(platform::applicationFont());
    setFixedSize(602, 276);
}
