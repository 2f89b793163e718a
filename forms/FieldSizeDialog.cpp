/*
 * Lets the user set each address field's maximum number of characters and creates the address
 * table with those sizes. The eleven edits start at each field's default size, stand where
 * fieldplaces puts them, and accept only digits, Backspace and Tab, whether typed or committed by
 * an input method. Save checks every value against 1 to 254 and, only when all pass, builds the
 * sizes, creates the table and accepts.
 */
#include "forms/FieldSizeDialog.h"

#include "datafile/AddressTable.h"
#include "forms/FieldMessages.h"
#include "forms/FormLabels.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "table/NewAddressTable.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>

using platform::handler;

namespace {

QLabel *label(QWidget *parent, const char *caption, int x, int y)
{
    return placeLabel(parent, QString::fromUtf8(caption), x, y);
}

QLineEdit *sizeEdit(QWidget *parent, const QString &text, int x, int y)
{
    auto *e = new QLineEdit(text, parent);
    e->setGeometry(x, y, 121, 21);
    return e;
}

// The character a key event types, as the key-press handler sees it; a null character for keys
// that type nothing (arrows, Delete, shortcuts such as Ctrl+V), which are not filtered.
QChar typedCharacter(const QKeyEvent *event)
{
    // Return, Escape, Backspace and Tab map to their control characters so that filterKey sees
    // them; Return and Escape then fail its test and are swallowed, so neither reaches the dialog.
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
    // Ctrl, Alt or Meta chords type nothing here and pass unfiltered, so shortcuts such as Ctrl+V
    // keep working.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QChar();
    const QString text = event->text();
    if (text.isEmpty() || text.front().category() == QChar::Other_Control)
        return QChar();
    return text.front();
}

} // namespace

FieldSizeDialog::FieldSizeDialog(store::Table &table, QWidget *parent)
    : FixedDialog(parent, QStringLiteral("Characters per data field"), QSize(589, 275)),
      m_table(table)
{
    move(258, 188);

    introLabel = label(this,
        "Please change the values if you want to allow more ore less characters in "
        "the data fields.",
        8, 15);

    // Created in tab order, so the first edit has the focus when the dialog shows.
    for (size_t i = 0; i < m_sizeEdits.size(); ++i) {
        const store::address::TextField &field = store::address::kFields[i];
        const QPoint at = fieldplaces::kFieldPlaces[i].fieldSizeDialog.edit;
        m_sizeEdits[i] = sizeEdit(this, QString::number(field.defaultSize), at.x(), at.y());
        m_sizeEdits[i]->setObjectName(fieldplaces::controlName(field.name, "size"));
        m_sizeEdits[i]->setAccessibleName(QString::fromUtf8(field.caption));
    }
    for (size_t i = 0; i < m_sizeEdits.size(); ++i) {
        const store::address::TextField &field = store::address::kFields[i];
        const QPoint at = fieldplaces::kFieldPlaces[i].fieldSizeDialog.label;
        label(this, field.caption, at.x(), at.y())
            ->setObjectName(fieldplaces::controlName(field.name, "label"));
    }

    // Neither a default nor a cancel button: Enter and Escape must not end the dialog.
    saveButton = new QPushButton(QStringLiteral("&Save"), this);
    saveButton->setGeometry(281, 221, 128, 25);
    saveButton->setAutoDefault(false);
    saveButton->setDefault(false);

    // Tab runs through the edits in field order, then to Save.
    for (size_t i = 0; i + 1 < m_sizeEdits.size(); ++i)
        setTabOrder(m_sizeEdits[i], m_sizeEdits[i + 1]);
    setTabOrder(m_sizeEdits.back(), saveButton);

    for (QLineEdit *edit : m_sizeEdits)
        edit->installEventFilter(this);
    connect(saveButton, &QPushButton::clicked, this, handler(this, &FieldSizeDialog::save));
}

bool FieldSizeDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // '7' stays and the key passes on; 'x' or Return becomes null, and returning true drops
        // the event; an arrow key yields null from the start and is not filtered.
        QChar key = typedCharacter(static_cast<QKeyEvent *>(event));
        if (!key.isNull()) {
            filterKey(key);
            if (key.isNull())
                return true;
        }
    } else if (event->type() == QEvent::InputMethod) {
        // A character composed with a dead key or an input method goes through the same filter.
        auto *input = static_cast<QInputMethodEvent *>(event);
        if (!input->commitString().isEmpty()) {
            QString kept;
            for (QChar c : input->commitString()) {
                filterKey(c);
                if (!c.isNull())
                    kept += c;
            }
            // Only a commit that lost characters is replaced: "4a2" is re-sent as "42" with the
            // same preedit and replacement range, and the original is dropped; a commit of digits
            // alone passes unchanged.
            if (kept != input->commitString()) {
                QInputMethodEvent filtered(input->preeditString(), input->attributes());
                filtered.setCommitString(
                    kept, input->replacementStart(), input->replacementLength());
                QCoreApplication::sendEvent(watched, &filtered);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Only digits, Backspace and Tab may be typed; pasted text is checked when saving.
void FieldSizeDialog::filterKey(QChar &key)
{
    const char16_t c = key.unicode();
    if (c != 8 && c != 9 && (c < u'0' || c > u'9'))
        key = QChar();
}

void FieldSizeDialog::save()
{
    // Edits are checked in field order, and only the first failing one is reported: with "0" in
    // the first edit and "300" in the third, only the first field's message shows, and nothing is
    // created.
    for (size_t i = 0; i < m_sizeEdits.size(); ++i) {
        const int size = platform::strToInt(m_sizeEdits[i]->text().toStdString());
        if (size < 1 || size > 254) {
            platform::information(QString::fromUtf8(fieldmessages::kFieldMessages[i].size));
            return;
        }
    }
    createTable();
}

void FieldSizeDialog::createTable()
{
    store::address::Sizes sizes;
    for (size_t i = 0; i < sizes.size(); ++i)
        sizes[i]
            = static_cast<std::uint16_t>(platform::strToInt(m_sizeEdits[i]->text().toStdString()));
    // The table is created before accept, so the dialog ends only after creation has returned.
    store::address::createAddressTable(m_table, sizes);
    accept();
}
