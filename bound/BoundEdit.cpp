#include "bound/BoundEdit.h"

#include "base/Utf8.h"
#include "bound/DataSource.h"
#include "platform/Application.h"
#include "table/Table.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>

#include <functional>

namespace bound {

namespace {

const char *const kCancelProperty = "boundCancelButton";
const int kUnlimited = 32767;

// Counted as the engine counts a field's size, so that the edit and the stored text agree.
int codePoints(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return static_cast<int>(
        base::utf8Length(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
}

// Keeps the text within a number of code points, as maxLength would in UTF-16 units: what
// goes beyond is cut from the text just inserted, which ends at the cursor.
class CodePointLimit : public QValidator
{
public:
    CodePointLimit(QObject *parent, std::function<int()> limit)
        : QValidator(parent), m_limit(std::move(limit))
    { }

    State validate(QString &input, int &pos) const override
    {
        int excess = codePoints(input) - m_limit();
        while (excess > 0 && !input.isEmpty()) {
            qsizetype at = pos > 0 ? pos : input.size();
            qsizetype width = 1;
            if (at >= 2 && input[at - 1].isLowSurrogate() && input[at - 2].isHighSurrogate())
                width = 2;
            input.remove(at - width, width);
            if (pos > 0)
                pos -= static_cast<int>(width);
            --excess;
        }
        return Acceptable;
    }

private:
    std::function<int()> m_limit;
};

} // namespace

BoundEdit::BoundEdit(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setMaxLength(kUnlimited);
    setValidator(new CodePointLimit(this, [this] { return m_maxChars; }));
    // A value may only shrink back towards the field's size once the user has cut it.
    connect(this, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_maxChars = std::max(m_fieldSize, codePoints(text)); });
}

void BoundEdit::setCancelButton(QPushButton *button)
{
    button->window()->setProperty(kCancelProperty, QVariant::fromValue<QObject *>(button));
}

bool BoundEdit::editing() const
{
    return m_link.dataSource() && m_link.dataSource()->editing();
}

void BoundEdit::setDataSource(DataSource *source)
{
    SourceEvents events;
    events.dataSetChanged = [this] { reload(); };
    events.recordMoved = [this](bool) { reload(); };
    events.stateChanged = [this] {
        // Entering edit state keeps what is being typed; any other change shows the field.
        if (!editing())
            reload();
        syncReadOnly();
    };
    events.fieldChanged = [this](int fieldNo) {
        if (m_updating)
            return;
        store::Field *field = m_link.field();
        if (fieldNo < 0 || (field && field->fieldNo() == fieldNo))
            reload();
    };
    events.updateRecordRequested = [this] { updateRecord(); };
    m_link.setDataSource(source, events);
    reload();
}

void BoundEdit::setDataField(const QString &fieldName)
{
    m_link.setFieldName(fieldName);
    reload();
}

void BoundEdit::syncReadOnly()
{
    setReadOnly(!editing());
    // Read-only edits take no input-method text, but a composed character must still reach
    // this edit and begin a change.
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

void BoundEdit::reload()
{
    QString value;
    int size = kUnlimited;
    readGuarded([&] {
        store::Field *field = m_link.field();
        if (field && field->dataType() == store::FieldType::String)
            size = field->size();
        value = m_link.text();
    });
    m_fieldSize = size;
    m_maxChars = std::max(size, codePoints(value));
    if (text() != value)
        setText(value);
    syncReadOnly();
}

void BoundEdit::updateRecord()
{
    if (!editing() || !m_link.field())
        return;
    const QString value = text();
    if (m_link.holds(value))
        return;
    m_updating = true;
    try {
        m_link.setText(value);
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

bool BoundEdit::requestEdit()
{
    DataSource *source = m_link.dataSource();
    if (!source)
        return false;
    bool editing = false;
    platform::guarded([&] { editing = source->edit(); });
    syncReadOnly();
    if (editing)
        emit changeBegun();
    return editing;
}

bool BoundEdit::changesText(const QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut))
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // With Alt held a key is a command, never a character (AltGr is not Alt).
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    return text.at(0).unicode() >= 32 && text.at(0) != QChar(0x7F);
}

void BoundEdit::undoOrRedo(bool redo)
{
    // Tried first with the signals held back and taken back at once, so that nothing asks for
    // an edit that would not change the text.
    const QString before = text();
    const bool wasReadOnly = isReadOnly();
    bool changes = false;
    {
        const QSignalBlocker blocker(this);
        setReadOnly(false);
        if (redo ? isRedoAvailable() : isUndoAvailable()) {
            redo ? QLineEdit::redo() : QLineEdit::undo();
            changes = text() != before;
            redo ? QLineEdit::undo() : QLineEdit::redo();
        }
        setReadOnly(wasReadOnly);
        syncReadOnly();
    }
    if (changes && requestEdit())
        redo ? QLineEdit::redo() : QLineEdit::undo();
}

void BoundEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // The window's cancel button takes Escape first.
        if (auto *button
            = qobject_cast<QPushButton *>(window()->property(kCancelProperty).value<QObject *>())) {
            if (button->isEnabled() && button->isVisible()) {
                button->click();
                return;
            }
        }
        reload();
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        undoOrRedo(event->matches(QKeySequence::Redo));
        event->accept();
        return;
    }
    // An Alt chord that no shortcut took types nothing; the window may still want it.
    if ((event->modifiers() & Qt::AltModifier) && !(event->modifiers() & Qt::ControlModifier)
        && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        event->ignore();
        return;
    }
    if (changesText(event) && !requestEdit()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BoundEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // A character composed with a dead key or an input method is a typed character.
    const bool commits = !event->commitString().isEmpty() || event->replacementLength() > 0;
    if (commits && !editing() && !requestEdit()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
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
    DataSource *source = m_link.dataSource();
    const bool wasReadOnly = isReadOnly();
    const bool canEdit = source && source->active();
    if (canEdit)
        setReadOnly(false);
    QPointer<QMenu> menu = createStandardContextMenu();
    if (canEdit)
        setReadOnly(wasReadOnly);
    nameStandardActions(menu);
    const std::pair<const char *, void (QLineEdit::*)()> changing[] = {
        { "edit-cut", &QLineEdit::cut },
        { "edit-paste", &QLineEdit::paste },
        { "edit-delete", &QLineEdit::del },
    };
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("edit-undo") || name == QLatin1String("edit-redo")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            const bool redo = name == QLatin1String("edit-redo");
            connect(action, &QAction::triggered, this, [this, redo] { undoOrRedo(redo); });
            continue;
        }
        for (const auto &[entry, slot] : changing) {
            if (name != QLatin1String(entry))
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
