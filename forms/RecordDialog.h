#pragma once

#include "forms/FixedDialog.h"

class QLabel;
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
    QLabel *nameLabel = nullptr, *firstnameLabel = nullptr, *addressLabel = nullptr,
           *housenumberLabel = nullptr, *postalcodeLabel = nullptr, *cityLabel = nullptr,
           *telephoneLabel = nullptr, *mobileLabel = nullptr, *faxLabel = nullptr,
           *emailLabel = nullptr, *websiteLabel = nullptr;
    bound::BoundEdit *nameEdit = nullptr, *firstnameEdit = nullptr, *addressEdit = nullptr,
                     *housenumberEdit = nullptr, *postalcodeEdit = nullptr, *cityEdit = nullptr,
                     *telephoneEdit = nullptr, *mobileEdit = nullptr, *faxEdit = nullptr,
                     *emailEdit = nullptr, *websiteEdit = nullptr;
    QPushButton *saveButton = nullptr, *cancelButton = nullptr;

    // The eleven edits in tab order.
    QList<bound::BoundEdit *> edits() const;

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

    void keyPressEvent(QKeyEvent *event) override;
};
