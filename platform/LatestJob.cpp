/*
 * Runs each started work on a single pooled thread. A start raises the previous work's shared stop
 * flag and drops any queued work, so the newest work wins.
 */
#include "platform/LatestJob.h"

namespace platform {

LatestJob::LatestJob()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

LatestJob::~LatestJob()
{
    stop();
}

void LatestJob::stopCurrent()
{
    if (m_current)
        m_current->store(true);
    m_pool.clear();
}

void LatestJob::start(Work work)
{
    stopCurrent();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_current = stop;
    m_pool.start([stop, work = std::move(work)] {
        // Work whose flag was raised before it began never runs.
        if (!stop->load())
            work(Control(*stop));
    });
}

void LatestJob::stop()
{
    stopCurrent();
    m_pool.waitForDone();
    m_current.reset();
}

} // namespace platform
