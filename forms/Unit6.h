#pragma once

#include <QDialog>

// The about box.
class TFormInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormInfo(QWidget *parent = nullptr);
};

extern TFormInfo *FormInfo;
