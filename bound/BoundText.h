#pragma once

#include <QLabel>

namespace bound {

class DataSource;

// Shows one field of the current record as plain text, in a fixed area; the whole area reacts
// to a click.
class BoundText : public QLabel
{
    Q_OBJECT
public:
    explicit BoundText(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_field; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void reload();

    DataSource *m_source = nullptr;
    QString m_field;
};

} // namespace bound
