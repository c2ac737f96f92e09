// Waits on a clock signal: a notify wakes the wait before its deadline, the deadline ends it on
// the clock's own time, and a notify that comes before the wait is kept for it. On the simulated
// clock a member waiting on a signal holds the clock no more than a sleeping one does, and one
// woken by a notify wakes at the time the clock stands at.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/testing/SimulatedClock.h"

namespace clocksignal_mt_test {
namespace {

constexpr int64_t kMs = 1000000;
using platform::Clock;
using platform::ClockSignal;

// Both clocks: what a signal does must not depend on which one the waits are made on.
class ClockSignalOnEither : public testing::TestWithParam<bool> {
protected:
    Clock& TheClock() {
        if (!GetParam()) return platform::RealClock();
        if (!m_simulated) m_simulated = std::make_unique<platform::SimulatedClock>();
        return *m_simulated;
    }

private:
    std::unique_ptr<platform::SimulatedClock> m_simulated;
};

TEST_P(ClockSignalOnEither, ANotifyWakesAWaitWithoutDeadline) {
    Clock& clock = TheClock();
    ClockSignal signal;
    std::atomic<bool> ready{false};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        platform::ClockMembership member(clock);
        woke = clock.WaitUntil(signal, Clock::kNever, [&] { return ready.load(); });
    });
    ready = true;
    clock.Notify(signal);
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST_P(ClockSignalOnEither, ANotifyBeforeTheWaitIsKeptForItAndUsedOnce) {
    Clock& clock = TheClock();
    platform::ClockMembership member(clock);
    ClockSignal signal;
    clock.Notify(signal);
    clock.Notify(signal);  // notifies with no wait in progress do not add up
    EXPECT_TRUE(clock.WaitUntil(signal, Clock::kNever));
    const int64_t from = clock.NowNs();
    EXPECT_FALSE(clock.WaitUntil(signal, from + kMs)) << "the kept notify was used by the first wait";
    if (GetParam()) {
        EXPECT_EQ(clock.NowNs(), from + kMs);
    }
    EXPECT_FALSE(clock.WaitUntil(signal, from)) << "a deadline already passed ends the wait at once";
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockSignalOnEither, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Simulated" : "Real"; });

TEST(ClockSignalSimulated, AWaitAloneEndsExactlyAtItsDeadline) {
    platform::SimulatedClock clock(3 * kMs);
    platform::ClockMembership member(clock);
    ClockSignal signal;
    EXPECT_FALSE(clock.WaitUntil(signal, 30 * kMs));
    EXPECT_EQ(clock.NowNs(), 30 * kMs);
}

TEST(ClockSignalSimulated, AWaitEndsAtItsDeadlineWhileAnotherMemberTicks) {
    platform::SimulatedClock clock;
    platform::ClockMembership me(clock);
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0};
    std::atomic<bool> joined{false};
    std::thread ticker([&] {
        platform::ClockMembership member(clock);
        joined = true;
        while (!done) {
            clock.SleepNs(7 * kMs);
            ++ticks;
        }
    });
    while (!joined) std::this_thread::yield();
    ClockSignal signal;
    EXPECT_FALSE(clock.WaitUntil(signal, 30 * kMs));
    // Awake, this thread holds the clock: the ticker has woken at 7, 14, 21 and 28 ms only.
    EXPECT_EQ(clock.NowNs(), 30 * kMs);
    EXPECT_EQ(ticks.load(), 4);
    done = true;
    clock.SleepNs(7 * kMs);
    ticker.join();
}

TEST(ClockSignalSimulated, ANotifyWakesAMemberAtTheTimeTheClockStandsAt) {
    platform::SimulatedClock clock;
    ClockSignal signal;
    std::atomic<bool> ready{false};
    std::atomic<int64_t> wokeAt{-1};
    std::atomic<bool> notified{false};
    std::atomic<int> joined{0};
    std::thread waiter([&] {
        platform::ClockMembership member(clock);
        ++joined;
        while (joined < 2) std::this_thread::yield();
        notified = clock.WaitUntil(signal, 100 * kMs, [&] { return ready.load(); });
        wokeAt = clock.NowNs();
    });
    std::thread notifier([&] {
        platform::ClockMembership member(clock);
        ++joined;
        while (joined < 2) std::this_thread::yield();
        clock.SleepNs(10 * kMs);
        ready = true;
        clock.Notify(signal);
    });
    notifier.join();
    waiter.join();
    EXPECT_TRUE(notified);
    EXPECT_EQ(wokeAt.load(), 10 * kMs) << "woken by the notify, not by its deadline";
}

TEST(ClockSignalSimulated, AWaitWithoutDeadlineLetsTheClockMoveForOthers) {
    platform::SimulatedClock clock;
    ClockSignal signal;
    std::atomic<bool> ready{false};
    std::atomic<int> joined{0};
    std::thread waiter([&] {
        platform::ClockMembership member(clock);
        ++joined;
        clock.WaitUntil(signal, Clock::kNever, [&] { return ready.load(); });
    });
    platform::ClockMembership me(clock);
    ++joined;
    while (joined < 2) std::this_thread::yield();
    clock.SleepNs(50 * kMs);
    EXPECT_EQ(clock.NowNs(), 50 * kMs);
    ready = true;
    clock.Notify(signal);
    waiter.join();
}

}  // namespace
}  // namespace clocksignal_mt_test
