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
    const auto reload = [this] { this->reload(); };
    m_link.setDataSource(source,
        { reload, [this](bool) { this->reload(); }, reload, [this](int) { this->reload(); }, {} });
    this->reload();
}

void BoundText::setDataField(const QString &fieldName)
{
    m_link.setFieldName(fieldName);
    reload();
}

void BoundText::reload()
{
    QString value;
    if (!readGuarded([&] { value = m_link.text(); }))
        value.clear();
    setText(value);
}

void BoundText::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
}

// The second press of a double click starts no click of its own.
void BoundText::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void BoundText::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (wasPressed && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace bound
