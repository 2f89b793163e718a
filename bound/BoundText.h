#pragma once

#include "bound/FieldLink.h"

#include <QLabel>

namespace bound {

class DataSource;

// Shows one field of the current record as plain text, in a fixed area; the whole area reacts
// to a click: a press and a release inside it, once, however fast the clicks follow each other.
class BoundText : public QLabel
{
    Q_OBJECT
public:
    explicit BoundText(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_link.fieldName(); }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void reload();

    FieldLink m_link { this };
    bool m_pressed = false;
};

} // namespace bound
