#include "platform/testing/SimulatedClock.h"

#include <thread>

namespace platform {
namespace {

// The simulated clock the calling thread has joined, and how often.
thread_local const SimulatedClock* t_joined = nullptr;
thread_local int t_joinDepth = 0;

}  // namespace

void SimulatedClock::Join() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (t_joined == this) {
        ++t_joinDepth;
        return;
    }
    if (t_joined) return;  // a member of another clock already: this one is only waited on
    t_joined = this;
    t_joinDepth = 1;
    ++m_members;
}

void SimulatedClock::Leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (t_joined != this || --t_joinDepth > 0) return;
    t_joined = nullptr;
    --m_members;
    // The one that held the clock still may have been the last.
    AdvanceLocked();
}

void SimulatedClock::SleepNs(int64_t ns) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ns <= 0) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    const bool member = t_joined == this;
    auto me = m_waiters.emplace(m_waiters.end());
    me->deadlineNs = m_nowNs.load() + ns;
    me->member = member;
    if (member) ++m_membersWaiting;
    AdvanceLocked();
    me->wake.wait(lock, [&] { return me->due; });
    m_waiters.erase(me);
}

void SimulatedClock::AdvanceLocked() {
    // Waiters that have not joined do not hold the clock: once only they are woken, it moves
    // on to the next time a member waits for.
    while (m_membersWaiting >= m_members) {
        int64_t next = INT64_MAX;
        for (const Waiter& w : m_waiters)
            if (!w.due && w.deadlineNs < next) next = w.deadlineNs;
        if (next == INT64_MAX) return;
        const int64_t from = m_nowNs.load();
        if (next > from) {
            m_nowNs.store(next);
            for (auto& [id, listener] : m_listeners) listener(from, next);
        }
        // The waiters now due stop counting as waiting at once, so nobody moves the clock
        // again before they have run.
        for (Waiter& w : m_waiters) {
            if (w.due || w.deadlineNs > next) continue;
            w.due = true;
            if (w.member) --m_membersWaiting;
            w.wake.notify_one();
        }
    }
}

bool SimulatedClock::WaitUntil(ClockSignal& signal, int64_t deadlineNs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (signal.m_pending) {
        signal.m_pending = false;
        return true;
    }
    if (deadlineNs <= m_nowNs.load()) return false;
    const bool member = t_joined == this;
    auto me = m_waiters.emplace(m_waiters.end());
    me->deadlineNs = deadlineNs;
    me->member = member;
    me->signal = &signal;
    if (member) ++m_membersWaiting;
    AdvanceLocked();
    me->wake.wait(lock, [&] { return me->due; });
    const bool notified = me->notified;
    m_waiters.erase(me);
    return notified;
}

void SimulatedClock::Notify(ClockSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool woke = false;
    for (Waiter& w : m_waiters) {
        if (w.signal != &signal || w.due) continue;
        // Woken, it counts as at work at once: the clock stays where it is until it waits again.
        w.due = true;
        w.notified = true;
        if (w.member) --m_membersWaiting;
        w.wake.notify_one();
        woke = true;
    }
    if (!woke) signal.m_pending = true;
}

int SimulatedClock::AddListener(Listener listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void SimulatedClock::RemoveListener(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(id);
}

int SimulatedClock::Members() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_members;
}

}  // namespace platform
