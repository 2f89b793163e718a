#pragma once

#include "forms/FixedDialog.h"

class QLabel;
class QPushButton;

namespace bound {
class BoundEdit;
}

// What the new-record and the edit-record dialog have in common: the eleven bound edits on the
// main window's data source, "&Save" with its required-field check, and "&Cancel". Every way of
// closing (the buttons, Escape, the close box) passes through done(), which runs FormClose().
class RecordDialog : public FixedDialog
{
    Q_OBJECT
public:
    QLabel *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr,
           *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr;
    bound::BoundEdit *DBEName = nullptr, *DBEVorname = nullptr, *DBEStrasse = nullptr,
                  *DBEHausnummer = nullptr, *DBEPLZ = nullptr, *DBEOrt = nullptr,
                  *DBETelefon = nullptr, *DBEMobil = nullptr, *DBEFax = nullptr,
                  *DBEEmail = nullptr, *DBEWebsite = nullptr;
    QPushButton *BSpeichern = nullptr, *BAbbrechen = nullptr;

    // The eleven edits in tab order.
    QList<bound::BoundEdit *> edits() const;

    // Event handlers.
    void BSpeichernClick();
    void BAbbrechenClick();
    // Cancels whatever is still pending.
    virtual void FormClose();

    void done(int result) override;

protected:
    RecordDialog(QWidget *parent, const QString &caption, int clientWidth, int leftLabelX);

    void keyPressEvent(QKeyEvent *event) override;
};
