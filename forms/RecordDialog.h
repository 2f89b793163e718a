#pragma once

#include "forms/FieldPlaces.h"
#include "forms/FixedDialog.h"

class QPushButton;

namespace bound {
class BoundEdit;
class DataSource;
} // namespace bound

namespace store {
class Table;
}

// What the new-record and the edit-record dialog have in common: the eleven bound edits on the
// data source it is given, "&Save" with its required-field check, and "&Cancel". Every way of
// closing (the buttons, Escape, the close box) passes through done(), which runs
// cancelPendingChange().
class RecordDialog : public FixedDialog
{
    Q_OBJECT
public:
    QPushButton *saveButton = nullptr, *cancelButton = nullptr;

    // Event handlers.
    void save();
    void cancel();
    // Cancels whatever is still pending.
    virtual void cancelPendingChange();

    void done(int result) override;

protected:
    RecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent,
        const QString &caption, int clientWidth, int leftLabelX);

    store::Table &m_table;
    bound::DataSource *m_source;
    // The edits at their fields' places, which is also their tab order.
    fieldplaces::FieldControls<bound::BoundEdit> m_edits {};

    void keyPressEvent(QKeyEvent *event) override;
};
