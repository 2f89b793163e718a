/*
 * Record dialog for a new entry: each show not caused by the window system appends a blank record
 * and puts the focus in the name edit.
 */
#include "forms/NewRecordDialog.h"

#include "bound/BoundEdit.h"
#include "datafile/AddressTable.h"
#include "platform/Application.h"
#include "table/Table.h"

#include <QShowEvent>

NewRecordDialog::NewRecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent)
    : RecordDialog(table, source, parent, QStringLiteral("New"), 602, 24)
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
    m_table.append();
    // The name edit is found by its field's place, the index RecordDialog used to fill m_edits.
    m_edits[fieldplaces::placeOf(store::address::kName)]->setFocus();
}
