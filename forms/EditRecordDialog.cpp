#include "forms/Unit3.h"

#include "platform/Application.h"
#include "store/bound/DBEdit.h"

#include <QPushButton>

TFormDatensatzaendern *FormDatensatzaendern = nullptr;

TFormDatensatzaendern::TFormDatensatzaendern(QWidget *parent)
    : RecordDialog(parent, QStringLiteral("Edit"), 600, 32)
{
    BSpeichern->setEnabled(false);
    // Every way a change can begin (a key, paste or cut from the menu, a drop) enables "&Save",
    // and keys that change nothing do not: so no change is left that cannot be saved, and
    // "&Save" is never offered while there is nothing to post.
    for (bound::DBEdit *edit : edits())
        connect(edit, &bound::DBEdit::changeBegun, this,
            platform::handler(this, &TFormDatensatzaendern::DBENameKeyPress));
}

void TFormDatensatzaendern::DBENameKeyPress()
{
    BSpeichern->setEnabled(true);
}

void TFormDatensatzaendern::FormClose()
{
    BSpeichern->setEnabled(false);
    RecordDialog::FormClose();
}
