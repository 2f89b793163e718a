#pragma once

#include "forms/RecordDialog.h"

// The new-record dialog: appends a blank record each time it is shown.
class NewRecordDialog : public RecordDialog
{
    Q_OBJECT
public:
    NewRecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent = nullptr);

    void appendBlankRecord();

protected:
    void showEvent(QShowEvent *event) override;
};
