/*
 * Tests LongJob, which runs a callable on another thread while the window's thread goes on
 * handling events. Each test schedules probes on the window's thread with single-shot timers, then
 * calls run, which blocks the test until the work ends. The work and the probes meet through
 * atomics: holdUntil keeps the work busy until a probe sets a flag or a stop is requested, and
 * repeatUntil polls on the window's thread until a condition holds. The tests expect run to return
 * true when the work ended and false when a closed or destroyed window stopped it, and to rethrow
 * what the work threw.
 */
#include "LongJobTest.h"

#include "base/Errors.h"
#include "platform/LongJob.h"
#include "tests/support/PaintCounter.h"

#include <QEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using platform::LongJob;

namespace {

// Holds the work on its thread until released or stopped; bounded, so that a fault cannot
// hang the run. Whether it was released.
bool holdUntil(const std::atomic<bool> &released, const LongJob::Control &control)
{
    // The 20-second deadline only ends a job that is never released or stopped; in a passing test
    // the flag or a stop request ends the loop long before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released && !control.stopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads the flag again after the loop, so a timeout or a stop request gives false even though
    // the loop has ended.
    return released;
}

// Calls step on the window's thread every few milliseconds until it returns true (bounded).
void repeatUntil(QObject *context, std::function<bool()> step, int attempts = 2000)
{
    // Each call that fails schedules the next one, so step runs at most attempts+1 times, 5 ms
    // apart: with the default 2000 that is 2001 calls, about ten seconds. The timer is tied to
    // context, so it is dropped with that object. The lambda captures by value because it runs
    // after this call has returned.
    QTimer::singleShot(5, context, [=] {
        if (!step() && attempts > 0)
            repeatUntil(context, step, attempts - 1);
    });
}

} // namespace

void LongJobTest::workRunsOffTheWindowThread()
{
    QWidget window;
    LongJob job(&window);
    QThread *workThread = nullptr;
    int result = 0;
    // run blocks until the work returns, so plain locals captured by reference can be read right
    // after it.
    QVERIFY(job.run([&](LongJob::Control &) {
        workThread = QThread::currentThread();
        result = 42;
    }));
    QVERIFY(workThread);
    // The test runs on the window's thread, so the work's thread must be a different one.
    QVERIFY(workThread != QThread::currentThread());
    QCOMPARE(result, 42);
    QVERIFY(!job.isRunning());
}

void LongJobTest::windowsPaintAndTimersFireWhileTheJobRuns()
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    window.installEventFilter(&counter);
    LongJob job(&window);
    std::atomic<bool> released = false;
    int paintsWhileRunning = 0;
    bool runningThen = false;
    // The update queued with zero delay asks for a paint, which can only arrive if the window's
    // thread keeps handling events while run blocks.
    QTimer::singleShot(0, &window, [&] { window.update(); });
    // Waits for the first counted paint, records whether the job was still running, and only then
    // releases the work, so the paint seen here happened during the job.
    repeatUntil(&window, [&] {
        if (counter.paints == 0)
            return false;
        paintsWhileRunning = counter.paints;
        runningThen = job.isRunning();
        released = true;
        return true;
    });
    bool wasReleased = false;
    QVERIFY(
        job.run([&](LongJob::Control &control) { wasReleased = holdUntil(released, control); }));
    // False here would mean the work hit the deadline instead of being released by the probe.
    QVERIFY(wasReleased);
    QVERIFY(paintsWhileRunning > 0);
    QVERIFY(runningThen);
}

void LongJobTest::aSecondStartWhileAJobRunsDoesNothing()
{
    QWidget window;
    LongJob job(&window);
    std::atomic<bool> released = false;
    // secondStarted starts as true, so a refused start must actively set it to false.
    bool secondStarted = true, secondRan = false;
    // Fires while the first work is held. The second run must refuse at once, and setting the flag
    // afterwards lets the first work finish.
    QTimer::singleShot(0, &window, [&] {
        secondStarted = job.run([&](LongJob::Control &) { secondRan = true; });
        released = true;
    });
    QVERIFY(job.run([&](LongJob::Control &control) { holdUntil(released, control); }));
    QVERIFY(!secondStarted);
    QVERIFY(!secondRan);
    // Once the first has ended, the next one runs.
    QVERIFY(job.run([&](LongJob::Control &) { secondRan = true; }));
    QVERIFY(secondRan);
}

void LongJobTest::whatTheWorkThrowsIsThrownByRun()
{
    QWidget window;
    LongJob job(&window);
    // The exception raised on the work's thread must come out of run on the caller's thread, with
    // its message unchanged.
    try {
        (void)job.run([](LongJob::Control &) { throw base::Error("Festplatte voll"); });
        QFAIL("nothing thrown");
    } catch (const base::Error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Festplatte voll"));
    }
    QVERIFY(!job.isRunning());
    // After a throw the job must accept new work.
    QVERIFY(job.run([](LongJob::Control &) {}));
}

// The dialog shows once the work first tells its progress, modal, with that progress; its
// Cancel asks the work to stop, and the work decides what it hands back.
void LongJobTest::progressShowsTheDialogWhoseCancelStopsTheWork()
{
    QWidget window;
    LongJob job(&window);
    QProgressDialog progress(QStringLiteral("Working"), QStringLiteral("Cancel"), 0, 100, &window);
    progress.setWindowModality(Qt::ApplicationModal);
    // Auto close and auto reset are off, so any hiding of the dialog at the end is the job's
    // doing, which the last check tests.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    bool visibleBeforeTold = true, modal = false;
    int shownValue = -1;
    std::atomic<bool> told = false, looked = false;
    // First probe: it runs while the work waits for looked, which is before tell, and records
    // whether the dialog already shows.
    QTimer::singleShot(0, &window, [&] {
        visibleBeforeTold = progress.isVisible();
        looked = true;
    });
    // Second probe: once the dialog appears, it records the dialog's modality and value, then
    // clicks the first push button found, the dialog's Cancel.
    repeatUntil(&window, [&] {
        if (!progress.isVisible())
            return false;
        modal = progress.isModal();
        shownValue = progress.value();
        const auto buttons = progress.findChildren<QPushButton *>();
        if (!buttons.isEmpty())
            buttons.front()->click();
        return true;
    });
    bool stoppedByCancel = false;
    // The work returns normally after Cancel, so run is expected to report true here.
    QVERIFY(job.run(
        [&](LongJob::Control &control) {
            // Before anything is told, the dialog stays hidden.
            holdUntil(looked, control);
            control.tell(37);
            told = true;
            // A flag that is never set: holdUntil then returns only on a stop request or at the
            // deadline.
            const std::atomic<bool> never = false;
            holdUntil(never, control);
            // Read right after the wait, so it tells whether a stop request ended the wait rather
            // than the deadline.
            stoppedByCancel = control.stopRequested();
        },
        &progress));
    QVERIFY(told);
    QVERIFY(!visibleBeforeTold);
    QVERIFY(modal);
    QCOMPARE(shownValue, 37);
    QVERIFY(stoppedByCancel);
    QVERIFY(!progress.isVisible());
}

void LongJobTest::closingTheWindowStopsTheJob()
{
    QWidget window;
    window.show();
    LongJob job(&window);
    // Closes the window from its own thread while run blocks on the work.
    QTimer::singleShot(0, &window, [&] { window.close(); });
    bool stopped = false;
    const bool ended = job.run([&](LongJob::Control &control) {
        const std::atomic<bool> never = false;
        holdUntil(never, control);
        stopped = control.stopRequested();
        control.checkpoint();
    });
    // A job stopped by the close makes run report false.
    QVERIFY(!ended);
    QVERIFY(stopped);
    QVERIFY(!job.isRunning());
}

void LongJobTest::destroyingTheWindowDuringTheJobStopsItToo()
{
    // Both are on the heap because the timer deletes the window during run; the test expects the
    // job to go with it, which the QPointer observes.
    auto *window = new QWidget;
    auto *job = new LongJob(window);
    QPointer<LongJob> alive(job);
    // No context object is given, so this timer is not tied to the window it deletes.
    QTimer::singleShot(0, [window] { delete window; });
    std::atomic<bool> stopped = false;
    const bool ended = job->run([&](LongJob::Control &control) {
        const std::atomic<bool> never = false;
        holdUntil(never, control);
        stopped = control.stopRequested();
    });
    QVERIFY(!ended);
    QVERIFY(stopped);
    // The QPointer is null, so the job object was destroyed along with its window.
    QVERIFY(!alive);
}
