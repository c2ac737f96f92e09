// The engine's clock: the time of the clock the player was handed, in whole milliseconds.
#include <gtest/gtest.h>

#include "engine/play/PlayClock.h"
#include "platform/testing/SimulatedClock.h"

namespace playclock_test {
namespace {

TEST(EngineClock, GetTimeNsReadsTheGivenClockInWholeMilliseconds) {
    platform::SimulatedClock clock(5'999'999);
    EXPECT_EQ(GetTimeNs(clock), 5'000'000);
    clock.SleepNs(1);
    EXPECT_EQ(GetTimeNs(clock), 6'000'000);
    clock.SleepNs(1'234'567'890);
    EXPECT_EQ(GetTimeNs(clock), 1'240'000'000);
    EXPECT_EQ(GetTimeNs() % 1'000'000, 0) << "the real clock, by default";
}

}  // namespace
}  // namespace playclock_test
