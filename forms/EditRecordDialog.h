#pragma once

#include "forms/RecordDialog.h"

// The edit-record dialog: changes the current record; "&Save" is offered once a change has
// begun.
class EditRecordDialog : public RecordDialog
{
    Q_OBJECT
public:
    EditRecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent = nullptr);

    // Enables "&Save"; runs whenever one of the edits has begun a change of the record.
    void enableSave();
    void cancelPendingChange() override;
};
