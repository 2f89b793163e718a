#pragma once

#include "forms/FieldPlaces.h"
#include "forms/FixedDialog.h"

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

    QLabel *introLabel = nullptr;
    QPushButton *saveButton = nullptr;

    // Event handlers. filterKey gets every character typed into one of the edits; setting
    // key to QChar(0) discards it.
    void filterKey(QChar &key);
    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTable();

    store::Table &m_table;
    // The size edits at their fields' places, which is also their tab order.
    fieldplaces::FieldControls<QLineEdit> m_sizeEdits {};
};
