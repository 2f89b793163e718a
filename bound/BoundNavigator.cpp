/*
 * A strip of five tool buttons that move the cursor of the data source's open table or refresh it.
 * Each click goes to press, which runs the move and then calls updateButtons. updateButtons
 * enables the buttons from the table's begin and end flags and the source's state, and
 * setDataSource ties it to the source's signals through the FieldLink.
 */
#include "bound/BoundNavigator.h"

#include "bound/DataSource.h"
#include "platform/Application.h"
#include "table/Table.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace bound {

namespace {

// Small glyphs drawn here: a bar and/or a triangle for the moves, a circular arrow for refresh.
QIcon glyph(BoundNavigator::Button which, const QColor &color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Each triangle is 6 wide and spans y 3 to 13 with its point at y 8; a left triangle has its
    // point at x and its flat side at x + 6.
    auto triangle = [&](bool left, qreal x) {
        QPolygonF t;
        if (left)
            t << QPointF(x + 6, 3) << QPointF(x + 6, 13) << QPointF(x, 8);
        else
            t << QPointF(x, 3) << QPointF(x, 13) << QPointF(x + 6, 8);
        p.drawPolygon(t);
    };
    switch (which) {
    case BoundNavigator::First:
        p.drawRect(QRectF(3, 3, 2, 10));
        triangle(true, 6);
        break;
    case BoundNavigator::Prior:
        triangle(true, 5);
        break;
    case BoundNavigator::Next:
        triangle(false, 5);
        break;
    case BoundNavigator::Last:
        triangle(false, 4);
        p.drawRect(QRectF(11, 3, 2, 10));
        break;
    case BoundNavigator::Refresh: {
        QPen pen(color, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so the ring starts at the top and runs
        // 270 degrees counter-clockwise. That leaves the top-right quarter open for the arrow head
        // drawn next.
        p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPolygonF head;
        head << QPointF(8, 0.5) << QPointF(12, 3.5) << QPointF(8, 6.5);
        p.drawPolygon(head);
        break;
    }
    }
    p.end();
    QIcon icon(pixmap);
    return icon;
}

} // namespace

BoundNavigator::BoundNavigator(QWidget *parent) : QWidget(parent)
{
    static const char *const hints[] = { "Erster Datensatz", "Vorheriger Datensatz",
        "Nächster Datensatz", "Letzter Datensatz", "Daten aktualisieren" };
    static const char *const names[] = { "nbFirst", "nbPrior", "nbNext", "nbLast", "nbRefresh" };
    // What a screen reader calls each button (the tool tips stay the German hints).
    static const char *const accessibleNames[]
        = { "First record", "Previous record", "Next record", "Last record", "Refresh data" };
    setFocusPolicy(Qt::NoFocus);
    // Index i is cast to Button, so hints, names and accessibleNames must follow the enum's order
    // from First to Refresh.
    for (int i = 0; i < 5; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setToolTip(QString::fromUtf8(hints[i]));
        b->setAccessibleName(QString::fromLatin1(accessibleNames[i]));
        b->setFocusPolicy(Qt::NoFocus);
        QIcon icon = glyph(static_cast<Button>(i), QColor(0x20, 0x20, 0x20));
        // The light grey copy is registered for the Disabled mode, so a disabled button shows the
        // glyph greyed.
        icon.addPixmap(glyph(static_cast<Button>(i), QColor(0xA0, 0xA0, 0xA0)).pixmap(16, 16),
            QIcon::Disabled);
        b->setIcon(icon);
        b->setAutoRaise(false);
        const Button which = static_cast<Button>(i);
        connect(b, &QToolButton::clicked, this, [this, which] { press(which); });
        m_buttons[static_cast<size_t>(i)] = b;
    }
    // Without a source there is no table yet, so all five buttons start disabled.
    updateButtons();
}

void BoundNavigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int n = static_cast<int>(m_buttons.size());
    for (int i = 0; i < n; ++i) {
        // The edges come from integer division, so the widths add up to width() exactly. At width
        // 103 the edges fall at 0, 20, 41, 61, 82 and 103.
        const int left = width() * i / n;
        const int right = width() * (i + 1) / n;
        m_buttons[static_cast<size_t>(i)]->setGeometry(left, 0, right - left, height());
    }
}

void BoundNavigator::setDataSource(DataSource *source)
{
    const auto update = [this] { updateButtons(); };
    // The record-move entry drops the centre flag. Field changes and update requests are left
    // unconnected.
    m_link.setDataSource(source, { update, [this](bool) { updateButtons(); }, update, {}, {} });
    // Connecting fires no signal, so the buttons are set from the new source here.
    updateButtons();
}

void BoundNavigator::updateButtons()
{
    store::Table *table = m_link.activeTable();
    // activeTable is null without a source, so dataSource() is dereferenced only while a table is
    // open.
    const bool browsing = table && !m_link.dataSource()->editing();
    bool up = false, down = false;
    // bof and eof may throw; a flag the read did not reach stays false, so its buttons stay
    // disabled.
    readGuarded([&] {
        up = table && !table->bof();
        down = table && !table->eof();
    });
    m_buttons[First]->setEnabled(up);
    m_buttons[Prior]->setEnabled(up);
    m_buttons[Next]->setEnabled(down);
    m_buttons[Last]->setEnabled(down);
    m_buttons[Refresh]->setEnabled(browsing);
}

void BoundNavigator::press(Button which)
{
    store::Table *table = m_link.activeTable();
    if (!table)
        return;
    platform::guarded([&] {
        switch (which) {
        case First:
            table->first();
            break;
        case Prior:
            table->prior();
            break;
        case Next:
            table->next();
            break;
        case Last:
            table->last();
            break;
        case Refresh:
            table->refresh();
            break;
        }
    });
    // After any move the cursor may sit at either end, so the buttons are set again.
    updateButtons();
}

} // namespace bound
