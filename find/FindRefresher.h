#pragma once

#include "datafile/DataFile.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace store {

// Brings the kept find text of an open table's file up to date on a thread of its own, so that
// the first find after a start, an import or another program's changes finds it ready. It
// never waits for a lock: while the file is being read or written (the orders read in the
// background, another program), it tries again a little later, for a while.
class FindRefresher
{
public:
    explicit FindRefresher(const DataFile &file);
    // Stops after the batch in progress and waits for the thread.
    ~FindRefresher();
    FindRefresher(const FindRefresher &) = delete;
    FindRefresher &operator=(const FindRefresher &) = delete;

    // Whether the thread has ended: the find text is up to date, or it gave up.
    bool done() const { return m_done; }

private:
    void run(const DataFile &file);

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_done { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace store
