#pragma once

#include "forms/FixedDialog.h"

class QPlainTextEdit;

// The about box: the disclaimer and notes in an editable memo. Closing only hides it, so what
// the user typed is still there when it is shown again in the same run.
class AboutDialog : public FixedDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    QPlainTextEdit *memo = nullptr;

    // The memo's text as the program ships it, 40 lines.
    static QString memoText();

protected:
};
