#pragma once

#include "forms/RecordDialog.h"

// The edit-record dialog: changes the current record; "&Save" is offered once a change has
// begun.
class TFormDatensatzaendern : public RecordDialog
{
    Q_OBJECT
public:
    explicit TFormDatensatzaendern(QWidget *parent = nullptr);

    // Enables "&Save"; runs whenever one of the edits has begun a change of the record.
    void DBENameKeyPress();
    void FormClose() override;
};

extern TFormDatensatzaendern *FormDatensatzaendern;
