#include "platform/LongJob.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>

#include <memory>

namespace platform {

namespace {

// Why the job's event loop returned; anything else (0) is the program's end.
constexpr int kEnded = 1;
constexpr int kShowProgress = 2;
constexpr int kWindowClosing = 3;

} // namespace

bool LongJob::Control::stopRequested() const
{
    return m_job.m_stop.load();
}

void LongJob::Control::checkpoint() const
{
    if (stopRequested())
        throw Stopped {};
}

void LongJob::Control::tell(int progress)
{
    // Queued to the window's thread, where the job's loop shows it.
    emit m_job.progressed(progress);
}

LongJob::LongJob(QWidget *window) : QObject(window)
{
    window->installEventFilter(this);
}

// Destroyed while its job runs (its window goes away from inside the job's loop): the work is
// stopped and waited for, so that nothing it uses goes before it.
LongJob::~LongJob()
{
    if (!m_thread)
        return;
    m_stop = true;
    m_loop->exit(kWindowClosing);
    m_thread->wait();
}

bool LongJob::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_loop) {
        m_stop = true;
        m_loop->exit(kWindowClosing);
    }
    return QObject::eventFilter(watched, event);
}

bool LongJob::run(const Work &work, QProgressDialog *progress)
{
    if (m_thread)
        return false;
    m_stop = false;
    m_error = nullptr;
    m_stoppedAtCheckpoint = false;
    const std::unique_ptr<QThread> thread(QThread::create([this, &work] { runOnThread(work); }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, [&loop] { loop.exit(kEnded); });
    m_thread = thread.get();
    m_loop = &loop;
    const QPointer<LongJob> alive(this);
    thread->start();
    const int why = waitForEnd(loop, progress);
    if (!alive)
        return false;
    m_loop = nullptr;
    if (why != kEnded)
        m_stop = true;
    thread->wait();
    m_thread = nullptr;
    if (progress)
        progress->hide();
    if (why != kEnded || m_stoppedAtCheckpoint)
        return false;
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    return true;
}

void LongJob::runOnThread(const Work &work)
{
    Control control(*this);
    try {
        work(control);
    } catch (const Stopped &) {
        m_stoppedAtCheckpoint = true;
    } catch (...) {
        m_error = std::current_exception();
    }
}

// Runs the window's events until the job ends. Until progress shows, the user's input waits
// for later, as it did when the work ran on the window's thread; then the modal dialog keeps it
// from the other windows.
int LongJob::waitForEnd(QEventLoop &loop, QProgressDialog *progress)
{
    if (!progress)
        return loop.exec(QEventLoop::ExcludeUserInputEvents);
    auto *bar = new QProgressBar;
    bar->setRange(progress->minimum(), progress->maximum());
    progress->setBar(bar);
    // Stops the dialog's own timer, which would show it before the work has told anything.
    progress->reset();
    const QMetaObject::Connection cancel
        = connect(progress, &QProgressDialog::canceled, &loop, [this] { m_stop = true; });
    connect(this, &LongJob::progressed, &loop, [&loop, bar, progress, this](int value) {
        bar->setValue(value);
        if (!progress->isVisible() && !m_stop)
            loop.exit(kShowProgress);
    });
    int why = loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (why == kShowProgress) {
        progress->show();
        why = loop.exec();
    }
    disconnect(cancel);
    return why;
}

} // namespace platform
