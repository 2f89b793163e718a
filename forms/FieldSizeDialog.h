#pragma once

#include "forms/FixedDialog.h"

#include <array>

class QChar;
class QLabel;
class QLineEdit;
class QPushButton;

// The field-size dialog of the first start: the user chooses how many characters each text
// field of the address table holds, and "&Save" creates the table. Shown once per run, from the
// main window's start-up, with exec(); the close box ends the first run without a table.
class FieldSizeDialog : public FixedDialog
{
    Q_OBJECT
public:
    explicit FieldSizeDialog(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr,
           *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr,
           *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr;
    QLineEdit *EName = nullptr, *EVorname = nullptr, *EStrasse = nullptr, *EHausnr = nullptr,
              *EPLZ = nullptr, *EOrt = nullptr, *ETelefon = nullptr, *EMobil = nullptr,
              *EFax = nullptr, *EEmail = nullptr, *EWebsite = nullptr;
    QPushButton *BDBAnlegen = nullptr;

    // The eleven edits in tab order, which is the order of the text fields in the table.
    std::array<QLineEdit *, 11> sizeEdits() const;

    // Event handlers. ENameKeyPress gets every character typed into one of the edits; setting
    // Key to QChar(0) discards it.
    void ENameKeyPress(QChar &Key);
    void BDBAnlegenClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void DatenbankAnlegen();
};

extern FieldSizeDialog *fieldSizeDialog;
