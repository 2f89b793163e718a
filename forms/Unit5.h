/*
 * Declares a fixed-size dialog class and a global pointer for an instance.
 */
#pragma once

#include <QDialog>

// The export dialog.
class TFormExportieren : public QDialog
{
    Q_OBJECT
public:
    explicit TFormExportieren(QWidget *parent = nullptr);
};

extern TFormExportieren *FormExportieren;
