#pragma once

#include "datafile/AddressTable.h"
#include "exchange/DelimitedExport.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

// Where each of the eleven text fields stands in each window, in the order of
// store::address::kFields (which has their names, captions and sizes; FieldMessages.h has what
// the dialogs say of them).
namespace fieldplaces {

// The main window's detail panel: the group box, the caption's top left and the room it has
// before the bound text, the bound text; the grid column's width, or kNoColumn.
enum class Group { Address, Phone, Internet };
inline constexpr int kNoColumn = 0;
inline constexpr int kDefaultWidth = -1;

struct MainWindowPlace
{
    Group group;
    QPoint label;
    int labelRoom;
    QRect text;
    int gridWidth;
};

// The record dialogs: a column of captions and edits, and the row in it.
enum class Column { Left, Right };

struct RecordDialogPlace
{
    Column column;
    int row;
};

// The field-size dialog: the top left of the size edit and of its caption.
struct FieldSizePlace
{
    QPoint edit;
    QPoint label;
};

struct FieldPlace
{
    const char *field;
    MainWindowPlace mainWindow;
    RecordDialogPlace recordDialog;
    FieldSizePlace fieldSizeDialog;
    // The export dialog: the check box's top left in its group box.
    QPoint exportBox;
};

// A window's controls of one kind, one for each text field, at the field's place in
// store::address::kFields.
template<class Control> using FieldControls = std::array<Control *, store::address::kFields.size()>;

// The place of the field with this name in store::address::kFields; a name that is no text
// field does not compile.
consteval std::size_t placeOf(std::string_view field)
{
    for (std::size_t i = 0; i < store::address::kFields.size(); ++i)
        if (field == store::address::kFields[i].name)
            return i;
    throw "no text field of this name";
}

// The object name of a field's control: the field's name and the control's role, as
// "Name.edit" or "E-Mail.label". Stable, so that tests and tools can find the control.
inline QString controlName(const char *field, const char *role)
{
    return QString::fromUtf8(field) + u'.' + QLatin1String(role);
}

using enum Group;
using enum Column;
namespace address = store::address;

// The fourth row of the record dialogs' right column stays empty.
inline constexpr std::array<FieldPlace, 11> kFieldPlaces = { {
    { address::kName, { Address, { 16, 39 }, 70, { 88, 40, 129, 17 }, kDefaultWidth }, { Left, 0 },
        { { 84, 54 }, { 8, 55 } }, { 14, 19 } },
    { address::kFirstname, { Address, { 16, 71 }, 70, { 88, 72, 129, 17 }, kDefaultWidth },
        { Left, 1 }, { { 84, 86 }, { 8, 87 } }, { 14, 43 } },
    { address::kAddress, { Address, { 16, 103 }, 70, { 88, 104, 129, 17 }, kNoColumn }, { Left, 2 },
        { { 84, 118 }, { 8, 119 } }, { 14, 67 } },
    { address::kHousenumber, { Address, { 16, 135 }, 70, { 88, 136, 129, 17 }, kNoColumn },
        { Left, 3 }, { { 84, 150 }, { 8, 151 } }, { 14, 92 } },
    { address::kPostalcode, { Address, { 16, 167 }, 70, { 88, 168, 129, 17 }, kDefaultWidth },
        { Left, 4 }, { { 84, 182 }, { 8, 183 } }, { 14, 116 } },
    { address::kCity, { Address, { 16, 199 }, 70, { 88, 200, 129, 17 }, kDefaultWidth },
        { Left, 5 }, { { 84, 214 }, { 8, 215 } }, { 14, 140 } },
    { address::kTelephone, { Phone, { 16, 23 }, 55, { 73, 24, 200, 17 }, 115 }, { Right, 0 },
        { { 284, 54 }, { 216, 55 } }, { 134, 19 } },
    { address::kMobile, { Phone, { 16, 47 }, 55, { 73, 48, 200, 17 }, 122 }, { Right, 1 },
        { { 284, 86 }, { 216, 87 } }, { 134, 43 } },
    { address::kFax, { Phone, { 16, 71 }, 55, { 73, 72, 200, 17 }, kNoColumn }, { Right, 2 },
        { { 284, 118 }, { 216, 119 } }, { 134, 67 } },
    { address::kEmail, { Internet, { 16, 20 }, 55, { 73, 20, 200, 17 }, kNoColumn }, { Right, 4 },
        { { 284, 150 }, { 216, 151 } }, { 134, 92 } },
    { address::kWebsite, { Internet, { 16, 44 }, 55, { 73, 44, 200, 17 }, kNoColumn }, { Right, 5 },
        { { 284, 182 }, { 216, 183 } }, { 134, 116 } },
} };

// The windows pair a field's place here, its column of the export and its entry in
// store::address::kFields by their index alone; exchange, below the windows, cannot see this
// table, so this one check guards both.
template<class Row, std::size_t N>
consteval bool followsTheFields(const std::array<Row, N> &rows, const char *Row::*field)
{
    if (N != address::kFields.size())
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (std::string_view(rows[i].*field) != address::kFields[i].name)
            return false;
    return true;
}
static_assert(followsTheFields(kFieldPlaces, &FieldPlace::field)
        && followsTheFields(exchange::kAddressColumns, &exchange::ExportColumn::field),
    "the places and the export's columns follow the order of the fields");

} // namespace fieldplaces
