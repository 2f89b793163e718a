#include "bound/BoundText.h"

#include "bound/DataSource.h"

#include <QMouseEvent>

namespace bound {

BoundText::BoundText(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BoundText::setDataSource(DataSource *source)
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &DataSource::dataSetChanged, this, &BoundText::reload);
        connect(m_source, &DataSource::recordMoved, this, &BoundText::reload);
        connect(m_source, &DataSource::stateChanged, this, &BoundText::reload);
        connect(m_source, &DataSource::fieldChanged, this, [this](int) { reload(); });
    }
    reload();
}

void BoundText::setDataField(const QString &fieldName)
{
    m_field = fieldName;
    reload();
}

void BoundText::reload()
{
    store::Field *field = nullptr;
    if (m_source && m_source->active())
        field = m_source->dataSet()->findField(m_field.toStdString());
    setText(field ? QString::fromStdString(field->asString()) : QString());
}

void BoundText::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace bound
