#pragma once

#include "platform/Messages.h"

#include <QString>

// The four kinds of message box, shown by number so that one table of cases covers them all.
enum Box { Information, WarningQuestion, ErrorBox, ConfirmDelete };

// Shows one box; true for the boxes that ask and get a yes.
inline bool show(int box, const QString &text)
{
    switch (box) {
    case Information:
        platform::information(text);
        return false;
    case WarningQuestion:
        return platform::warningQuestion(text);
    case ErrorBox:
        platform::errorBox(text);
        return false;
    case ConfirmDelete:
        return platform::confirmDelete();
    }
    return false;
}
