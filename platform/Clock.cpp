/*
 * Supplies the real clock, which reads the monotonic clock and sleeps for real, and the shared
 * wait and notify on a ClockSignal. A notify that finds no waiter is kept as pending; otherwise it
 * bumps a counter that each waiter compares with the count it saw.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class SteadyClock : public Clock {
public:
    int64_t NowNs() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepNs(int64_t ns) override {
        // A zero or negative sleep only yields, as Clock::SleepNs promises.
        if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        else std::this_thread::yield();
    }
};

}  // namespace

// The wait is timed by the clock's own reading, so it serves any clock whose time runs on as
// real time does.
bool Clock::WaitUntil(ClockSignal& signal, int64_t deadlineNs) {
    std::unique_lock<std::mutex> lock(signal.m_mutex);
    if (signal.m_pending) {
        signal.m_pending = false;
        return true;
    }
    const uint64_t seen = signal.m_notifies;
    // Comparing counts ignores spurious wakeups and takes only notifies after this wait began.
    auto notified = [&] { return signal.m_notifies != seen; };
    ++signal.m_waiting;
    if (deadlineNs == kNever) {
        signal.m_wake.wait(lock, notified);
    } else {
        const int64_t leftNs = deadlineNs - NowNs();
        // A deadline already reached skips the wait and returns false.
        if (leftNs > 0) signal.m_wake.wait_for(lock, std::chrono::nanoseconds(leftNs), notified);
    }
    --signal.m_waiting;
    return notified();
}

void Clock::Notify(ClockSignal& signal) {
    {
        std::lock_guard<std::mutex> lock(signal.m_mutex);
        if (signal.m_waiting == 0) {
            signal.m_pending = true;
            return;
        }
        ++signal.m_notifies;
    }
    signal.m_wake.notify_all();
}

Clock& RealClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace platform
