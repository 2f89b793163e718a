#include "forms/RecordDialog.h"

#include "forms/FieldMessages.h"
#include "forms/FormLabels.h"

#include "bound/BoundEdit.h"
#include "bound/DataSource.h"
#include "datafile/AddressTable.h"
#include "platform/Application.h"
#include "platform/Messages.h"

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
    return placeLabel(
        parent, QString::fromUtf8(caption), x, kFirstRowY + row * kRowSpacing + 1, editX - x - 2);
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
    for (size_t i = 0; i < store::address::kFields.size(); ++i) {
        const store::address::TextField &field = store::address::kFields[i];
        const fieldplaces::RecordDialogPlace &place = fieldplaces::kFieldPlaces[i].recordDialog;
        const bool left = place.column == fieldplaces::Column::Left;
        const int editX = left ? kLeftEditX : kRightEditX;
        label(this, field.caption, left ? leftLabelX : kRightLabelX, place.row, editX)
            ->setObjectName(fieldplaces::controlName(field.name, "label"));
        m_edits[i] = edit(this, source, field.name, editX, place.row);
        m_edits[i]->setObjectName(fieldplaces::controlName(field.name, "edit"));
        m_edits[i]->setAccessibleName(QString::fromUtf8(field.caption));
    }

    cancelButton = button(this, "&Cancel", 158);
    saveButton = button(this, "&Save", 195);
    bound::BoundEdit::setCancelButton(cancelButton);

    QList<QWidget *> tabOrder;
    for (bound::BoundEdit *e : m_edits)
        tabOrder.append(e);
    tabOrder << saveButton << cancelButton;
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(saveButton, &QPushButton::clicked, this, handler(this, &RecordDialog::save));
    connect(cancelButton, &QPushButton::clicked, this, handler(this, &RecordDialog::cancel));
}

void RecordDialog::save()
{
    store::Table &table = m_table;
    // Chosen by Alt+S the button leaves the focus in the edit; its text must count all the same.
    if (m_source)
        m_source->updateRecord();

    for (const fieldmessages::FieldMessages &field : fieldmessages::kFieldMessages) {
        // Only the empty text is missing: a value of blanks is what the user entered.
        if (field.missing && table.fieldByName(field.field).asString().empty()) {
            platform::information(QString::fromUtf8(field.missing));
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
