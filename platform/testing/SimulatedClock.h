#pragma once
// A clock that moves only when every thread that joined it is waiting on it: then it jumps to
// the earliest time anyone waits for, tells its listeners (a scripted sound output consumes
// what it would have played in that stretch) and wakes the waiters that are due. Threads that
// have not joined may wait on it too; they never hold it still. For tests and benchmarks that
// need the player's timing to be exact and repeatable.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "platform/Clock.h"

namespace platform {

class SimulatedClock : public Clock {
public:
    explicit SimulatedClock(int64_t startNs = 0) : m_nowNs(startNs) {}
    ~SimulatedClock() override = default;
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    int64_t NowNs() override { return m_nowNs.load(); }
    void SleepNs(int64_t ns) override;
    void Join() override;
    void Leave() override;
    // A member waiting on a signal waits as in SleepNs, until its deadline; a notify wakes it
    // at the time the clock stands at.
    bool WaitUntil(ClockSignal& signal, int64_t deadlineNs) override;
    void Notify(ClockSignal& signal) override;
    using Clock::WaitUntil;

    // Called on the thread that moves the clock, with the clock held, for every move from
    // `fromNs` to `toNs`, before any waiter wakes. A listener must not wait on this clock.
    using Listener = std::function<void(int64_t fromNs, int64_t toNs)>;
    int AddListener(Listener listener);
    void RemoveListener(int id);

    // Threads that joined and have not left.
    int Members() const;

private:
    struct Waiter {
        int64_t deadlineNs;
        bool member;
        bool due = false;
        ClockSignal* signal = nullptr;  // a wait on a signal, not a sleep
        bool notified = false;
        std::condition_variable wake;  // only the waiters due are woken
    };
    // Moves the clock while every member waits and someone waits for a later time.
    void AdvanceLocked();

    mutable std::mutex m_mutex;
    std::atomic<int64_t> m_nowNs;
    int m_members = 0;
    int m_membersWaiting = 0;
    std::list<Waiter> m_waiters;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
};

}  // namespace platform
