#include "forms/NewRecordDialog.h"

#include "forms/MainWindow.h"
#include "platform/Application.h"
#include "bound/BoundEdit.h"

#include <QShowEvent>

NewRecordDialog *newRecordDialog = nullptr;

NewRecordDialog::NewRecordDialog(QWidget *parent)
    : RecordDialog(parent, QStringLiteral("New"), 602, 24)
{ }

void NewRecordDialog::showEvent(QShowEvent *event)
{
    RecordDialog::showEvent(event);
    // A window restored by the window system is not a new showing.
    if (!event->spontaneous())
        platform::guarded([this] { appendBlankRecord(); });
}

void NewRecordDialog::appendBlankRecord()
{
    mainWindow->table.append();
    nameEdit->setFocus();
}
