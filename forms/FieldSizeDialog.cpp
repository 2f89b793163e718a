#include "forms/FieldSizeDialog.h"

#include "forms/FormLabels.h"
#include "forms/MainWindow.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "store/AddressTable.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>

using platform::handler;

FieldSizeDialog *fieldSizeDialog = nullptr;

namespace {

// The chosen sizes as read from the edits, in the order of the text fields. Only
// DatenbankAnlegen writes and reads them.
std::array<int, 11> g_sizes {};

// The message for a size out of range, one per edit in tab order.
const char *const kRangeMessages[11] = {
    "The field name must have 1 to 254 characters.",
    "The field First name must have 1 to 254 characters.",
    "The field address must have 1 to 254 characters.",
    "The field house number must have 1 to 254 characters.",
    "The field postal code must have 1 to 254 characters.",
    "The field city must have 1 to 254 characters.",
    "The field telephone must have 1 to 254 characters.",
    "The field mobile must have 1 to 254 characters.",
    "The field fax must have 1 to 254 characters.",
    "The field email must have 1 to 254 characters.",
    "The field website must have 1 to 254 characters.",
};

QLabel *label(QWidget *parent, const char *caption, int x, int y)
{
    return placeLabel(parent, QString::fromUtf8(caption), x, y);
}

QLineEdit *sizeEdit(QWidget *parent, const char *text, int x, int y)
{
    auto *e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setGeometry(x, y, 121, 21);
    return e;
}

// The character a key event types, as the key-press handler sees it; a null character for keys
// that type nothing (arrows, Delete, shortcuts such as Ctrl+V), which are not filtered.
QChar typedCharacter(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Escape:
        return QChar(27);
    case Qt::Key_Backspace:
        return QChar(8);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QChar(9);
    default:
        break;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QChar();
    const QString text = event->text();
    if (text.isEmpty() || text.front().category() == QChar::Other_Control)
        return QChar();
    return text.front();
}

} // namespace

FieldSizeDialog::FieldSizeDialog(QWidget *parent)
    : FixedDialog(parent, QStringLiteral("Characters per data field"), QSize(589, 275))
{
    move(258, 188);

    Label1 = label(this,
        "Please change the values if you want to allow more ore less characters in "
        "the data fields.",
        8, 15);

    // Created in tab order, so the first edit has the focus when the dialog shows.
    EName = sizeEdit(this, "30", 84, 54);
    EVorname = sizeEdit(this, "30", 84, 86);
    EStrasse = sizeEdit(this, "50", 84, 118);
    EHausnr = sizeEdit(this, "7", 84, 150);
    EPLZ = sizeEdit(this, "5", 84, 182);
    EOrt = sizeEdit(this, "25", 84, 214);
    ETelefon = sizeEdit(this, "25", 284, 54);
    EMobil = sizeEdit(this, "25", 284, 86);
    EFax = sizeEdit(this, "25", 284, 118);
    EEmail = sizeEdit(this, "50", 284, 150);
    EWebsite = sizeEdit(this, "50", 284, 182);

    Label2 = label(this, "Name", 8, 55);
    Label3 = label(this, "First name", 8, 87);
    Label4 = label(this, "Address", 8, 119);
    Label5 = label(this, "House number", 8, 151);
    Label6 = label(this, "Postal code", 8, 183);
    Label7 = label(this, "City", 8, 215);
    Label8 = label(this, "Telephone", 216, 55);
    Label9 = label(this, "Mobile", 216, 87);
    Label10 = label(this, "Fax", 216, 119);
    Label11 = label(this, "E-Mail", 216, 151);
    Label12 = label(this, "Website", 216, 183);

    // Neither a default nor a cancel button: Enter and Escape must not end the dialog.
    BDBAnlegen = new QPushButton(QStringLiteral("&Save"), this);
    BDBAnlegen->setGeometry(281, 221, 128, 25);
    BDBAnlegen->setAutoDefault(false);
    BDBAnlegen->setDefault(false);

    const auto edits = sizeEdits();
    for (size_t i = 0; i + 1 < edits.size(); ++i)
        setTabOrder(edits[i], edits[i + 1]);
    setTabOrder(edits.back(), BDBAnlegen);

    for (QLineEdit *edit : edits)
        edit->installEventFilter(this);
    connect(BDBAnlegen, &QPushButton::clicked, this,
        handler(this, &FieldSizeDialog::BDBAnlegenClick));
}

std::array<QLineEdit *, 11> FieldSizeDialog::sizeEdits() const
{
    return { EName, EVorname, EStrasse, EHausnr, EPLZ, EOrt, ETelefon, EMobil, EFax, EEmail,
        EWebsite };
}

bool FieldSizeDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        QChar key = typedCharacter(static_cast<QKeyEvent *>(event));
        if (!key.isNull()) {
            ENameKeyPress(key);
            if (key.isNull())
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}


// Only digits, Backspace and Tab may be typed; pasted text is checked when saving.
void FieldSizeDialog::ENameKeyPress(QChar &Key)
{
    const char16_t c = Key.unicode();
    if (c != 8 && c != 9 && (c < u'0' || c > u'9'))
        Key = QChar();
}

void FieldSizeDialog::BDBAnlegenClick()
{
    const auto edits = sizeEdits();
    for (size_t i = 0; i < edits.size(); ++i) {
        const int size = platform::strToInt(edits[i]->text().toStdString());
        if (size < 1 || size > 254) {
            platform::information(QString::fromUtf8(kRangeMessages[i]));
            return;
        }
    }
    DatenbankAnlegen();
}

void FieldSizeDialog::DatenbankAnlegen()
{
    const auto edits = sizeEdits();
    for (size_t i = 0; i < edits.size(); ++i)
        g_sizes[i] = platform::strToInt(edits[i]->text().toStdString());

    store::address::Sizes sizes;
    for (size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = static_cast<std::uint16_t>(g_sizes[i]);
    store::address::createAddressTable(mainWindow->Table2, sizes);
    accept();
}
