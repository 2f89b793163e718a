#include "forms/EditRecordDialog.h"

#include "bound/BoundEdit.h"
#include "platform/Application.h"

#include <QPushButton>

EditRecordDialog::EditRecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent)
    : RecordDialog(table, source, parent, QStringLiteral("Edit"), 600, 32)
{
    saveButton->setEnabled(false);
    // Every way a change can begin (a key, paste or cut from the menu, a drop) enables "&Save",
    // and keys that change nothing do not: so no change is left that cannot be saved, and
    // "&Save" is never offered while there is nothing to post.
    for (bound::BoundEdit *edit : m_edits)
        connect(edit, &bound::BoundEdit::changeBegun, this,
            platform::handler(this, &EditRecordDialog::enableSave));
}

void EditRecordDialog::enableSave()
{
    saveButton->setEnabled(true);
}

void EditRecordDialog::cancelPendingChange()
{
    saveButton->setEnabled(false);
    RecordDialog::cancelPendingChange();
}
