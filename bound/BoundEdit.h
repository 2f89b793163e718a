#pragma once

#include "bound/FieldLink.h"

#include <QLineEdit>

class QMenu;
class QPushButton;

namespace bound {

class DataSource;

// An edit bound to one field of the current record. It is read-only until the table takes
// changes; a key that would change the text first makes the edit request, so typing in browse
// state starts the edit. Its text goes into the field when it loses the focus and before a post.
// Characters count as code points, as the field's size does; a stored value longer than the
// size is shown whole and may be shortened, not lengthened.
class BoundEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit BoundEdit(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_link.fieldName(); }

    // Hands the text to the field when it differs from the field's value.
    void updateRecord();

    // Whether the key would change the text of an edit, and so needs an edit request first.
    static bool changesText(const QKeyEvent *event);

    // The button that Escape presses in this window; without one, Escape resets the edit.
    static void setCancelButton(QPushButton *button);

signals:
    // The table took an edit request from this edit (the user began to change the record).
    void changeBegun();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool requestEdit();
    // Undo or redo, and before them the edit request, only when they change the text.
    void undoOrRedo(bool redo);
    bool editing() const;
    static void nameStandardActions(QMenu *menu);
    void reload();
    void syncReadOnly();

    FieldLink m_link { this };
    bool m_updating = false;
    // The most code points the text may grow to: the field's size, or the longer stored value.
    int m_maxChars = 32767;
    int m_fieldSize = 32767;
};

} // namespace bound
