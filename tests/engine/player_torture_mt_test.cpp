// Random play, pause, seek, speed, stop and index calls over three files for a bounded time:
// no call may block for long, and the player must stay in a state its operations allow.

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "common/FakeDecoder.h"
#include "engine/DSoundPlayer.h"
#include "platform/SoundScripted.h"

namespace {

using testutil::FakeDecoder;
using testutil::FakeFile;
using testutil::RecordingPlayer;
using Clock = std::chrono::steady_clock;

TEST(PlayerTorture, RandomCallsNeverBlockForLong) {
    testutil::FakeLibrary lib;
    lib.Add("1.avi", FakeFile{.id = 1, .frames = 75, .readDelayUs = 200});
    lib.Add("2.avi", FakeFile{.id = 2, .frames = 40});
    lib.Add("3.avi", FakeFile{.id = 3, .frames = 95, .fps = 25, .frameBytes = 3000});
    FakeDecoder d0{lib}, d1{lib};

    auto dev = std::make_unique<platform::ScriptedSoundDevice>();
    platform::ScriptedSoundDevice* sound = dev.get();
    DSoundPlayer ds(std::move(dev));
    ASSERT_TRUE(ds.Create());
    ASSERT_TRUE(ds.SetFormat(17 | 1 << 16, 16160, 4));
    sound->Run(1.0);
    {
        RecordingPlayer player;
        player.audioSink = [&](AudioFrameBuf* a, uint32_t* latency) {
            return testutil::FeedSound(ds, a, latency);
        };
        player.SetDecoders(&d0, &d1);
        player.SetPlayList({{"1.avi", 0}, {"2.avi", 0}, {"3.avi", 0}});
        ASSERT_EQ(player.PlayIndex(0), 0);

        std::mt19937 rng(12345);
        const auto end = Clock::now() + std::chrono::seconds(8);
        int64_t worstMs = 0;
        int worstOp = -1;
        while (Clock::now() < end) {
            const int op = static_cast<int>(rng() % 8);
            const auto t = Clock::now();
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
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
            if (ms > worstMs) {
                worstMs = ms;
                worstOp = op;
            }
            ASSERT_GE(player.GetState(), PlayCtrl::kNoFile);
            ASSERT_LE(player.GetState(), PlayCtrl::kStopped);
            if (player.GetState() == PlayCtrl::kNoFile) {
                ASSERT_EQ(player.PlayIndex(rng() % 3), 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
        }
        EXPECT_LT(worstMs, 1000) << "operation " << worstOp;
        player.Stop();
        EXPECT_FALSE(player.IsPlaying());
    }
    sound->Halt();
}

}  // namespace
