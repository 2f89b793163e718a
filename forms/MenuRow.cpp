#include "forms/MenuRow.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>

#include <algorithm>

namespace {

// The least room between the last menu and the sync's status line.
constexpr int kStatusGap = 24;

} // namespace

MenuRow::MenuRow(QWidget *parent)
    : QWidget(parent), bar(new QMenuBar(this)), status(new QLabel(this))
{
    status->setObjectName(QStringLiteral("syncStatus"));
    status->setAccessibleName(QStringLiteral("Sync status"));
    status->setContentsMargins(0, 0, 8, 0);
    // Lies on the bar, as the bar's own corner would.
    status->raise();
}

QSize MenuRow::sizeHint() const
{
    return bar->sizeHint();
}

QSize MenuRow::minimumSizeHint() const
{
    return bar->minimumSizeHint();
}

int MenuRow::statusRoom() const
{
    const QList<QAction *> menus = bar->actions();
    const int menusEnd = menus.isEmpty() ? 0 : bar->actionGeometry(menus.last()).right();
    return width() - menusEnd - kStatusGap;
}

void MenuRow::setStatus(const QString &text)
{
    m_status = text;
    status->setToolTip(text);
    // A screen reader reads the line by its name ("Sync status") and its description, and is
    // told when that changes.
    status->setAccessibleDescription(text);
    placeStatus();
}

void MenuRow::placeStatus()
{
    const int room = statusRoom();
    const QMargins margins = status->contentsMargins();
    status->setText(status->fontMetrics().elidedText(
        m_status, Qt::ElideRight, std::max(room - margins.left() - margins.right(), 0)));
    const int width = room > 0 ? status->sizeHint().width() : 0;
    status->setGeometry(this->width() - width, 0, width, height());
}

bool MenuRow::event(QEvent *event)
{
    // The bar asks for another size (menus added, another font): the window places the row
    // anew, and the line follows the menus.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeStatus();
    }
    return QWidget::event(event);
}

void MenuRow::resizeEvent(QResizeEvent *)
{
    bar->setGeometry(rect());
    placeStatus();
}
