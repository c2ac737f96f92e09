#pragma once
// Turns a hang into a failure: unless ended first, `release` runs after `after` on a thread of
// its own (it lets go what the check waits on, a held answer), and Fired() tells so.
//     testutil::HangGuard guard(std::chrono::seconds(60), [&] { service->Release(); });
//     ... the check ...;  guard.End();  if (guard.Fired()) fail(...)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testutil {

class HangGuard {
public:
    HangGuard(std::chrono::seconds after, std::function<void()> release)
        : m_release(std::move(release)), m_thread([this, after] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_ended.wait_for(lock, after, [this] { return m_bEnded; })) return;
              m_bFired = true;
              m_release();
          }) {}
    ~HangGuard() { End(); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    void End() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnded = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    bool Fired() const { return m_bFired; }

private:
    std::function<void()> m_release;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bEnded = false;
    std::atomic<bool> m_bFired{false};
    std::thread m_thread;  // last: it starts once the rest is made
};

}  // namespace testutil
