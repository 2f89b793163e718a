/*
 * Reads record numbers from a SQLite file on one background thread, so callers can queue a read by
 * name and collect the result later. add queues a job. run takes jobs in order and runs each job's
 * keyed query and its unkeyed queries in one read transaction. It then files the ids, or an empty
 * entry on failure, under the job's name, and take hands each entry out once. The queue, the name
 * being read, the finished results and an epoch counter are shared under m_mutex. clear and
 * destruction bump the epoch: a read in progress gives up at its next check and its result is
 * dropped.
 */
#include "store/OrderReader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

namespace store {

namespace {

// How often a read looks whether it has been abandoned (and tells the hooks).
const std::size_t kRowsBetweenChecks = 4096;

// Closes the connection on every way out of run, including stop; sqlite3_close_v2 does nothing for
// a null handle.
struct Closer
{
    sqlite3 *db = nullptr;
    ~Closer() { sqlite3_close_v2(db); }
};

// Finalizes on every early return of readOne; sqlite3_finalize does nothing for a null statement.
struct Finalizer
{
    sqlite3_stmt *stmt = nullptr;
    ~Finalizer() { sqlite3_finalize(stmt); }
};

} // namespace

OrderReader::OrderReader(std::string path, dev_t device, ino_t inode, int busyTimeoutMs,
    CommitClock &clock, OrderReadHooks *hooks)
    : m_path(std::move(path)),
      m_device(device),
      m_inode(inode),
      m_busyTimeoutMs(busyTimeoutMs),
      m_clock(clock),
      m_hooks(hooks)
{
    m_thread = std::thread([this] { run(); });
}

// Bumping the epoch as well as setting m_stop makes a running read and a waiting busy handler give
// up soon, so join does not wait out a long read or the busy timeout.
OrderReader::~OrderReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_epoch;
    }
    m_changed.notify_all();
    m_thread.join();
}

// A name that is queued, being read, or finished and not yet taken is not queued again; the
// earlier job's query stands.
void OrderReader::add(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if ((m_busy && m_reading == job.name) || m_done.count(job.name))
            return;
        for (const Job &queued : m_queue)
            if (queued.name == job.name)
                return;
        m_queue.push_back(std::move(job));
    }
    m_changed.notify_all();
}

// Has three outcomes: a job not yet started is withdrawn with nothing returned; a job being read
// is waited for; a finished job's result is handed out and forgotten.
std::optional<ReadOrder> OrderReader::take(const std::string &name)
{
    std::unique_lock lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        if (it->name == name) {
            m_queue.erase(it);
            return std::nullopt;
        }
    if (m_busy && m_reading == name && !m_done.count(name)) {
        if (m_hooks) {
            // The hook runs without the lock, so it can call back into this reader; the mutex is
            // not recursive and would deadlock otherwise.
            lock.unlock();
            m_hooks->waiting(name);
            lock.lock();
        }
        const std::uint64_t epoch = m_epoch;
        // The wait also ends on clear or destruction (epoch changes), or when the job finishes
        // after a clear and its result was dropped (not busy, nothing filed).
        m_changed.wait(lock, [&] { return m_done.count(name) || m_epoch != epoch || !m_busy; });
    }
    auto it = m_done.find(name);
    if (it == m_done.end())
        return std::nullopt;
    // An empty entry marks a read that failed or could not open the file; it is erased too, so a
    // failure is reported once.
    if (!it->second) {
        m_done.erase(it);
        return std::nullopt;
    }
    ReadOrder result = std::move(*it->second);
    m_done.erase(it);
    return result;
}

void OrderReader::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_done.clear();
        // A read already running compares against this epoch, so its result is discarded rather
        // than filed after the clear.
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

// Gives up once attempts reach the timeout in 5 ms steps: with 1000 ms, attempt 200 returns 0,
// SQLite then reports busy and the read fails.
int OrderReader::busyHandler(void *self, int attempts)
{
    // Waits as SQLite's own timeout does, but gives up as soon as the read is abandoned.
    auto *reader = static_cast<OrderReader *>(self);
    std::unique_lock lock(reader->m_mutex);
    auto abandoned = [&] { return reader->m_stop || reader->m_epoch != reader->m_readingEpoch; };
    if (abandoned() || attempts * 5 >= reader->m_busyTimeoutMs)
        return 0;
    reader->m_changed.wait_for(lock, std::chrono::milliseconds(5), abandoned);
    return abandoned() ? 0 : 1;
}

void OrderReader::run()
{
    Closer db;
    bool opened = false;
    for (;;) {
        Job job;
        std::uint64_t epoch = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_reading = job.name;
            m_busy = true;
            // m_readingEpoch is what busyHandler compares against, since it only gets the reader
            // pointer.
            epoch = m_readingEpoch = m_epoch;
        }
        // Opening is tried once, on the first job: if it or the identity check fails, db stays
        // null and this job and every later one files an empty result.
        if (!opened) {
            opened = true;
            // Read-only and checked to be the file the table opened: a file put in its place
            // since then is never read into the table's orders.
            struct stat st;
            if (sqlite3_open_v2(
                    m_path.c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
                    != SQLITE_OK
                || ::stat(m_path.c_str(), &st) != 0 || st.st_dev != m_device
                || st.st_ino != m_inode) {
                sqlite3_close_v2(db.db);
                db.db = nullptr;
            } else {
                sqlite3_busy_handler(db.db, &OrderReader::busyHandler, this);
                // A negative cache_size is in KiB, so this allows about 16 MiB of page cache.
                sqlite3_exec(db.db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
            }
        }
        ReadOrder order;
        const bool ok = db.db && readOne(db.db, job, epoch, order);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            m_reading.clear();
            // The result is filed only if no clear or stop happened since the job was taken.
            if (m_epoch == epoch) {
                if (ok)
                    m_done[job.name] = std::move(order);
                else
                    m_done[job.name] = std::nullopt;
            }
        }
        m_changed.notify_all();
    }
}

// Returns false on any SQLite error or abandonment; out may then be partly filled.
bool OrderReader::readOne(sqlite3 *db, const Job &job, std::uint64_t epoch, ReadOrder &out)
{
    if (m_hooks)
        m_hooks->beforeRead(job.name);
    if (m_epoch != epoch)
        return false;
    Finalizer stmt;
    if (sqlite3_prepare_v2(db, job.sql.c_str(), -1, &stmt.stmt, nullptr) != SQLITE_OK)
        return false;
    // The keyed order and the records without keys come from one snapshot.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    struct EndRead
    {
        sqlite3 *db;
        // Ends the read transaction on every early return below.
        ~EndRead() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    } endRead { db };
    out.ids.reserve(job.expectedRows + 16);
    int rc = 0;
    {
        // The first step takes the snapshot; no commit of the table can fall between it and
        // reading the count.
        std::lock_guard lock(m_clock.mutex);
        rc = sqlite3_step(stmt.stmt);
        out.commits = m_clock.commits;
    }
    std::size_t rows = 0;
    while (rc == SQLITE_ROW) {
        out.ids.push_back(sqlite3_column_int64(stmt.stmt, 0));
        // Reports progress and checks for abandonment at rows 1, 4096, 8192 and so on.
        if (++rows == 1 || rows % kRowsBetweenChecks == 0) {
            if (m_hooks)
                m_hooks->rowsRead(job.name, rows);
            if (m_epoch != epoch)
                return false;
        }
        rc = sqlite3_step(stmt.stmt);
    }
    sqlite3_reset(stmt.stmt);
    if (rc != SQLITE_DONE)
        return false;
    for (const std::string &sql : job.unkeyedSql) {
        Finalizer unkeyed;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &unkeyed.stmt, nullptr) != SQLITE_OK)
            return false;
        while ((rc = sqlite3_step(unkeyed.stmt)) == SQLITE_ROW)
            out.unkeyed.push_back(sqlite3_column_int64(unkeyed.stmt, 0));
        if (rc != SQLITE_DONE)
            return false;
    }
    // Ends the read transaction before anything else happens, so that writers go on.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (m_hooks)
        m_hooks->afterRead(job.name);
    // An abandonment after the last row check still counts as a failed read.
    return m_epoch == epoch;
}

} // namespace store
