#pragma once

#include "table/OrderReader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Holds the background reader once at one point of one order until released. The reader
// reaches it on its own thread; the test waits for that, changes the table, then releases it.
class ReaderGate : public store::OrderReadHooks
{
public:
    enum Point { Before, Midway, After };

    ReaderGate(std::string order, Point point) : m_order(std::move(order)), m_point(point) { }

    void beforeRead(const std::string &order) override { hold(order, Before); }
    void rowsRead(const std::string &order, size_t) override { hold(order, Midway); }
    void afterRead(const std::string &order) override { hold(order, After); }
    // The table is about to wait for the order: with openWhenWaitedFor, it is let go then.
    void waiting(const std::string &order) override
    {
        std::lock_guard lock(m_mutex);
        m_waitedFor.push_back(order);
        if (openWhenWaitedFor) {
            m_open = true;
            m_changed.notify_all();
        }
    }

    bool awaitHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::string> waitedFor()
    {
        std::lock_guard lock(m_mutex);
        return m_waitedFor;
    }

    bool openWhenWaitedFor = false;

private:
    void hold(const std::string &order, Point point)
    {
        std::unique_lock lock(m_mutex);
        if (order != m_order || point != m_point || m_held)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }

    const std::string m_order;
    const Point m_point;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
    std::vector<std::string> m_waitedFor;
};
