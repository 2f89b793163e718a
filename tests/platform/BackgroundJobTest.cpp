/*
 * Checks BackgroundJob against a QWidget owner. start hands over a work function that runs on
 * another thread with a Control it can poll for stopRequested(), and an end function that gets the
 * work's exception or null on that window's thread. Each case drives the main thread's events
 * through QTest waits while the work runs. Closing or deleting the window must stop the work and
 * wait for it, and the end function must then not run.
 */
#include "BackgroundJobTest.h"

#include "base/Errors.h"
#include "platform/BackgroundJob.h"

#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

using platform::BackgroundJob;

namespace {

// Holds the work on its thread until released or stopped; bounded, so that a fault cannot
// hang the run. Whether it was released.
bool holdUntil(const std::atomic<bool> &released, const BackgroundJob::Control &control)
{
    // The 20 s bound ends the hold even when neither release nor stop arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released && !control.stopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reports the release alone, so a hold ended by a stop or the deadline returns false.
    return released;
}

// Runs the window's events until done() or 20 s.
bool waitFor(const std::function<bool()> &done)
{
    // Unlike the sleep loop above, qWaitFor processes events, so queued end calls and timers can
    // run meanwhile.
    return QTest::qWaitFor(done, 20000);
}

} // namespace

void BackgroundJobTest::startReturnsWhileTheWorkRunsAndItsEndComesBackToTheWindowThread()
{
    QWidget window;
    BackgroundJob job(&window);
    std::atomic<bool> released = false, started = false;
    QThread *workThread = nullptr, *doneThread = nullptr;
    int ends = 0;
    // start returns true when it accepts the job.
    QVERIFY(job.start(
        [&](const BackgroundJob::Control &control) {
            workThread = QThread::currentThread();
            started = true;
            holdUntil(released, control);
        },
        [&](std::exception_ptr error) {
            QVERIFY(!error);
            doneThread = QThread::currentThread();
            ++ends;
        }));
    // Back here while the work is held: the window's timers fire meanwhile.
    QVERIFY(job.isRunning());
    bool timerFired = false;
    // A zero-delay timer firing while the work is still held shows that start did not block the
    // event loop.
    QTimer::singleShot(0, &window, [&] { timerFired = true; });
    QVERIFY(waitFor([&] { return timerFired && started; }));
    QCOMPARE(ends, 0);
    QVERIFY(job.isRunning());
    released = true;
    QVERIFY(waitFor([&] { return ends > 0; }));
    QCOMPARE(ends, 1);
    QVERIFY(workThread != QThread::currentThread());
    // The end function must run on the thread that started the job, here the test's main thread.
    QCOMPARE(doneThread, QThread::currentThread());
    QVERIFY(!job.isRunning());
}

void BackgroundJobTest::aSecondStartWhileAJobRunsDoesNothing()
{
    QWidget window;
    BackgroundJob job(&window);
    std::atomic<bool> released = false;
    bool firstEnded = false, secondRan = false, secondEnded = false;
    QVERIFY(job.start([&](const BackgroundJob::Control &control) { holdUntil(released, control); },
        [&](std::exception_ptr) { firstEnded = true; }));
    // While the first job runs, start refuses the second and returns false.
    QVERIFY(!job.start([&](const BackgroundJob::Control &) { secondRan = true; },
        [&](std::exception_ptr) { secondEnded = true; }));
    released = true;
    QVERIFY(waitFor([&] { return firstEnded; }));
    // The extra 20 ms gives a wrongly queued second job time to show itself before the checks.
    QTest::qWait(20);
    QVERIFY(!secondRan);
    QVERIFY(!secondEnded);
}

void BackgroundJobTest::whatTheWorkThrowsIsHandedToItsEnd()
{
    QWidget window;
    BackgroundJob job(&window);
    QString message;
    bool ended = false;
    // The thrown base::Error must reach the end function as its exception_ptr.
    QVERIFY(job.start([](const BackgroundJob::Control &) { throw base::Error("Server fort"); },
        [&](std::exception_ptr error) {
            ended = true;
            try {
                // A null pointer means the work ended without an exception, so there is nothing to
                // rethrow.
                if (error)
                    std::rethrow_exception(error);
            } catch (const base::Error &e) {
                message = QString::fromUtf8(e.what());
            }
        }));
    QVERIFY(waitFor([&] { return ended; }));
    QCOMPARE(message, QStringLiteral("Server fort"));
}

void BackgroundJobTest::theNextJobCanStartFromTheEndOfTheLast()
{
    QWidget window;
    BackgroundJob job(&window);
    bool restarted = false, secondEnded = false;
    QVERIFY(job.start([](const BackgroundJob::Control &) {},
        [&](std::exception_ptr) {
            // The first job counts as finished by the time its end function runs, so a new start
            // from inside it is accepted.
            restarted = job.start([](const BackgroundJob::Control &) {},
                [&](std::exception_ptr) { secondEnded = true; });
        }));
    QVERIFY(waitFor([&] { return secondEnded; }));
    QVERIFY(restarted);
}

void BackgroundJobTest::closingTheWindowStopsTheWorkAndWaitsForIt()
{
    QWidget window;
    window.show();
    BackgroundJob job(&window);
    std::atomic<bool> started = false, stopped = false, finished = false;
    bool ended = false;
    QVERIFY(job.start(
        [&](const BackgroundJob::Control &control) {
            started = true;
            const std::atomic<bool> never = false;
            holdUntil(never, control);
            stopped = control.stopRequested();
            // Work that takes a while to wind up is waited for.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        },
        [&](std::exception_ptr) { ended = true; }));
    QVERIFY(waitFor([&] { return started.load(); }));
    window.close();
    // finished is read right after close() returns, with no wait, so close must block until the
    // work, including its 50 ms wind-up, has returned.
    QVERIFY(finished);
    QVERIFY(stopped);
    QVERIFY(!job.isRunning());
    QTest::qWait(20);
    // A stopped job must not call its end function, even after events have had 20 ms to run.
    QVERIFY(!ended);
}

void BackgroundJobTest::destroyingTheWindowDuringTheJobStopsItToo()
{
    // Both are made on the heap so that the window can be destroyed while the job still runs.
    auto *window = new QWidget;
    auto *job = new BackgroundJob(window);
    std::atomic<bool> started = false, stopped = false;
    bool ended = false;
    QVERIFY(job->start(
        [&](const BackgroundJob::Control &control) {
            started = true;
            const std::atomic<bool> never = false;
            holdUntil(never, control);
            stopped = control.stopRequested();
        },
        [&](std::exception_ptr) { ended = true; }));
    QVERIFY(waitFor([&] { return started.load(); }));
    delete window;
    // stopped is read right after the delete, so destroying the window must wait for the work to
    // return.
    QVERIFY(stopped);
    QTest::qWait(20);
    QVERIFY(!ended);
}
