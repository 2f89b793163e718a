#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the paint events of the widgets it is installed on; or, made for a window, of every
// widget in that window, watched from the application while the counter lives.
class PaintCounter : public QObject
{
public:
    PaintCounter() = default;
    explicit PaintCounter(const QWidget *window) : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintCounter() override
    {
        if (m_window)
            QCoreApplication::instance()->removeEventFilter(this);
    }
    PaintCounter(const PaintCounter &) = delete;
    PaintCounter &operator=(const PaintCounter &) = delete;

    int paints = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint
            && (!m_window
                || (watched->isWidgetType()
                    && static_cast<QWidget *>(watched)->window() == m_window)))
            ++paints;
        return false;
    }

private:
    const QWidget *m_window = nullptr;
};
