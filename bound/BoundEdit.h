#pragma once

#include <QLineEdit>

class QMenu;
class QPushButton;

namespace bound {

class DataSource;

// An edit bound to one field of the current record. It is read-only until the table takes
// changes; a key that would change the text first makes the edit request, so typing in browse
// state starts the edit. Its text goes into the field when it loses the focus and before a post.
class BoundEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit BoundEdit(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_field; }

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

private:
    bool requestEdit();
    static void nameStandardActions(QMenu *menu);
    void reload();
    void syncReadOnly();

    DataSource *m_source = nullptr;
    QString m_field;
    bool m_updating = false;
};

} // namespace bound
