/*
 * Reads orders of record ids on one background thread. add() queues a Job; run() waits for a task,
 * runs any runFirst() work before the next job, then takeJob() marks the job busy and notes the
 * current epoch. readOne() reads it inside one read transaction, and finishJob() keeps the result
 * in m_done only if the epoch has not moved. take() removes a queued job, waits for a busy one, or
 * hands over a finished one. clear() and the destructor raise m_epoch, which makes a read in
 * progress stop at its next check and drops its result; every other shared field is guarded by
 * m_mutex.
 */
#include "table/OrderReader.h"

#include "datafile/Database.h"
#include "datafile/Errors.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace store {

namespace {

// How often a read looks whether it has been abandoned (and tells the hooks).
const std::size_t kRowsBetweenChecks = 4096;

} // namespace

OrderReader::OrderReader(DataFile file, CommitClock &clock, OrderReadHooks *hooks)
    : m_file(std::move(file)), m_clock(clock), m_hooks(hooks)
{
    // The thread starts in the constructor body, after every member has been initialised, so run()
    // never sees a half-built reader.
    m_thread = std::thread([this] { run(); });
}

OrderReader::~OrderReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Raising the epoch makes a read in progress fail its next check and ends a busy wait
        // inside connect()'s callback.
        ++m_epoch;
    }
    m_changed.notify_all();
    m_thread.join();
}

void OrderReader::add(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // A duplicate is ignored whether it is being read, already read (successfully or not) or
        // still queued.
        if ((m_busy && m_reading == job.name) || m_done.count(job.name))
            return;
        for (const Job &queued : m_queue)
            if (queued.name == job.name)
                return;
        m_queue.push_back(std::move(job));
    }
    m_changed.notify_all();
}

std::optional<ReadOrder> OrderReader::take(const std::string &name)
{
    std::unique_lock lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        if (it->name == name) {
            m_queue.erase(it);
            return std::nullopt;
        }
    // An entry already in m_done needs no wait.
    if (m_busy && m_reading == name && !m_done.count(name)) {
        if (m_hooks) {
            // The hook runs without the mutex, so it may call back into the reader or change the
            // table.
            lock.unlock();
            m_hooks->waiting(name);
            lock.lock();
        }
        const std::uint64_t epoch = m_epoch;
        // busy turning false also ends the wait: after a clear(), finishJob() drops the result,
        // and the loop falls through to nullopt.
        m_changed.wait(lock, [&] { return m_done.count(name) || m_epoch != epoch || !m_busy; });
    }
    auto it = m_done.find(name);
    if (it == m_done.end())
        return std::nullopt;
    // A failed read is forgotten, so a later add() can queue the order again.
    if (!it->second) {
        m_done.erase(it);
        return std::nullopt;
    }
    ReadOrder result = std::move(*it->second);
    m_done.erase(it);
    return result;
}

void OrderReader::runFirst(std::function<void(Connection *)> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_changed.notify_all();
}

bool OrderReader::hasRead(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    return m_done.count(name) != 0;
}

void OrderReader::prefer(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(
        m_queue.begin(), m_queue.end(), [&](const Job &job) { return job.name == name; });
    if (it != m_queue.end() && it != m_queue.begin())
        std::rotate(m_queue.begin(), it, it + 1);
}

bool OrderReader::pending(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    if (m_done.count(name))
        return false;
    if (m_busy && m_reading == name)
        return true;
    return std::any_of(
        m_queue.begin(), m_queue.end(), [&](const Job &job) { return job.name == name; });
}

void OrderReader::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_done.clear();
        ++m_epoch;
    }
    m_changed.notify_all();
}

bool OrderReader::holdsNothing() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_busy && m_done.empty();
}

bool OrderReader::reading() const
{
    std::lock_guard lock(m_mutex);
    return !m_queue.empty() || m_busy;
}

bool OrderReader::connect(Connection &db)
{
    // Read-only and checked to be the file the table opened: a file put in its place since then
    // is never read into the table's orders.
    try {
        Database::connect(db, m_file, Database::Access::Read);
        struct stat st;
        // A file whose device or inode differs from those recorded when the table opened counts as
        // not there.
        if (::stat(m_file.path.c_str(), &st) != 0 || st.st_dev != m_file.device
            || st.st_ino != m_file.inode)
            return false;
        // A wait for another program's lock ends as soon as the read is abandoned.
        db.waitWhenBusy(m_file.busyTimeoutMs, [this] {
            std::lock_guard lock(m_mutex);
            // The epoch differs from m_readingEpoch only after clear() or stop, so the wait ends
            // for an abandoned read only.
            return m_stop || m_epoch != m_readingEpoch;
        });
        // A negative cache_size is in KiB, so this gives the connection about 16 MiB of page
        // cache.
        db.exec("PRAGMA cache_size=-16384");
        return true;
    } catch (const DatabaseError &) {
        return false;
    }
}

void OrderReader::run()
{
    Connection db;
    bool opened = false;
    bool usable = false;
    // The connection is opened at the first task and only once; a failure is remembered and never
    // retried.
    auto usableConnection = [&] {
        if (!opened) {
            opened = true;
            usable = connect(db);
        }
        return usable;
    };
    for (;;) {
        std::function<void(Connection *)> work;
        if (!waitForTask(work))
            return;
        if (work) {
            work(usableConnection() ? &db : nullptr);
            continue;
        }
        Job job;
        std::uint64_t epoch = 0;
        // clear() may have emptied the queue since waitForTask() woke, so an empty queue just
        // loops back.
        if (!takeJob(job, epoch))
            continue;
        const bool canRead = usableConnection();
        ReadOrder order;
        bool ok = false;
        try {
            ok = canRead && readOne(db, job, epoch, order);
        } catch (const DatabaseError &) {
            // The table reads the order itself when it needs it.
        }
        // Called on failure too, so busy is cleared and any take() waiting on this order wakes.
        finishJob(job, epoch, ok, order);
    }
}

bool OrderReader::waitForTask(std::function<void(Connection *)> &work)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stop || !m_queue.empty() || !m_work.empty(); });
    // Stop wins over queued jobs and work, which are dropped.
    if (m_stop)
        return false;
    if (!m_work.empty()) {
        work = std::move(m_work.front());
        m_work.pop_front();
    }
    return true;
}

bool OrderReader::takeJob(Job &job, std::uint64_t &epoch)
{
    std::unique_lock lock(m_mutex);
    if (m_queue.empty())
        return false;
    job = std::move(m_queue.front());
    m_queue.pop_front();
    m_reading = job.name;
    m_busy = true;
    // m_readingEpoch is what connect()'s busy callback compares against.
    epoch = m_readingEpoch = m_epoch;
    return true;
}

void OrderReader::finishJob(const Job &job, std::uint64_t epoch, bool ok, ReadOrder &order)
{
    {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_reading.clear();
        // A result from an older epoch is dropped entirely, neither stored nor marked failed.
        if (m_epoch == epoch) {
            if (ok)
                m_done[job.name] = std::move(order);
            else
                m_done[job.name] = std::nullopt;
        }
    }
    m_changed.notify_all();
}

bool OrderReader::readOne(Connection &db, const Job &job, std::uint64_t epoch, ReadOrder &out)
{
    if (m_hooks)
        m_hooks->beforeRead(job.name);
    // Checked before preparing, so a clear() during beforeRead() costs no SQL work.
    if (m_epoch != epoch)
        return false;
    Statement stmt = db.prepare(job.sql);
    // The keyed order and the records without keys come from one snapshot.
    Transaction snapshot(db, Transaction::Kind::Read);
    out.ids.reserve(job.expectedRows + 16);
    bool row = false;
    {
        // The first step takes the snapshot; no commit of the table can fall between it and
        // reading the count.
        std::lock_guard lock(m_clock.mutex);
        row = stmt.step();
        out.commits = m_clock.commits;
    }
    std::size_t rows = 0;
    while (row) {
        out.ids.push_back(stmt.columnInt(0));
        // The hook and the epoch check run at rows 1, 4096, 8192 and so on.
        if (++rows == 1 || rows % kRowsBetweenChecks == 0) {
            if (m_hooks)
                m_hooks->rowsRead(job.name, rows);
            if (m_epoch != epoch)
                return false;
        }
        row = stmt.step();
    }
    stmt.reset();
    for (const std::string &sql : job.unkeyedSql) {
        Statement unkeyed = db.prepare(sql);
        while (unkeyed.step())
            out.unkeyed.push_back(unkeyed.columnInt(0));
    }
    // Ends the read transaction before anything else happens, so that writers go on.
    snapshot.commit();
    if (m_hooks)
        m_hooks->afterRead(job.name);
    // Checked once more, since a clear() during the unkeyed queries or afterRead() must still drop
    // the result.
    return m_epoch == epoch;
}

} // namespace store
