#pragma once

#include "forms/RecordDialog.h"

// The new-record dialog: appends a blank record each time it is shown.
class NewRecordDialog : public RecordDialog
{
    Q_OBJECT
public:
    explicit NewRecordDialog(QWidget *parent = nullptr);

    void appendBlankRecord();

protected:
    void showEvent(QShowEvent *event) override;
};

extern NewRecordDialog *newRecordDialog;
