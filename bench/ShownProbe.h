#pragma once

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace bench {

// Wall-clock now, in seconds since the epoch, the unit of the shell's $EPOCHREALTIME.
inline double epochSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Ends the event loop once a window has been painted for the first time: the first paint event
// of any of its widgets queues the end, which runs after the whole paint has been flushed to the
// screen. It then prints one line of key=value figures.
class ShownProbe : public QObject
{
public:
    // launchedAt: when the shell started this process ($EPOCHREALTIME), or 0 if unknown.
    ShownProbe(QWidget *window, double launchedAt, double mainAt)
        : m_window(window), m_launchedAt(launchedAt), m_mainAt(mainAt)
    {
        qApp->installEventFilter(this);
    }

    std::string extra; // appended to the printed line

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_done = true;
            QMetaObject::invokeMethod(
                this, [this] { report(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        const double shown = epochSeconds();
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("exec_to_shown_ms=%.2f main_to_shown_ms=%.2f peak_rss_mb=%.1f%s\n",
            m_launchedAt > 0 ? (shown - m_launchedAt) * 1e3 : -1.0, (shown - m_mainAt) * 1e3,
            static_cast<double>(usage.ru_maxrss) / 1024.0, extra.c_str());
        std::fflush(stdout);
        QApplication::quit();
    }

    QWidget *m_window;
    double m_launchedAt;
    double m_mainAt;
    bool m_done = false;
};

// The launch time handed over as the first argument, if any.
inline double launchTime(int argc, char **argv)
{
    return argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
}

} // namespace bench
