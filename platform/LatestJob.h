#pragma once

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Runs work on a thread of its own, the newest winning: a start asks the work that runs to stop
// and drops work that still waits, so that only the newest runs to its end. One work at a time,
// never two at once, so works may share what is not made for two threads (a connection). A
// start returns at once; what the work finds, or throws, is its own to hand back (a queued
// call to the window). As with BackgroundJob, the work never touches a widget.
class LatestJob
{
public:
    // What the work sees on its thread.
    class Control
    {
    public:
        // Whether the work is to stop: a newer one was started, or stop() was called.
        bool stopRequested() const { return m_stop.load(); }
        // The same as a flag, for a loop below that checks one of its own.
        const std::atomic<bool> &stopFlag() const { return m_stop; }

    private:
        friend class LatestJob;
        explicit Control(const std::atomic<bool> &stop) : m_stop(stop) { }
        const std::atomic<bool> &m_stop;
    };
    using Work = std::function<void(const Control &)>;

    LatestJob();
    // Stops the work that runs and waits for it.
    ~LatestJob();
    LatestJob(const LatestJob &) = delete;
    LatestJob &operator=(const LatestJob &) = delete;

    // Starts work after the one that runs, which is asked to stop; returns at once.
    void start(Work work);
    // Asks the work that runs to stop, drops any that waits, and waits until none runs.
    void stop();

private:
    void stopCurrent();

    // Kept alive: a keystroke's search starts on the thread that is there.
    QThreadPool m_pool;
    // The newest work's flag; the work holds it too.
    std::shared_ptr<std::atomic<bool>> m_current;
};

} // namespace platform
