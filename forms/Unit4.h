#pragma once

#include <QDialog>

// The field-size dialog of the first start.
class TFormFeldgroessen : public QDialog
{
    Q_OBJECT
public:
    explicit TFormFeldgroessen(QWidget *parent = nullptr);
};

extern TFormFeldgroessen *FormFeldgroessen;
