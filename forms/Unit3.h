/*
 * Declares a fixed-size dialog class and a global pointer for an instance.
 */
#pragma once

#include <QDialog>

// The edit-record dialog.
class TFormDatensatzaendern : public QDialog
{
    Q_OBJECT
public:
    explicit TFormDatensatzaendern(QWidget *parent = nullptr);
};

extern TFormDatensatzaendern *FormDatensatzaendern;
