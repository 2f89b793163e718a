/*
 * Declares a fixed-size dialog class and a global pointer for an instance.
 */
#pragma once

#include <QDialog>

// The new-record dialog.
class TFormNeuerDatensatz : public QDialog
{
    Q_OBJECT
public:
    explicit TFormNeuerDatensatz(QWidget *parent = nullptr);
};

extern TFormNeuerDatensatz *FormNeuerDatensatz;
