#include "find/FindRefresher.h"

#include "datafile/Errors.h"
#include "find/Finder.h"

#include <chrono>

namespace store {

namespace {

// How often, and how long apart, a refresh kept from the file is tried again.
constexpr int kAttempts = 600;
constexpr auto kPause = std::chrono::milliseconds(200);

} // namespace

FindRefresher::FindRefresher(const DataFile &file) : m_thread([this, file] { run(file); }) { }

FindRefresher::~FindRefresher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void FindRefresher::run(const DataFile &file)
{
    try {
        Finder finder(file, std::string());
        for (int attempt = 0; attempt < kAttempts && !m_stop; ++attempt) {
            if (finder.refresh(&m_stop))
                break;
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kPause, [this] { return m_stop.load(); });
        }
    } catch (const DatabaseError &) {
        // Nothing is lost: find brings the text up to date itself, or reads the records.
    }
    m_done = true;
}

} // namespace store
