#pragma once

#include <QDialog>

class QPlainTextEdit;

// The about box: the disclaimer and notes in an editable memo. Closing only hides it, so what
// the user typed is still there when it is shown again in the same run.
class TFormInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormInfo(QWidget *parent = nullptr);

    QPlainTextEdit *Memo1 = nullptr;

    // The memo's text as the program ships it, 40 lines.
    static QString memoText();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

extern TFormInfo *FormInfo;
