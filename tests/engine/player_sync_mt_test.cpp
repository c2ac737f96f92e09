// Picture and sound in step, measured exactly: real recorder files played by the real play loop
// through the sound player on the scripted output, all on one simulated clock, with the output
// running exactly, half a percent fast and half a percent slow. For every audio chunk, the
// moment the output began to sound it is compared with the moment the first frame of the same
// second was shown, over a 60-second recording with a seek forward and one back, and across the
// switch to the next file. The clock moves only while every thread of the player waits, so the
// figures do not depend on how fast or busy the machine is.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/FixtureTool.h"
#include "common/TempDir.h"
#include "common/TraceCapture.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/play/PlayCtrl.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"

namespace player_sync_mt_test {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr uint32_t kFps = 30;
// The goal: sound and picture never further apart than this.
constexpr int64_t kWorstOffsetNs = 20000000;

// A player that sounds through a DSoundPlayer and notes when each frame was shown and where
// each chunk went, on the simulated clock.
class SyncPlayer : public PlayCtrl {
public:
    struct Fed {
        uint64_t file;
        int64_t pts;
        uint32_t offset;  // block of the output it was written to
        int64_t atNs;
    };
    struct Shown {
        uint64_t file;
        uint32_t frame;
        int64_t atNs;
    };

    SyncPlayer(platform::SimulatedClock& clock, double rate) {
        auto dev = std::make_unique<platform::ScriptedSoundDevice>();
        sound = dev.get();
        ds = std::make_unique<DSoundPlayer>(std::move(dev));
        ds->Create();
        sound->RunOn(clock, rate);
        SetClock(&clock);
        SetDecoders(&dec[0], &dec[1]);
    }
    ~SyncPlayer() override {
        Shutdown();
        sound->Halt();
    }

    platform::ScriptedSoundDevice* sound;
    std::unique_ptr<DSoundPlayer> ds;
    std::mutex mutex;
    std::vector<Fed> fed;
    std::vector<Shown> shown;  // by the play loop
    std::vector<int64_t> seeksAtNs;
    std::atomic<bool> ended{false};

protected:
    int OnVideoFrame(VideoFrameBuf* frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != m_opener && !ended)
            shown.push_back({frame->nPlayIndex, frame->nFrameNum, GetClock().NowNs()});
        return 0;
    }
    int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) override {
        DisplayFrame f{};
        f.pData = frame->pData;
        f.nSize = frame->nDataSize;
        f.nType = kDisplayFrameAudio;
        const int64_t at = GetClock().NowNs();
        const int r = ds->Process(&f, latency);
        if (r == 0) {
            const uint32_t w = ds->WriteOffset();
            const uint32_t offset = w == 0 ? ds->WrapPosition() - ds->BlockSize() : w - ds->BlockSize();
            std::lock_guard<std::mutex> lock(mutex);
            fed.push_back({frame->nPlayIndex, frame->nTimeNs, offset, at});
        }
        return r;
    }
    int OnPlayEvent(int event, intptr_t arg) override {
        switch (event) {
        case PLAY_EVENT_OPENED:
            if (const avi::WaveFormat* w = reinterpret_cast<MediaDecoderInstance*>(arg)->AudioWaveFormat())
                if (w->wFormatTag) ds->SetFormat(w->wFormatTag | uint32_t{w->nChannels} << 16, w->nSamplesPerSec, w->wBitsPerSample);
            break;
        case PLAY_EVENT_SEEK: {
            ds->Stop();
            std::lock_guard<std::mutex> lock(mutex);
            if (!ended) seeksAtNs.push_back(GetClock().NowNs());
            break;
        }
        case PLAY_EVENT_PAUSED:
        case PLAY_EVENT_STOPPED: ds->Stop(); break;
        case PLAY_EVENT_END:
            ds->Stop();
            ended = true;
            break;
        case PLAY_EVENT_SPEED:
            if (*reinterpret_cast<const int32_t*>(arg) != 4) ds->Stop();
            break;
        default: break;
        }
        return 0;
    }

private:
    std::thread::id m_opener = std::this_thread::get_id();
    DiskFileIO io[2];
    AVIDec dec[2] = {AVIDec(&io[0]), AVIDec(&io[1])};
};

struct Offsets {
    int chunks = 0;
    int chunksAfterSeeks = 0;
    int chunksAfterSwitch = 0;
    int64_t worstNs = 0;
    int64_t worstAfterSeeksNs = 0;
    int64_t worstAtSwitchNs = 0;
};

// Pairs each chunk's first sound with the show of the first frame of its second nearest to it
// (a second played again after a seek back is shown twice).
Offsets Measure(SyncPlayer& p) {
    std::lock_guard<std::mutex> lock(p.mutex);
    const auto starts = p.sound->BlockStarts();
    std::map<std::pair<uint64_t, uint32_t>, std::vector<int64_t>> shownAt;
    for (const auto& s : p.shown) shownAt[{s.file, s.frame}].push_back(s.atNs);
    Offsets o;
    for (const auto& f : p.fed) {
        const uint32_t frame = static_cast<uint32_t>(f.pts / kNsPerSecond) * kFps;
        auto shown = shownAt.find({f.file, frame});
        if (shown == shownAt.end()) continue;  // that frame was shown before play began
        // A seek restarts the output from its first block: the chunk sounds before the next one.
        const auto nextSeek = std::upper_bound(p.seeksAtNs.begin(), p.seeksAtNs.end(), f.atNs);
        const int64_t runEndNs = nextSeek == p.seeksAtNs.end() ? INT64_MAX : *nextSeek;
        auto start = std::find_if(starts.begin(), starts.end(), [&](const auto& b) {
            return b.offset == f.offset && b.timeNs >= f.atNs && b.timeNs < runEndNs;
        });
        if (start == starts.end()) continue;  // still queued when play ended or a seek came
        int64_t off = INT64_MAX;
        for (int64_t at : shown->second) off = std::min<int64_t>(off, std::llabs(start->timeNs - at));
        ++o.chunks;
        o.worstNs = std::max(o.worstNs, off);
        const bool afterSeek = std::any_of(p.seeksAtNs.begin(), p.seeksAtNs.end(), [&](int64_t s) {
            return f.atNs >= s && f.atNs < s + 3 * kNsPerSecond;
        });
        if (afterSeek) {
            ++o.chunksAfterSeeks;
            o.worstAfterSeeksNs = std::max(o.worstAfterSeeksNs, off);
        }
        if (f.file == 1 && frame < 3 * kFps) {
            ++o.chunksAfterSwitch;
            o.worstAtSwitchNs = std::max(o.worstAtSwitchNs, off);
        }
    }
    return o;
}

// Waits on the player's clock until it reads `ns`.
void SleepUntil(platform::SimulatedClock& clock, int64_t ns) {
    if (ns > clock.NowNs()) clock.SleepNs(ns - clock.NowNs());
}

TEST(PlayerSync, SoundAndPictureStayInStep) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string first = (dir / "r60.avi").string(), second = (dir / "r05.avi").string();
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "60", "--fps", "30", "--size", "160x120", first}).exitCode, 0);
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "5", "--fps", "30", "--size", "160x120", "--start", "24,5,1,12,1,0", second}).exitCode, 0);

    testutil::TraceCapture trace;
    const double rates[] = {1.0, 1.005, 0.995};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        platform::SimulatedClock clock;
        SyncPlayer p(clock, rate);
        p.SetPlayList({{first, 0}, {second, 0}});
        ASSERT_EQ(p.PlayIndex(0), 0);
        p.sound->WatchBlocks(p.ds->BlockSize());
        {
            // The script takes part in the clock, so its seeks come at exact times: forward to
            // 30 s after 15 s of playing, back to 10 s ten seconds later.
            platform::ClockMembership script(clock);
            ASSERT_EQ(p.Play(), 0);
            const int64_t began = clock.NowNs();
            SleepUntil(clock, began + 15 * kNsPerSecond);
            p.Seek(30 * kFps);
            SleepUntil(clock, began + 25 * kNsPerSecond);
            p.Seek(10 * kFps);
        }
        // Polls a condition; the player's threads move the clock on their own now.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!p.ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(p.ended);

        const Offsets o = Measure(p);
        std::printf("sound at %.3f x: %d chunks, largest A/V offset %.1f ms, after seeks %.1f ms, at the file switch "
                    "%.1f ms\n",
                    rate, o.chunks, o.worstNs / 1e6, o.worstAfterSeeksNs / 1e6, o.worstAtSwitchNs / 1e6);
        ASSERT_EQ(p.seeksAtNs.size(), 2u);
        // 15 + 10 + 50 + 5 seconds were played; chunks still queued at a seek are not heard.
        EXPECT_GE(o.chunks, 70);
        EXPECT_GE(o.chunksAfterSeeks, 4) << "both seeks were measured";
        EXPECT_GE(o.chunksAfterSwitch, 2) << "the second file was measured";
        EXPECT_LT(o.worstNs, kWorstOffsetNs);
    }
    EXPECT_FALSE(trace.Contains("Audio drift")) << "no re-seek for drift";
}

// The engine's player also asks the output between chunks how much sound is still queued.
class FollowingPlayer : public SyncPlayer {
public:
    FollowingPlayer(platform::SimulatedClock& clock, double rate, int64_t startLagNs)
        : SyncPlayer(clock, rate) {
        if (startLagNs) sound->RunOn(clock, rate, startLagNs);
    }
    ~FollowingPlayer() override { Shutdown(); }

protected:
    bool OnSoundQueued(int64_t* queuedNs) override { return ds->QueuedNs(queuedNs); }
};

TEST(PlayerSync, ThePictureFollowsTheOutputsPlayedPosition) {
    // Outputs far enough off the nominal rate, or slow enough to start, that the sound fed
    // 2.5 s ahead would be heard 75 ms or 250 ms away from its picture if the clock were set
    // only when a chunk is fed.
    struct Case {
        const char* name;
        double rate;
        int64_t startLagMs;
    };
    const Case cases[] = {
        {"an output 3 % fast", 1.03, 0},
        {"an output 3 % slow", 0.97, 0},
        {"an output that sounds only 250 ms after each start", 1.0, 250},
    };
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string first = (dir / "r20.avi").string(), second = (dir / "r05.avi").string();
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "20", "--fps", "30", "--size", "160x120", first}).exitCode, 0);
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "5", "--fps", "30", "--size", "160x120", "--start", "24,5,1,12,1,0", second}).exitCode, 0);
    constexpr int64_t kFrameNs = kNsPerSecond / kFps;

    testutil::TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SimulatedClock clock;
        FollowingPlayer p(clock, c.rate, c.startLagMs * 1000000);
        p.SetPlayList({{first, 0}, {second, 0}});
        ASSERT_EQ(p.PlayIndex(0), 0);
        p.sound->WatchBlocks(p.ds->BlockSize());
        ASSERT_EQ(p.Play(), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!p.ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(p.ended);

        const Offsets o = Measure(p);
        std::printf("%s: %d chunks, largest A/V offset %.1f ms, at the file switch %.1f ms\n", c.name, o.chunks,
                    o.worstNs / 1e6, o.worstAtSwitchNs / 1e6);
        EXPECT_GE(o.chunks, 20);
        EXPECT_GE(o.chunksAfterSwitch, 2) << "the second file was measured";
        EXPECT_LT(o.worstNs, kFrameNs) << "within one frame of the sound heard";
    }
    EXPECT_FALSE(trace.Contains("Audio drift")) << "no re-seek for drift";
}

}  // namespace
}  // namespace player_sync_mt_test
