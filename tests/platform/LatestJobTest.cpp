#include "platform/LatestJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::LatestJob;

namespace {

using namespace std::chrono_literals;

// Waits (bounded, so that a fault cannot hang the run) until done() holds; whether it did.
template<class Done> bool waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

// How a work of the log holds its thread: not at all, until the test releases it (whether or
// not it was asked to stop meanwhile), or until it is asked to stop.
enum class Hold { No, UntilReleased, UntilStopped };

// What the works did, in order: "<name> ran", then "<name> stopped" (it had been asked to) or
// "<name> ended"; and how many ran at once at most.
class Log
{
public:
    std::atomic<bool> released = false;

    LatestJob::Work work(std::string name, Hold hold = Hold::No)
    {
        return [this, name, hold](const LatestJob::Control &control) {
            enter();
            add(name + " ran");
            if (hold == Hold::UntilReleased)
                waitFor([&] { return released.load(); });
            else if (hold == Hold::UntilStopped)
                waitFor([&] { return control.stopRequested(); });
            add(name + (control.stopRequested() ? " stopped" : " ended"));
            leave();
        };
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    size_t size() const { return lines().size(); }
    int mostAtOnce() const { return m_mostAtOnce; }

private:
    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    void enter()
    {
        const int now = ++m_running;
        int most = m_mostAtOnce;
        while (now > most && !m_mostAtOnce.compare_exchange_weak(most, now)) { }
    }
    void leave() { --m_running; }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<int> m_running = 0, m_mostAtOnce = 0;
};

TEST(LatestJob, startReturnsWhileTheWorkRunsOnAThreadOfItsOwn)
{
    LatestJob job;
    std::atomic<bool> started = false, released = false;
    std::thread::id worker;
    job.start([&](const LatestJob::Control &) {
        worker = std::this_thread::get_id();
        started = true;
        waitFor([&] { return released.load(); });
    });
    // Back here while the work is held.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    released = true;
    job.stop();
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());
}

// Typing three keys while the first search runs: the first is asked to stop, the second never
// runs, the third runs to its end after the first has ended, never beside it.
TEST(LatestJob, theNewestWinsAndTheWorksNeverRunAtOnce)
{
    Log log;
    {
        LatestJob job;
        job.start(log.work("first", Hold::UntilReleased));
        ASSERT_TRUE(waitFor([&] { return log.size() >= 1; }));
        job.start(log.work("second"));
        job.start(log.work("third"));
        log.released = true;
        ASSERT_TRUE(waitFor([&] { return log.size() >= 4; }));
    }
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { "first ran", "first stopped", "third ran", "third ended" }));
    EXPECT_EQ(log.mostAtOnce(), 1);
}

TEST(LatestJob, workNotOvertakenRunsToItsEnd)
{
    Log log;
    LatestJob job;
    job.start(log.work("one"));
    ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }));
    job.start(log.work("two"));
    ASSERT_TRUE(waitFor([&] { return log.size() >= 4; }));
    EXPECT_EQ(
        log.lines(), (std::vector<std::string> { "one ran", "one ended", "two ran", "two ended" }));
}

// Closing the dialog: the search that runs is asked to stop and waited for; a newer one that
// waited never runs to its end (the running one may have made room for it already); the job
// takes new work afterwards.
TEST(LatestJob, stopAsksTheWorkToStopAndWaits)
{
    Log log;
    LatestJob job;
    job.start(log.work("running", Hold::UntilStopped));
    ASSERT_TRUE(waitFor([&] { return log.size() >= 1; }));
    job.stop();
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "running ran", "running stopped" }));

    job.start(log.work("older", Hold::UntilStopped));
    ASSERT_TRUE(waitFor([&] { return log.size() >= 3; }));
    job.start(log.work("newest", Hold::UntilStopped));
    job.stop();
    const std::vector<std::string> stopped = log.lines();
    ASSERT_GE(stopped.size(), 4U);
    EXPECT_EQ(stopped[3], "older stopped");
    EXPECT_TRUE(stopped.size() == 4 || stopped.back() == "newest stopped") << stopped.back();

    job.start(log.work("after"));
    ASSERT_TRUE(waitFor([&] { return log.size() >= stopped.size() + 2; }));
    EXPECT_EQ(log.lines().back(), "after ended");
}

TEST(LatestJob, destroyingTheJobStopsTheWorkAndWaitsForIt)
{
    Log log;
    {
        LatestJob job;
        job.start(log.work("held", Hold::UntilStopped));
        ASSERT_TRUE(waitFor([&] { return log.size() >= 1; }));
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "held ran", "held stopped" }));
}

} // namespace
