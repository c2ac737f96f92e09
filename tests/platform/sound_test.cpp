// The looping sound buffer and its two outputs: the scripted one with its own clock and the
// SDL one, checked through SDL's disk driver, which writes exactly what it played.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/SoundRing.h"
#include "platform/testing/SoundScripted.h"
#include "platform/SoundSdl.h"

namespace sound_test {
namespace {

using platform::SoundFormat;
using platform::SoundRing;

SoundFormat Mono16(uint32_t rate = 8000) { return SoundFormat{1, rate, 16}; }

std::vector<uint8_t> Pattern(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (uint32_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 1;
    return v;
}

TEST(SoundRing, PlaysFromTheCursorWrapsAndLeavesSilenceBehind) {
    SoundRing ring;
    ASSERT_TRUE(ring.Reset(Mono16(), 16));
    const std::vector<uint8_t> data = Pattern(16, 3);
    ASSERT_TRUE(ring.Write(0, data.data(), 16));
    ASSERT_TRUE(ring.SetPlayCursor(12));
    ring.SetPlaying(true);

    std::vector<uint8_t> out(8);
    EXPECT_EQ(ring.Render(out.data(), 8), 8u);
    // Bytes 12..15, then 0..3 after the wrap.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(data.begin() + 12, data.end()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()), std::vector<uint8_t>(data.begin(), data.begin() + 4));
    EXPECT_EQ(ring.PlayCursor(), 4u);

    // A second lap over the played part hears silence, not the same sound again.
    ASSERT_TRUE(ring.SetPlayCursor(12));
    ring.Render(out.data(), 8);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(ring.PlayedBytes(), 16u);
}

TEST(SoundRing, StoppedRingIsSilentAndKeepsItsCursor) {
    SoundRing ring;
    ASSERT_TRUE(ring.Reset(Mono16(), 16));
    const std::vector<uint8_t> data = Pattern(16, 9);
    ring.Write(0, data.data(), 16);
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(ring.Render(out.data(), 8), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(ring.PlayCursor(), 0u);

    // Unsigned 8-bit silence is the middle value, in the output and in a fresh buffer.
    ASSERT_TRUE(ring.Reset(SoundFormat{1, 8000, 8}, 8));
    ring.Render(out.data(), 8);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0x80));
    ring.SetPlaying(true);
    ring.Render(out.data(), 8);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0x80));
}

TEST(SoundRing, RefusesWritesAndCursorsOutsideTheBuffer) {
    SoundRing ring;
    const uint8_t byte[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ring.Write(0, byte, 4));  // no buffer yet
    ASSERT_TRUE(ring.Reset(Mono16(), 16));
    EXPECT_TRUE(ring.Write(12, byte, 4));
    EXPECT_FALSE(ring.Write(13, byte, 4));
    EXPECT_FALSE(ring.Write(UINT32_MAX, byte, 4));
    EXPECT_FALSE(ring.SetPlayCursor(16));
    EXPECT_FALSE(ring.Reset(SoundFormat{0, 8000, 16}, 16));
    EXPECT_FALSE(ring.Reset(SoundFormat{1, 8000, 12}, 16));
}

TEST(SoundRing, VolumeInHundredthsOfADecibel) {
    struct Case {
        int32_t volume;
        double gain;
    };
    const Case cases[] = {{0, 1.0}, {-600, 0.501187}, {-2000, 0.1}, {-10000, 0.0}, {-12000, 0.0}, {500, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_NEAR(platform::VolumeGain(c.volume), c.gain, 1e-6);
        SoundRing ring;
        ASSERT_TRUE(ring.Reset(Mono16(), 4));
        const int16_t samples[2] = {20000, -20000};
        ring.Write(0, reinterpret_cast<const uint8_t*>(samples), 4);
        ring.SetVolume(c.volume);
        ring.SetPlaying(true);
        int16_t out[2];
        ring.Render(reinterpret_cast<uint8_t*>(out), 4);
        EXPECT_EQ(out[0], static_cast<int16_t>(std::lround(20000 * c.gain)));
        EXPECT_EQ(out[1], static_cast<int16_t>(std::lround(-20000 * c.gain)));
    }
}

TEST(ScriptedSound, HandClockMarksEachBlockAsItStartsToBeHeard) {
    platform::ScriptedSoundDevice dev;
    ASSERT_TRUE(dev.Open());
    ASSERT_EQ(dev.CreateBuffer(Mono16(1000), 4000), platform::SoundStatus::kOk);  // 2 s, blocks of 1 s
    dev.WatchBlocks(2000);
    dev.Capture(true);
    const std::vector<uint8_t> a = Pattern(2000, 1);
    dev.Write(0, a.data(), 2000);
    dev.AdvanceNs(250000000);  // stopped: time passes, nothing heard
    ASSERT_TRUE(dev.Play());
    dev.AdvanceNs(1500000000);
    uint32_t cursor = 0;
    ASSERT_TRUE(dev.GetCurrentPosition(&cursor));
    EXPECT_EQ(cursor, 3000u);
    const auto starts = dev.BlockStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].offset, 0u);
    EXPECT_EQ(starts[0].timeNs, 250000000);
    EXPECT_EQ(starts[1].offset, 2000u);
    EXPECT_EQ(starts[1].timeNs, 1250000000);
    const auto heard = dev.Captured();
    ASSERT_EQ(heard.size(), 3000u);
    EXPECT_EQ(std::vector<uint8_t>(heard.begin(), heard.begin() + 2000), a);
    EXPECT_EQ(std::vector<uint8_t>(heard.begin() + 2000, heard.end()), std::vector<uint8_t>(1000, 0));

    dev.FailGetPosition(true);
    EXPECT_FALSE(dev.GetCurrentPosition(&cursor));
}

// Rates of the own clock: exact, half a percent fast and half a percent slow.
constexpr double kRates[] = {1.0, 1.005, 0.995};

TEST(ScriptedSound, OwnClockConsumesAtTheChosenRate) {
    // Side by side on their threads until each has heard a second. What was heard is set
    // against the span it was heard over, from the first block's start to the last tick,
    // whatever the scheduler did meanwhile.
    constexpr uint32_t kBytesPerSecond = 16000 * 2;
    platform::ScriptedSoundDevice devs[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(devs[i].Open());
        ASSERT_EQ(devs[i].CreateBuffer(Mono16(16000), kBytesPerSecond * 4), platform::SoundStatus::kOk);
        devs[i].WatchBlocks(kBytesPerSecond);
        ASSERT_TRUE(devs[i].Play());
        devs[i].Run(kRates[i]);
    }
    const auto heardFor = [](const platform::ScriptedSoundDevice& dev) -> int64_t {
        const auto starts = dev.BlockStarts();
        return starts.empty() ? 0 : dev.ConsumedUntilNs() - starts[0].timeNs;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& dev : devs)
        while (heardFor(dev) < 1000000000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kRates[i]);
        devs[i].Halt();
        const auto starts = devs[i].BlockStarts();
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts[0].offset, 0u);
        const double seconds = heardFor(devs[i]) / 1e9;
        ASSERT_GE(seconds, 1.0);
        // Whole sample frames: at most one short of what the span owes, never more.
        const double frames = devs[i].PlayedBytes() / 2.0;
        EXPECT_NEAR(frames, seconds * kRates[i] * 16000, 1.0);
    }
}

TEST(ScriptedSound, SimulatedClockConsumesAtTheChosenRateOfThatClock) {
    // A second of the simulated clock, in one move or in uneven steps: the same frames heard,
    // starting the moment Play was called.
    const int64_t steps[] = {1000000000, 7000000};
    for (const double rate : kRates) {
        for (const int64_t step : steps) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " step " << step);
            platform::SimulatedClock clock(5000000);
            platform::ScriptedSoundDevice dev;
            ASSERT_TRUE(dev.Open());
            ASSERT_EQ(dev.CreateBuffer(Mono16(16000), 16000 * 2 * 4), platform::SoundStatus::kOk);
            dev.WatchBlocks(16000 * 2);
            dev.RunOn(clock, rate);
            clock.SleepNs(3000000);  // running, not yet playing: nothing is heard
            EXPECT_EQ(dev.PlayedBytes(), 0u);
            const int64_t playAt = clock.NowNs();
            ASSERT_TRUE(dev.Play());
            while (clock.NowNs() - playAt < 1000000000) clock.SleepNs(std::min(step, 1000000000 - (clock.NowNs() - playAt)));
            dev.Halt();
            EXPECT_EQ(dev.ConsumedUntilNs(), playAt + 1000000000);
            const auto starts = dev.BlockStarts();
            ASSERT_FALSE(starts.empty());
            EXPECT_EQ(starts[0].timeNs, playAt);
            EXPECT_NEAR(dev.PlayedBytes() / 2.0, 16000 * rate, 1.0);
        }
    }
}

TEST(ScriptedSound, BlockLogKeepsTheLatestStarts) {
    // One block per 1 ms frame, far more of them than the log holds.
    constexpr uint32_t kExtra = 904;
    constexpr uint32_t kFrames = platform::ScriptedSoundDevice::kMaxBlockStarts + kExtra;
    platform::ScriptedSoundDevice dev;
    ASSERT_TRUE(dev.Open());
    ASSERT_EQ(dev.CreateBuffer(Mono16(1000), 2000), platform::SoundStatus::kOk);
    dev.WatchBlocks(2);
    ASSERT_TRUE(dev.Play());
    for (uint32_t done = 0; done < kFrames * 2; done += 1000) dev.AdvanceBytes(1000);
    const auto starts = dev.BlockStarts();
    ASSERT_EQ(starts.size(), platform::ScriptedSoundDevice::kMaxBlockStarts);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t frame = kExtra + i;  // the oldest kExtra went first
        ASSERT_EQ(starts[i].timeNs, static_cast<int64_t>(frame * 1000000)) << "entry " << i;
        ASSERT_EQ(starts[i].offset, frame * 2 % 2000) << "entry " << i;
    }
}

TEST(ScriptedSound, OwnClockStartsToSoundAfterTheLagAndOwesNothingBefore) {
    // The thread already ticks when Play comes, so Play lands between ticks; during a lag every
    // tick reads a clock earlier than the moment sound begins. Neither may count as sound.
    constexpr uint32_t kRate = 8000;
    constexpr uint32_t kBlock = 800;  // 50 ms
    const int64_t lags[] = {0, 150000000};
    for (const int64_t lag : lags) {
        SCOPED_TRACE(lag);
        platform::ScriptedSoundDevice dev;
        ASSERT_TRUE(dev.Open());
        ASSERT_EQ(dev.CreateBuffer(Mono16(kRate), kRate * 2 * 4), platform::SoundStatus::kOk);
        dev.WatchBlocks(kBlock);
        dev.Run(1.0, lag);
        // The thread has ticked at least once before Play.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dev.ConsumedUntilNs() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(dev.ConsumedUntilNs(), 0) << "the own clock never ticked";
        const int64_t before = platform::SoundClockNs();
        ASSERT_TRUE(dev.Play());
        const int64_t after = platform::SoundClockNs();
        // Play noted its time somewhere in [before, after]; sound begins the lag later.
        const auto heardTwice = [&] { return dev.BlockStarts().size() >= 2; };
        while (!heardTwice() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dev.Halt();
        const auto starts = dev.BlockStarts();
        ASSERT_GE(starts.size(), 2u);
        EXPECT_EQ(starts[0].offset, 0u);
        // How late the first tick sees it depends on the scheduler; only the lag is the device's.
        EXPECT_GE(starts[0].timeNs, before + lag) << "the first block sounded inside the lag";
        // Every frame from the start of sound to the last tick was heard, none more or less.
        const double frames = static_cast<double>(dev.PlayedBytes()) / 2;
        const double span = static_cast<double>(dev.ConsumedUntilNs() - lag) * kRate / 1e9;
        EXPECT_GE(frames, std::floor(span - after * (kRate / 1e9)) - 1);
        EXPECT_LE(frames, std::floor(span - before * (kRate / 1e9)) + 1);
    }
}

// SDL's disk driver writes every byte the callback produced to a file, at the pace of
// SDL_DISKAUDIODELAY milliseconds per device buffer.
class SdlDiskSound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        file = (dir / "out.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "2", 1);  // a 256-frame buffer every 2 ms: 16x real time
    }
    void TearDown() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
    std::vector<uint8_t> Written() const {
        return testutil::ReadAll(file);
    }
    testutil::TempDir dir;
    std::string file;
};

TEST_F(SdlDiskSound, WritesExactlyTheBlocksFedThenSilence) {
    constexpr uint32_t kBlock = 16160;  // one second at 8080 Hz
    std::vector<std::vector<uint8_t>> blocks;
    {
        platform::SdlSoundDevice dev;
        if (!dev.Open()) GTEST_SKIP() << "no SDL disk audio driver";
        ASSERT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 16}, kBlock * 60), platform::SoundStatus::kOk);
        for (uint8_t k = 0; k < 3; ++k) {
            blocks.push_back(Pattern(kBlock, static_cast<uint8_t>(40 * k)));
            ASSERT_TRUE(dev.Write(k * kBlock, blocks.back().data(), kBlock));
        }
        ASSERT_TRUE(dev.Play());
        // Three seconds of sound and a second of silence, and a few device buffers more so
        // the last of it has been written out; however slowly the driver's thread runs.
        constexpr uint32_t kPlayedEnough = 4 * kBlock + 8 * 512;
        uint32_t cursor = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(dev.GetCurrentPosition(&cursor));
            if (cursor >= kPlayedEnough && cursor < 8 * kBlock) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(cursor, kPlayedEnough) << "the driver never played the blocks fed";
        dev.Stop();
        dev.Close();
    }
    const std::vector<uint8_t> out = Written();
    size_t start = 0;
    while (start < out.size() && out[start] == 0) ++start;  // silence while paused
    ASSERT_GE(out.size(), start + 4 * kBlock);
    std::vector<uint8_t> fed;
    for (const auto& b : blocks) fed.insert(fed.end(), b.begin(), b.end());
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), out.begin() + static_cast<long>(start)));
    const auto tail = out.begin() + static_cast<long>(start + fed.size());
    EXPECT_EQ(std::count(tail, out.end(), 0), out.end() - tail) << "only silence after the blocks fed";
}

}  // namespace
}  // namespace sound_test
