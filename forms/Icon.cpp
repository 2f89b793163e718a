#include "forms/Icon.h"

#include <QPainter>
#include <QPixmap>

QIcon mainWindowIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The window: grey frame, blue title bar with a light close box, white client area.
    p.fillRect(1, 2, 30, 28, QColor(0x80, 0x80, 0x80));
    p.fillRect(2, 3, 28, 6, QColor(0x00, 0x00, 0x80));
    p.fillRect(25, 4, 4, 4, QColor(0xC0, 0xC0, 0xC0));
    p.fillRect(2, 9, 28, 20, Qt::white);
    // The index card with its tab, cream with a dark outline and ruled lines.
    const QColor card(0xFF, 0xFF, 0xC0);
    p.setPen(QColor(0x80, 0x40, 0x00));
    p.setBrush(card);
    p.drawRect(5, 11, 8, 4); // the tab
    p.drawRect(5, 14, 22, 13);
    p.setPen(card);
    p.drawLine(6, 14, 12, 14);
    p.setPen(QColor(0x00, 0x80, 0x80));
    for (int y = 18; y <= 24; y += 3)
        p.drawLine(8, y, 24, y);
    p.end();
    return QIcon(pixmap);
}
