#pragma once
// The time the player paces itself by, and its waits. The real clock is the monotonic clock
// with real sleeps. A simulated clock (SimulatedClock) moves only while every thread that has
// joined it waits on it, so work costs no time and a minute of playback passes in a fraction of
// a second, the same way on a busy machine as on a quiet one.

#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic nanoseconds.
    virtual int64_t NowNs() = 0;
    // Waits until the clock has moved on by `ns`; 0 or less only gives up the processor.
    virtual void SleepNs(int64_t ns) = 0;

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
