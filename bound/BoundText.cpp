#include "store/bound/DBText.h"

#include "store/bound/DataSource.h"

#include <QMouseEvent>

namespace bound {

DBText::DBText(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DBText::setDataSource(DataSource *source)
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &DataSource::dataSetChanged, this, &DBText::reload);
        connect(m_source, &DataSource::recordMoved, this, &DBText::reload);
        connect(m_source, &DataSource::stateChanged, this, &DBText::reload);
        connect(m_source, &DataSource::fieldChanged, this, [this](int) { reload(); });
    }
    reload();
}

void DBText::setDataField(const QString &fieldName)
{
    m_field = fieldName;
    reload();
}

void DBText::reload()
{
    store::Field *field = nullptr;
    if (m_source && m_source->active())
        field = m_source->dataSet()->findField(m_field.toStdString());
    setText(field ? QString::fromStdString(field->asString()) : QString());
}

void DBText::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace bound
