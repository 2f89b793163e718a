#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>

class QThread;
class QWidget;

namespace platform {

// Runs work on a thread of its own while the user goes on (browsing, searching, typing): it is
// started and returns at once, with no dialog, and its end is handed back to the window's
// thread. One job at a time: a start while one runs does nothing. Closing the window asks the
// work to stop and waits for it, so that it ends cleanly before the program does; what it had
// committed stays. As with LongJob, the work never touches a widget or the window's table.
class BackgroundJob : public QObject
{
    Q_OBJECT
public:
    // What the work sees on its thread.
    class Control
    {
    public:
        // Whether the work is to stop: its window is closing, or stop() was called.
        bool stopRequested() const { return m_stop.load(); }

    private:
        friend class BackgroundJob;
        explicit Control(const std::atomic<bool> &stop) : m_stop(stop) { }
        const std::atomic<bool> &m_stop;
    };
    using Work = std::function<void(const Control &)>;
    // Called on the window's thread once the work has ended by itself, with what it threw
    // (null when it returned). Not called when the work was stopped by its window closing or
    // by stop().
    using Done = std::function<void(std::exception_ptr)>;

    explicit BackgroundJob(QWidget *window);
    // Stops a job that runs and waits for it.
    ~BackgroundJob() override;

    bool isRunning() const { return m_thread != nullptr; }

    // Starts work on its thread and returns at once; false, with nothing started, when a job
    // runs already.
    bool start(Work work, Done done);
    // Asks the work to stop and waits until it has; done is not called.
    void stop();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();

    std::atomic<bool> m_stop = false;
    // Written by the work's thread before it ends, read here after it has.
    std::exception_ptr m_error;
    QThread *m_thread = nullptr;
    Done m_done;
};

} // namespace platform
