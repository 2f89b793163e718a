#include "bound/BoundEdit.h"

#include "platform/Application.h"
#include "bound/DataSource.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace bound {

namespace {
const char *const kCancelProperty = "boundCancelButton";
}

BoundEdit::BoundEdit(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
}

void BoundEdit::setCancelButton(QPushButton *button)
{
    button->window()->setProperty(kCancelProperty, QVariant::fromValue<QObject *>(button));
}

void BoundEdit::setDataSource(DataSource *source)
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &DataSource::dataSetChanged, this, &BoundEdit::reload);
        connect(m_source, &DataSource::recordMoved, this, &BoundEdit::reload);
        connect(m_source, &DataSource::stateChanged, this, [this] {
            // Entering edit state keeps what is being typed; any other change shows the field.
            if (!m_source->editing())
                reload();
            syncReadOnly();
        });
        connect(m_source, &DataSource::fieldChanged, this, [this](int fieldNo) {
            if (m_updating)
                return;
            store::Table *table = m_source->dataSet();
            store::Field *field = table ? table->findField(m_field.toStdString()) : nullptr;
            if (fieldNo < 0 || (field && field->fieldNo() == fieldNo))
                reload();
        });
        connect(m_source, &DataSource::updateRecordRequested, this, &BoundEdit::updateRecord);
    }
    reload();
}

void BoundEdit::setDataField(const QString &fieldName)
{
    m_field = fieldName;
    reload();
}

void BoundEdit::syncReadOnly()
{
    setReadOnly(!(m_source && m_source->editing()));
}

void BoundEdit::reload()
{
    store::Field *field = nullptr;
    if (m_source && m_source->active())
        field = m_source->dataSet()->findField(m_field.toStdString());
    setMaxLength(field && field->dataType() == store::FieldType::String ? field->size() : 32767);
    const QString value = field ? QString::fromStdString(field->asString()) : QString();
    if (text() != value)
        setText(value);
    syncReadOnly();
}

void BoundEdit::updateRecord()
{
    if (!m_source || !m_source->editing())
        return;
    store::Field *field = m_source->dataSet()->findField(m_field.toStdString());
    if (!field)
        return;
    const std::string value = text().toStdString();
    if (field->asString() == value)
        return;
    m_updating = true;
    try {
        field->setAsString(value);
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

bool BoundEdit::requestEdit()
{
    if (!m_source)
        return false;
    bool editing = false;
    platform::guarded([&] { editing = m_source->edit(); });
    syncReadOnly();
    if (editing)
        emit changeBegun();
    return editing;
}

bool BoundEdit::changesText(const QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    return text.at(0).unicode() >= 32 && text.at(0) != QChar(0x7F);
}

void BoundEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // The window's cancel button takes Escape first.
        if (auto *button = qobject_cast<QPushButton *>(
                    window()->property(kCancelProperty).value<QObject *>())) {
            if (button->isEnabled() && button->isVisible()) {
                button->click();
                return;
            }
        }
        reload();
        selectAll();
        return;
    }
    if (changesText(event) && !requestEdit()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BoundEdit::focusOutEvent(QFocusEvent *event)
{
    platform::guarded([&] { updateRecord(); });
    QLineEdit::focusOutEvent(event);
}

// Older Qt versions give the entries of the standard menu no object names. Their order is the same
// in every version, so name them by their place; a menu of another shape is left alone.
void BoundEdit::nameStandardActions(QMenu *menu)
{
    QList<QAction *> entries;
    for (QAction *action : menu->actions())
        if (!action->isSeparator() && !action->menu())
            entries.append(action);
    const char *const names[] = { "edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-paste",
        "edit-delete", "edit-select-all" };
    if (entries.size() != qsizetype(std::size(names)))
        return;
    for (QAction *action : entries)
        if (!action->objectName().isEmpty())
            return;
    for (qsizetype i = 0; i < entries.size(); ++i)
        entries[i]->setObjectName(QLatin1String(names[i]));
}

void BoundEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is built as for an editable field; the entries that change the text make the edit
    // request before they run.
    const bool wasReadOnly = isReadOnly();
    const bool canEdit = m_source && m_source->active() && m_source->autoEdit();
    if (canEdit)
        setReadOnly(false);
    QPointer<QMenu> menu = createStandardContextMenu();
    if (canEdit)
        setReadOnly(wasReadOnly);
    nameStandardActions(menu);
    const std::pair<const char *, void (QLineEdit::*)()> changing[] = {
        { "edit-undo", &QLineEdit::undo },  { "edit-redo", &QLineEdit::redo },
        { "edit-cut", &QLineEdit::cut },    { "edit-paste", &QLineEdit::paste },
        { "edit-delete", &QLineEdit::del },
    };
    for (QAction *action : menu->actions()) {
        for (const auto &[name, slot] : changing) {
            if (action->objectName() != QLatin1String(name))
                continue;
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            auto run = slot;
            connect(action, &QAction::triggered, this, [this, run] {
                if (requestEdit())
                    (this->*run)();
            });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void BoundEdit::dropEvent(QDropEvent *event)
{
    if (requestEdit())
        QLineEdit::dropEvent(event);
}

} // namespace bound
