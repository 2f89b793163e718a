#include "forms/RecordDialog.h"

#include "forms/FormLabels.h"

#include "bound/BoundEdit.h"
#include "bound/DataSource.h"
#include "platform/Application.h"
#include "platform/Messages.h"
#include "store/AddressTable.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using platform::handler;

namespace {

const int kRightLabelX = 288;
const int kLeftEditX = 100;
const int kRightEditX = 356;
const int kFirstRowY = 38;
const int kRowSpacing = 32;

// A label stands left of its edit, clear of it.
QLabel *label(QWidget *parent, const char *caption, int x, int row, int editX)
{
    return placeLabel(parent, QString::fromUtf8(caption), x, kFirstRowY + row * kRowSpacing + 1,
                      editX - x - 2);
}

bound::BoundEdit *edit(
    QWidget *parent, bound::DataSource *source, const char *field, int x, int row)
{
    auto *e = new bound::BoundEdit(parent);
    e->setGeometry(x, kFirstRowY + row * kRowSpacing, 121, 21);
    e->setDataField(QString::fromUtf8(field));
    e->setDataSource(source);
    return e;
}

QPushButton *button(QWidget *parent, const char *caption, int y)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setGeometry(507, y, 75, 25);
    // Enter in an edit must not save.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

RecordDialog::RecordDialog(store::Table &table, bound::DataSource *source, QWidget *parent,
    const QString &caption, int clientWidth, int leftLabelX)
    : FixedDialog(parent, caption, QSize(clientWidth, 276)), m_table(table), m_source(source)
{

    using namespace store::address;
    nameLabel = label(this, "Name", leftLabelX, 0, kLeftEditX);
    nameEdit = edit(this, source, kName, kLeftEditX, 0);
    firstnameLabel = label(this, "First name", leftLabelX, 1, kLeftEditX);
    firstnameEdit = edit(this, source, kFirstname, kLeftEditX, 1);
    addressLabel = label(this, "Address", leftLabelX, 2, kLeftEditX);
    addressEdit = edit(this, source, kAddress, kLeftEditX, 2);
    housenumberLabel = label(this, "House number", leftLabelX, 3, kLeftEditX);
    housenumberEdit = edit(this, source, kHousenumber, kLeftEditX, 3);
    postalcodeLabel = label(this, "Postal code", leftLabelX, 4, kLeftEditX);
    postalcodeEdit = edit(this, source, kPostalcode, kLeftEditX, 4);
    cityLabel = label(this, "City", leftLabelX, 5, kLeftEditX);
    cityEdit = edit(this, source, kCity, kLeftEditX, 5);
    // The fourth row of the right column stays empty.
    telephoneLabel = label(this, "Telephone", kRightLabelX, 0, kRightEditX);
    telephoneEdit = edit(this, source, kTelephone, kRightEditX, 0);
    mobileLabel = label(this, "Mobile", kRightLabelX, 1, kRightEditX);
    mobileEdit = edit(this, source, kMobile, kRightEditX, 1);
    faxLabel = label(this, "Fax", kRightLabelX, 2, kRightEditX);
    faxEdit = edit(this, source, kFax, kRightEditX, 2);
    emailLabel = label(this, "E-Mail", kRightLabelX, 4, kRightEditX);
    emailEdit = edit(this, source, kEmail, kRightEditX, 4);
    websiteLabel = label(this, "Website", kRightLabelX, 5, kRightEditX);
    websiteEdit = edit(this, source, kWebsite, kRightEditX, 5);

    cancelButton = button(this, "&Cancel", 158);
    saveButton = button(this, "&Save", 195);
    bound::BoundEdit::setCancelButton(cancelButton);

    QList<QWidget *> tabOrder;
    for (bound::BoundEdit *e : edits())
        tabOrder.append(e);
    tabOrder << saveButton << cancelButton;
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(saveButton, &QPushButton::clicked, this, handler(this, &RecordDialog::save));
    connect(cancelButton, &QPushButton::clicked, this, handler(this, &RecordDialog::cancel));
}

QList<bound::BoundEdit *> RecordDialog::edits() const
{
    return { nameEdit, firstnameEdit, addressEdit, housenumberEdit, postalcodeEdit, cityEdit,
        telephoneEdit, mobileEdit, faxEdit, emailEdit, websiteEdit };
}

void RecordDialog::save()
{
    store::Table &table = m_table;
    // Chosen by Alt+S the button leaves the focus in the edit; its text must count all the same.
    if (m_source)
        m_source->updateRecord();

    const std::pair<const char *, const char *> required[] = {
        { store::address::kName, "You did not enter a name!" },
        { store::address::kFirstname, "You did not enter a first name!" },
        { store::address::kPostalcode, "You did not enter a postal code!" },
        { store::address::kCity, "You did not enter a city!" },
    };
    for (const auto &[field, message] : required) {
        // Only the empty text is missing: a value of blanks is what the user entered.
        if (table.fieldByName(field).asString().empty()) {
            platform::information(QString::fromUtf8(message));
            return;
        }
    }
    table.post();
    platform::information(QStringLiteral("Saved."));
    close();
}

void RecordDialog::cancel()
{
    close();
}

void RecordDialog::cancelPendingChange()
{
    m_table.cancel();
}

void RecordDialog::done(int result)
{
    // The close box, Escape and both buttons all end here. The dialog closes even when the close
    // handler fails (its error is shown), so that it can never be left open for good.
    if (isVisible())
        platform::guarded([this] { cancelPendingChange(); });
    QDialog::done(result);
}

void RecordDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape is the cancel button's, wherever the focus is.
        if (event->modifiers() == Qt::NoModifier) {
            if (cancelButton->isEnabled())
                cancelButton->click();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // There is no default button: Enter presses only the focused one.
        if (!clickFocusedButton(this, event))
            event->accept();
        return;
    default:
        break;
    }
    FixedDialog::keyPressEvent(event);
}
