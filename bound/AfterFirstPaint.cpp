/*
 * Runs a callback once after a widget's first paint: a watch object parented to the widget filters
 * its events, drops the filter at the first Paint event, queues the callback and then deletes
 * itself.
 */
#include "bound/AfterFirstPaint.h"

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

namespace bound {

namespace {

class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<void()> action)
        : QObject(widget), m_action(std::move(action))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            // Queued: the paint in progress finishes and reaches the screen first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_action();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // Returning false lets the paint reach the widget; the watch only observes.
        return false;
    }

private:
    std::function<void()> m_action;
    bool m_seen = false;
};

} // namespace

void afterFirstPaint(QWidget *widget, std::function<void()> action)
{
    // Owned by the widget, so it is destroyed with the widget if no paint ever comes.
    new PaintWatch(widget, std::move(action));
}

} // namespace bound
