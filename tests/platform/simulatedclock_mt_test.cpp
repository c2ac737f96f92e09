// The simulated clock: it moves only while every thread that joined it waits on it, jumps to
// the earliest time anyone waits for, and tells its listeners of every move before a waiter
// wakes. Threads that did not join never hold it.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/SimulatedClock.h"

namespace simulatedclock_mt_test {
namespace {

constexpr int64_t kMs = 1000000;

TEST(SimulatedClock, AWaiterAloneMovesItAtOnceAndListenersSeeEveryMove) {
    platform::SimulatedClock clock(7 * kMs);
    std::vector<std::pair<int64_t, int64_t>> moves;
    const int id = clock.AddListener([&](int64_t from, int64_t to) { moves.emplace_back(from, to); });
    clock.SleepNs(5 * kMs);
    {
        platform::ClockMembership member(clock);
        clock.SleepNs(3 * kMs);
        clock.SleepNs(0);  // gives up the processor only
    }
    EXPECT_EQ(clock.NowNs(), 15 * kMs);
    clock.RemoveListener(id);
    clock.SleepNs(kMs);
    EXPECT_EQ(moves, (std::vector<std::pair<int64_t, int64_t>>{{7 * kMs, 12 * kMs}, {12 * kMs, 15 * kMs}}));
    EXPECT_EQ(clock.Members(), 0);
}

TEST(SimulatedClock, AMemberAtWorkHoldsItStill) {
    platform::SimulatedClock clock;
    platform::ClockMembership me(clock);
    std::mutex mutex;
    std::vector<int64_t> wakes;
    std::atomic<bool> done{false};
    std::atomic<bool> joined{false};
    std::thread ticker([&] {
        platform::ClockMembership member(clock);
        joined = true;
        while (!done) {
            clock.SleepNs(10 * kMs);
            std::lock_guard<std::mutex> lock(mutex);
            wakes.push_back(clock.NowNs());
        }
    });
    // The ticker's join is not timed: its start holds nothing, and the first wait below
    // happens in the clock's time whenever the thread begins.
    while (!joined) std::this_thread::yield();
    clock.SleepNs(35 * kMs);
    // Awake at 35 ms, this thread holds the clock: the ticker cannot have reached 40 ms.
    EXPECT_EQ(clock.NowNs(), 35 * kMs);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(wakes, (std::vector<int64_t>{10 * kMs, 20 * kMs, 30 * kMs}));
    }
    done = true;
    clock.SleepNs(10 * kMs);  // lets the ticker see the flag
    ticker.join();
    EXPECT_EQ(clock.Members(), 1);
}

TEST(SimulatedClock, JoinsNestAndAThreadBelongsToOneClock) {
    platform::SimulatedClock a, b;
    a.Join();
    a.Join();
    b.Join();  // already a member of a: b is only waited on
    EXPECT_EQ(a.Members(), 1);
    EXPECT_EQ(b.Members(), 0);
    b.Leave();
    a.Leave();
    EXPECT_EQ(a.Members(), 1) << "one join still open";
    a.Leave();
    EXPECT_EQ(a.Members(), 0);
}

}  // namespace
}  // namespace simulatedclock_mt_test
