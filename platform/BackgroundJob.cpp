/*
 * Runs one work function on a QThread and passes it a Control that reads the shared stop flag. The
 * work's end comes back to the window's thread through a queued finished signal. A non-null
 * m_thread marks a running job, and whichever of finish() and stop() runs first clears it and
 * deletes the thread. Whatever the work throws is kept in m_error and handed to done.
 */
#include "platform/BackgroundJob.h"

#include <QEvent>
#include <QThread>
#include <QWidget>

#include <memory>

namespace platform {

BackgroundJob::BackgroundJob(QWidget *window) : QObject(window)
{
    // Watching the window lets its close event stop the job.
    window->installEventFilter(this);
}

BackgroundJob::~BackgroundJob()
{
    stop();
}

bool BackgroundJob::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close)
        stop();
    return QObject::eventFilter(watched, event);
}

bool BackgroundJob::start(Work work, Done done)
{
    if (m_thread)
        return false;
    m_stop = false;
    m_error = nullptr;
    m_done = std::move(done);
    // The work's lambda uses this, so the job object must outlive the thread. The destructor's
    // stop() waits for the thread to end.
    m_thread = QThread::create([this, work = std::move(work)] {
        const Control control(m_stop);
        try {
            work(control);
        } catch (...) {
            // The exception is caught on the work's thread so that it reaches done instead of
            // leaving the thread's function.
            m_error = std::current_exception();
        }
    });
    // Queued: finished is emitted on the work's thread, finish runs on the window's.
    connect(m_thread, &QThread::finished, this, &BackgroundJob::finish, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void BackgroundJob::stop()
{
    if (!m_thread)
        return;
    m_stop = true;
    const std::unique_ptr<QThread> thread(std::exchange(m_thread, nullptr));
    // If a finished call is already queued, finish() later finds m_thread null and returns, so
    // done is not run.
    thread->disconnect(this);
    // This blocks until the work returns. Work that never checks stopRequested() holds the
    // window's thread here until it ends.
    thread->wait();
    m_done = nullptr;
    m_error = nullptr;
}

void BackgroundJob::finish()
{
    if (!m_thread)
        return;
    const std::unique_ptr<QThread> thread(std::exchange(m_thread, nullptr));
    // After wait() the work's thread has ended, so its write to m_error is visible here.
    thread->wait();
    const Done done = std::exchange(m_done, nullptr);
    const std::exception_ptr error = std::exchange(m_error, nullptr);
    // The next job may start from inside done.
    if (done)
        done(error);
}

} // namespace platform
