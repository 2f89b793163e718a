#pragma once

#include "datafile/AddressTable.h"

#include <QMetaObject>

#include <array>

class QCheckBox;
class QObject;
class QLabel;
class QLineEdit;
class QWidget;

namespace bound {
class BoundEdit;
class BoundText;
} // namespace bound

// Finds a part of a window by its type and object name ("newButton", "importAction",
// "windowSync"), the way a tool outside the program would: below parent, in its menus and the
// dialogs it owns included. Exactly one of that type and name must be there; otherwise the test
// program stops and names what it looked for.
QObject *findPart(const QObject *parent, const QMetaObject &type, const char *name);

template<class Part> Part *part(const QObject *parent, const char *name)
{
    return static_cast<Part *>(findPart(parent, Part::staticMetaObject, name));
}

// Finds a field's control in one window by its object name, "<field>.<role>" (as "Name.edit"
// or "E-Mail.label"), the way a tool outside the program would. Exactly one control of that
// type and name must stand in the window itself, not in a dialog the window owns; otherwise
// the test program stops and names what it looked for.
QWidget *findFieldControl(
    const QWidget *window, const QMetaObject &type, const char *field, const char *role);

template<class Control>
Control *fieldControl(const QWidget *window, const char *field, const char *role)
{
    return static_cast<Control *>(findFieldControl(window, Control::staticMetaObject, field, role));
}

// The controls of one role for the eleven text fields, in the order of the fields in the table.
template<class Control>
std::array<Control *, 11> fieldControls(const QWidget *window, const char *role)
{
    std::array<Control *, 11> controls {};
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = fieldControl<Control>(window, store::address::kFields[i].name, role);
    return controls;
}

// The controls the tests reach most: a field's caption in any window, its bound text in the
// main window's detail panel, its edit in a record dialog, its size edit in the field-size
// dialog and its check box in the export dialog.
QLabel *fieldLabel(const QWidget *window, const char *field);
bound::BoundText *fieldText(const QWidget *mainWindow, const char *field);
bound::BoundEdit *fieldEdit(const QWidget *recordDialog, const char *field);
QLineEdit *sizeEdit(const QWidget *fieldSizeDialog, const char *field);
QCheckBox *fieldBox(const QWidget *exportDialog, const char *field);
