// Random play, pause, seek, speed, stop and index calls over three files for a bounded time:
// no call may block for long, and the player must stay in a state its operations allow. On a
// simulated clock that the test takes part in, "long" is a second of the player's own time,
// which holds however busy the machine is; on the real clock, with the threads' timing left to
// the scheduler, only a hang is caught.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <optional>
#include <random>

#include "common/FakeDecoder.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/Clock.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"

namespace player_torture_mt_test {
namespace {

using testutil::FakeDecoder;
using testutil::FakeFile;
using testutil::RecordingPlayer;

constexpr int64_t kNsPerMs = 1000000;

struct Run {
    const char* name;
    bool simulated;
    int64_t longestCallMs;  // on the clock the player runs on
};

class PlayerTorture : public ::testing::TestWithParam<Run> {};

TEST_P(PlayerTorture, RandomCallsNeverBlockForLong) {
    platform::SimulatedClock simulated;
    std::optional<platform::ClockMembership> member;
    if (GetParam().simulated) member.emplace(simulated);
    platform::Clock& clock = GetParam().simulated ? static_cast<platform::Clock&>(simulated) : platform::RealClock();

    testutil::FakeLibrary lib;
    lib.clock = &clock;
    lib.Add("1.avi", FakeFile{.id = 1, .frames = 75, .readDelayUs = 200});
    lib.Add("2.avi", FakeFile{.id = 2, .frames = 40});
    lib.Add("3.avi", FakeFile{.id = 3, .frames = 95, .fps = 25, .frameBytes = 3000});
    FakeDecoder d0{lib}, d1{lib};

    auto dev = std::make_unique<platform::ScriptedSoundDevice>();
    platform::ScriptedSoundDevice* sound = dev.get();
    DSoundPlayer ds(std::move(dev));
    ASSERT_TRUE(ds.Create());
    ASSERT_TRUE(ds.SetFormat(17 | 1 << 16, 16160, 4));
    if (GetParam().simulated)
        sound->RunOn(simulated, 1.0);
    else
        sound->Run(1.0);
    {
        RecordingPlayer player;
        player.SetClock(&clock);
        player.audioSink = [&](AudioFrameBuf* a, uint32_t* latency) {
            return testutil::FeedSound(ds, a, latency);
        };
        player.SetDecoders(&d0, &d1);
        player.SetPlayList({{"1.avi", 0}, {"2.avi", 0}, {"3.avi", 0}});
        ASSERT_EQ(player.PlayIndex(0), 0);

        std::mt19937 rng(12345);
        const int64_t end = clock.NowNs() + 8000 * kNsPerMs;
        int64_t worstMs = 0;
        int worstOp = -1;
        while (clock.NowNs() < end) {
            const int op = static_cast<int>(rng() % 8);
            const int64_t t = clock.NowNs();
            switch (op) {
            case 0:
            case 1: player.Play(); break;
            case 2: player.Pause(); break;
            case 3: player.Seek(static_cast<int32_t>(rng() % 120)); break;
            case 4: player.SetSpeed(rng() % 9); break;
            case 5: player.Stop(); break;
            case 6: player.PlayIndex(rng() % 4); break;  // 3 is outside the list
            case 7: player.SetRange(static_cast<int32_t>(rng() % 3) - 1, rng() % 3); break;
            }
            const int64_t ms = (clock.NowNs() - t) / kNsPerMs;
            if (ms > worstMs) {
                worstMs = ms;
                worstOp = op;
            }
            ASSERT_GE(player.GetState(), PlayCtrl::kNoFile);
            ASSERT_LE(player.GetState(), PlayCtrl::kStopped);
            if (player.GetState() == PlayCtrl::kNoFile) {
                ASSERT_EQ(player.PlayIndex(rng() % 3), 0);
            }
            // The player's threads run on meanwhile, for a random while of the player's time.
            clock.SleepNs(static_cast<int64_t>(rng() % 120) * kNsPerMs);
        }
        EXPECT_LT(worstMs, GetParam().longestCallMs) << "operation " << worstOp;
        player.Stop();
        EXPECT_FALSE(player.IsPlaying());
    }
    sound->Halt();
}

INSTANTIATE_TEST_SUITE_P(Clocks, PlayerTorture,
                         ::testing::Values(Run{"Simulated", true, 1000}, Run{"Real", false, 30000}),
                         [](const ::testing::TestParamInfo<Run>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace player_torture_mt_test
