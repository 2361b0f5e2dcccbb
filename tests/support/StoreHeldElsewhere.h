#pragma once
// Another task of this program holding a store's lock, on a thread of its own:
// from hold() until release(), or until a bound of tens of seconds that only a
// test whose window never runs its events reaches (so that such a test ends).

#include "StoreLock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

class StoreHeldElsewhere {
public:
    explicit StoreHeldElsewhere(QString root) : m_root(std::move(root)) {}
    ~StoreHeldElsewhere() { release(); }
    StoreHeldElsewhere(const StoreHeldElsewhere&) = delete;
    StoreHeldElsewhere& operator=(const StoreHeldElsewhere&) = delete;

    // Returns once the lock is held.
    void hold() {
        std::promise<void> taken;
        std::future<void> held = taken.get_future();
        m_thread = std::thread([this, &taken] {
            const StoreLock lock(m_root, std::chrono::seconds(30));
            taken.set_value();
            std::unique_lock guard(m_mutex);
            m_released.wait_for(guard, std::chrono::seconds(30), [this] { return m_release; });
        });
        held.wait();
        m_holding = true;
    }
    bool holding() const { return m_holding; }
    void release() {
        {
            const std::lock_guard guard(m_mutex);
            m_release = true;
        }
        m_released.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    QString m_root;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    bool m_holding = false;
};
