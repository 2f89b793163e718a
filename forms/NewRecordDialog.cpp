#include "forms/Unit2.h"

#include "forms/Unit1.h"
#include "platform/Application.h"
#include "store/bound/DBEdit.h"

#include <QShowEvent>

TFormNeuerDatensatz *FormNeuerDatensatz = nullptr;

TFormNeuerDatensatz::TFormNeuerDatensatz(QWidget *parent)
    : RecordDialog(parent, QStringLiteral("New"), 602, 24)
{ }

void TFormNeuerDatensatz::showEvent(QShowEvent *event)
{
    RecordDialog::showEvent(event);
    // A window restored by the window system is not a new showing.
    if (!event->spontaneous())
        platform::guarded([this] { FormShow(); });
}

void TFormNeuerDatensatz::FormShow()
{
    FormHauptformular->Table2.append();
    DBEName->setFocus();
}
