#pragma once

#include "forms/FixedDialog.h"

#include <array>

class QChar;
class QLabel;
class QLineEdit;
class QPushButton;

namespace store {
class Table;
}

// The field-size dialog of the first start: the user chooses how many characters each text
// field of the address table holds, and "&Save" creates the table. Shown once per run, from the
// main window's start-up, with exec(); the close box ends the first run without a table.
class FieldSizeDialog : public FixedDialog
{
    Q_OBJECT
public:
    explicit FieldSizeDialog(store::Table &table, QWidget *parent = nullptr);

    QLabel *introLabel = nullptr, *nameLabel = nullptr, *firstnameLabel = nullptr,
           *addressLabel = nullptr, *housenumberLabel = nullptr, *postalcodeLabel = nullptr,
           *cityLabel = nullptr, *telephoneLabel = nullptr, *mobileLabel = nullptr,
           *faxLabel = nullptr, *emailLabel = nullptr, *websiteLabel = nullptr;
    QLineEdit *nameSizeEdit = nullptr, *firstnameSizeEdit = nullptr, *addressSizeEdit = nullptr,
              *housenumberSizeEdit = nullptr, *postalcodeSizeEdit = nullptr,
              *citySizeEdit = nullptr, *telephoneSizeEdit = nullptr, *mobileSizeEdit = nullptr,
              *faxSizeEdit = nullptr, *emailSizeEdit = nullptr, *websiteSizeEdit = nullptr;
    QPushButton *saveButton = nullptr;

    // The eleven edits in tab order, which is the order of the text fields in the table.
    std::array<QLineEdit *, 11> sizeEdits() const;

    // Event handlers. filterKey gets every character typed into one of the edits; setting
    // key to QChar(0) discards it.
    void filterKey(QChar &key);
    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTable();

    store::Table &m_table;
};

extern FieldSizeDialog *fieldSizeDialog;
