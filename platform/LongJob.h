#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>

class QEventLoop;
class QProgressDialog;
class QThread;
class QWidget;

namespace platform {

// Runs long work (an import, an export) on a thread of its own, so that the windows keep
// painting and answering, and hands its end back to the window's thread by queued signal. The
// work never touches a widget or the window's table: what it needs is made before it starts,
// and what it leaves is taken over once it has ended. One job at a time: a start while one runs
// does nothing, so that nothing else writes while a job writes.
class LongJob : public QObject
{
    Q_OBJECT
public:
    // What the work sees on its thread.
    class Control
    {
    public:
        // Whether the work is to stop: its Cancel was pressed, or its window is closing.
        bool stopRequested() const;
        // Throws Stopped when the work is to stop; for work that has no cancel of its own.
        void checkpoint() const;
        // Tells how far the work has got, in the steps of the progress dialog's bar.
        void tell(int progress);

    private:
        friend class LongJob;
        explicit Control(LongJob &job) : m_job(job) { }
        LongJob &m_job;
    };
    struct Stopped
    {
    };
    using Work = std::function<void(Control &)>;

    // Closing window stops a job that runs.
    explicit LongJob(QWidget *window);
    ~LongJob() override;

    bool isRunning() const { return m_thread != nullptr; }

    // Runs work on its thread and returns once it has ended; what it threw is thrown here.
    // Meanwhile the windows paint; the user's input waits until progress, when given, shows:
    // modal, once the work first tells how far it has got, its Cancel asking the work to stop.
    // Returns false, at once, when a job runs already, and, once the work has stopped, when it
    // was stopped by its window closing, by the program's end or at a checkpoint: the caller
    // then leaves everything as it is and returns.
    [[nodiscard]] bool run(const Work &work, QProgressDialog *progress = nullptr);

signals:
    void progressed(int progress);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runOnThread(const Work &work);
    int waitForEnd(QEventLoop &loop, QProgressDialog *progress);

    std::atomic<bool> m_stop = false;
    // Written by the work's thread before it ends, read here after it has.
    std::exception_ptr m_error;
    bool m_stoppedAtCheckpoint = false;
    QThread *m_thread = nullptr;
    QEventLoop *m_loop = nullptr;
};

} // namespace platform
