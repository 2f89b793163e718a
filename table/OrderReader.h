#pragma once

#include "datafile/DataFile.h"
#include "table/RecordOrder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace store {

class Connection;

// Points at which a background read can be held up, so that tests can change the table while an
// order is being read. The reading thread calls the first three; waiting() is called by the
// thread that needs an order, right before it blocks on the read in progress.
class OrderReadHooks
{
public:
    virtual ~OrderReadHooks() = default;
    virtual void beforeRead(const std::string &order) { (void)order; }
    // After the first row and then every few thousand rows, while the read holds its snapshot.
    virtual void rowsRead(const std::string &order, std::size_t rows)
    {
        (void)order;
        (void)rows;
    }
    // The read is complete and its snapshot released; the order is not handed over yet.
    virtual void afterRead(const std::string &order) { (void)order; }
    virtual void waiting(const std::string &order) { (void)order; }
};

// The commits of the table's own connection, counted. A commit holds the mutex from COMMIT until
// the count is raised, and a reader takes its snapshot under it, so that the count a reader sees
// tells exactly which of the table's own changes its snapshot already holds.
struct CommitClock
{
    std::mutex mutex;
    std::uint64_t commits = 0;
};

// An order as a background read found it.
struct ReadOrder
{
    RecordOrder ids; // the records with sort keys, in index order
    std::vector<std::int64_t> unkeyed; // records another program left without a key
    std::uint64_t commits = 0; // the table's own commits that the snapshot holds
};

// Reads orders of record ids on a thread of its own, over its own read-only connection to the
// data file, one read transaction (one consistent snapshot) per order. Every member is called from
// the table's thread; results are handed over only through take(), never pushed.
class OrderReader
{
public:
    struct Job
    {
        std::string name; // the index's name, "" for the primary order
        std::string sql; // SELECT rowid ... ORDER BY ...
        std::vector<std::string> unkeyedSql; // SELECT rowid ... WHERE key IS NULL, per key
        std::size_t expectedRows = 0; // room to reserve
    };

    // The file the table opened; a file found in its place is not read.
    OrderReader(DataFile file, CommitClock &clock, OrderReadHooks *hooks);
    ~OrderReader(); // stops a read in progress and waits for the thread
    OrderReader(const OrderReader &) = delete;
    OrderReader &operator=(const OrderReader &) = delete;

    // Queues the order unless it is queued, being read or read already.
    void add(Job job);
    // Runs work once on the reading thread, on its connection (nullptr when the file could not
    // be opened), before the next order is read; an order being read is finished first. Work
    // that has not run when the reader stops is dropped.
    void runFirst(std::function<void(Connection *)> work);
    // The order if it has been read (waiting for a read in progress). nullopt when it is not
    // known, was only queued (it is taken off the queue: the caller reads it faster itself than
    // by waiting for the orders before it) or the read failed.
    std::optional<ReadOrder> take(const std::string &name);
    // Whether the order has been read and waits to be taken (take() returns at once then).
    bool hasRead(const std::string &name) const;
    // Moves the order to the front of the queue, when it is queued: a window on it is in use.
    void prefer(const std::string &name);
    // Queued or being read, not read yet.
    bool pending(const std::string &name) const;
    // Forgets everything queued and read; a read in progress is abandoned and its result dropped.
    void clear();
    // Nothing queued, being read or waiting to be taken.
    bool holdsNothing() const;
    // Something is queued or being read.
    bool reading() const;

private:
    void run();
    // Waits for a job or a piece of work (taken into work); false when the reader stops.
    bool waitForTask(std::function<void(Connection *)> &work);
    // Takes the next job and marks it as being read; false when none is queued.
    bool takeJob(Job &job, std::uint64_t &epoch);
    // Keeps what the job read, unless the orders were cleared meanwhile, and tells the waiters.
    void finishJob(const Job &job, std::uint64_t epoch, bool ok, ReadOrder &order);
    // A read-only connection to the file the table opened; false when it is not there.
    bool connect(Connection &db);
    bool readOne(Connection &db, const Job &job, std::uint64_t epoch, ReadOrder &out);

    const DataFile m_file;
    CommitClock &m_clock;
    OrderReadHooks *m_hooks;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    std::deque<std::function<void(Connection *)>> m_work;
    std::string m_reading; // name of the order being read
    bool m_busy = false; // a read is in progress
    std::uint64_t m_readingEpoch = 0; // the epoch it belongs to
    std::map<std::string, std::optional<ReadOrder>> m_done; // nullopt: the read failed
    bool m_stop = false;
    std::atomic<std::uint64_t> m_epoch { 0 }; // raised by clear() and on stop
    std::thread m_thread;
};

} // namespace store
