/*
 * A label that shows one field's text over a cached picture of what its ancestors paint in its
 * area. setDataSource and setDataField hook reload to the source. backdrop renders the picture
 * again when its key no longer matches, and the change, move and resize handlers drop it. The
 * mouse handlers turn a left press and release inside the area into one clicked signal.
 */
#include "bound/BoundText.h"

#include "bound/DataSource.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>
#include <vector>

namespace bound {

BoundText::BoundText(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Qt then skips clearing the area before painting; paintEvent covers every pixel with the
    // backdrop.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    // On a failed read the label goes blank, and readGuarded reports the error.
    if (!readGuarded([&] { value = m_link.text(); }))
        value.clear();
    setText(value);
}

// What the window shows under this area without it: each of its ancestors painted there in
// turn, from the window down to the parent, without their other children.
const QPixmap &BoundText::backdrop()
{
    std::vector<QWidget *> ancestors;
    std::vector<std::pair<QSize, const QStyle *>> looks;
    // The loop stops after adding the window, so the last entry is the window.
    for (QWidget *w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        ancestors.push_back(w);
        looks.emplace_back(w->size(), w->style());
    }
    const QPoint inWindow = ancestors.empty() ? QPoint() : mapTo(ancestors.back(), QPoint());
    const int group = static_cast<int>(palette().currentColorGroup());
    const qreal ratio = devicePixelRatioF();
    // The key also catches changes this widget gets no event for. For example, a group box moved
    // within the window shifts inWindow from (15, 30) to (25, 30).
    if (m_backdrop.isNull() || m_backdrop.devicePixelRatio() != ratio || m_backdropLooks != looks
        || m_backdropAt != inWindow || m_backdropGroup != group) {
        m_backdrop = QPixmap(size() * ratio);
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdrop.fill(palette().color(QPalette::Window));
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            QWidget *ancestor = *it;
            const QRect area(mapTo(ancestor, QPoint()), size());
            // Only this widget's area is rendered, with its top-left at the pixmap's origin. No
            // flag asks for children, so siblings never appear, and only the window adds its
            // background.
            ancestor->render(&m_backdrop, {}, QRegion(area),
                ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
        m_backdropLooks = std::move(looks);
        m_backdropAt = inWindow;
        m_backdropGroup = group;
    }
    return m_backdrop;
}

void BoundText::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLabel opens its own on the same widget.
        QPainter painter(this);
        painter.drawPixmap(0, 0, backdrop());
    }
    QLabel::paintEvent(event);
}

void BoundText::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
        // An enabled change switches the colour group the picture was painted with.
        m_backdrop = QPixmap();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

void BoundText::moveEvent(QMoveEvent *event)
{
    m_backdrop = QPixmap();
    QLabel::moveEvent(event);
}

void BoundText::resizeEvent(QResizeEvent *event)
{
    m_backdrop = QPixmap();
    QLabel::resizeEvent(event);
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
    // Not calling the base handler keeps QWidget's default from passing the event to
    // mousePressEvent. So m_pressed stays false and the next release emits nothing.
    event->accept();
}

void BoundText::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const bool wasPressed = m_pressed;
    // Cleared on every left release, so a press that ended outside the area does not count for a
    // later release.
    m_pressed = false;
    if (wasPressed && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace bound
