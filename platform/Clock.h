#pragma once
// The time the player paces itself by, and its waits. The real clock is the monotonic clock
// with real sleeps. A simulated clock (SimulatedClock) moves only while every thread that has
// joined it waits on it, so work costs no time and a minute of playback passes in a fraction of
// a second, the same way on a busy machine as on a quiet one.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace platform {

class Clock;

// A wake-up call between threads, waited on by a clock's time (Clock::WaitUntil). A notify
// wakes every wait in progress; one that finds no wait in progress is kept, and the next wait
// returns at once. The state it belongs to is set before the notify, and a waiter looks at
// that state before each wait, so a change is never missed.
class ClockSignal {
public:
    ClockSignal() = default;
    ClockSignal(const ClockSignal&) = delete;
    ClockSignal& operator=(const ClockSignal&) = delete;

private:
    friend class Clock;
    friend class SimulatedClock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;  // notified with no wait in progress
    int m_waiting = 0;
    uint64_t m_notifies = 0;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic nanoseconds.
    virtual int64_t NowNs() = 0;
    // Waits until the clock has moved on by `ns`; 0 or less only gives up the processor.
    virtual void SleepNs(int64_t ns) = 0;

    // No deadline: a wait that ends only on a notify.
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    // Waits until `signal` is notified (true) or the clock reaches `deadlineNs` (false); a
    // notify kept from before returns at once.
    virtual bool WaitUntil(ClockSignal& signal, int64_t deadlineNs);
    virtual void Notify(ClockSignal& signal);
    // Waits until `done` holds (true), or the deadline passed without it (false).
    template <class Done>
    bool WaitUntil(ClockSignal& signal, int64_t deadlineNs, Done done) {
        while (!done())
            if (!WaitUntil(signal, deadlineNs)) return done();
        return true;
    }

    // The calling thread takes part in the clock between Join and Leave: a simulated clock
    // stands still while such a thread works, and moves on once each of them waits on it. A
    // thread joins at most one clock at a time; joins of the same clock nest.
    virtual void Join() {}
    virtual void Leave() {}
};

// The process's monotonic clock.
Clock& RealClock();

// Membership of the calling thread for a scope.
class ClockMembership {
public:
    explicit ClockMembership(Clock& clock) : m_clock(clock) { m_clock.Join(); }
    ~ClockMembership() { m_clock.Leave(); }
    ClockMembership(const ClockMembership&) = delete;
    ClockMembership& operator=(const ClockMembership&) = delete;

private:
    Clock& m_clock;
};

}  // namespace platform
