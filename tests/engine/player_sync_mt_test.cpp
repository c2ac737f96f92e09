// Picture and sound in step, measured: real recorder files played through the sound player on
// the scripted output running exactly, half a percent fast and half a percent slow. For every
// audio chunk, the moment the output began to sound it is compared with the moment the first
// frame of the same second was shown, over a 60-second recording and across the switch to the
// next file.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "engine/DSoundPlayer.h"
#include "engine/PlayCtrl.h"
#include "platform/SoundScripted.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"

namespace {

// Under a sanitizer every thread runs several times slower than the sound clock: the play loop
// wakes later for each frame, so the bound on the offset is looser there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// Two frames' worth catches a frame shown a frame early or a lost correction on a busy machine;
// the 20 ms goal itself is measured by bench/player_bench.
constexpr int64_t kWorstOffsetNs = kSanitized ? 150000000 : 66000000;

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A player that sounds through a DSoundPlayer and notes when each frame was shown and where
// each chunk went.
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
        bool playing;  // by the play loop, not on opening
    };

    explicit SyncPlayer(double rate) {
        auto dev = std::make_unique<platform::ScriptedSoundDevice>();
        sound = dev.get();
        ds = std::make_unique<DSoundPlayer>(std::move(dev));
        ds->Create();
        sound->Run(rate);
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
    std::vector<Shown> shown;
    std::atomic<bool> ended{false};

protected:
    int OnVideoFrame(VideoFrameBuf* frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back({frame->nPlayIndex, frame->nFrameNum, SteadyNs(), std::this_thread::get_id() != m_opener && !ended});
        return 0;
    }
    int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) override {
        DisplayFrame f{};
        f.pData = frame->pData;
        f.nSize = frame->nDataSize;
        f.nType = kDisplayFrameAudio;
        const int64_t at = SteadyNs();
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
        case PLAY_EVENT_PAUSED:
        case PLAY_EVENT_STOPPED:
        case PLAY_EVENT_SEEK: ds->Stop(); break;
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
    int64_t worstNs = 0;
    int64_t worstAtSwitchNs = 0;
};

// Pairs each chunk's first sound with the first frame of its second.
Offsets Measure(SyncPlayer& p, uint32_t fps) {
    std::lock_guard<std::mutex> lock(p.mutex);
    const auto starts = p.sound->BlockStarts();
    std::map<std::pair<uint64_t, uint32_t>, int64_t> shownAt;
    for (const auto& s : p.shown)
        if (s.playing) shownAt.emplace(std::make_pair(s.file, s.frame), s.atNs);
    Offsets o;
    for (const auto& f : p.fed) {
        const uint32_t frame = static_cast<uint32_t>(f.pts / 1000000000) * fps;
        auto shown = shownAt.find({f.file, frame});
        if (shown == shownAt.end()) continue;  // that frame was shown before play began
        auto start = std::find_if(starts.begin(), starts.end(),
                                  [&](const auto& b) { return b.offset == f.offset && b.timeNs >= f.atNs; });
        if (start == starts.end()) continue;  // still queued when play ended
        const int64_t off = std::llabs(start->timeNs - shown->second);
        ++o.chunks;
        o.worstNs = std::max(o.worstNs, off);
        if (f.file == 1 && frame < 3 * fps) o.worstAtSwitchNs = std::max(o.worstAtSwitchNs, off);
    }
    return o;
}

TEST(PlayerSync, SoundAndPictureStayInStep) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string first = (dir / "r60.avi").string(), second = (dir / "r05.avi").string();
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "60", "--fps", "30", first}).exitCode, 0);
    ASSERT_EQ(testutil::RunFixtureTool("avi", {"--seconds", "5", "--fps", "30", "--start", "24,5,1,12,1,0", second}).exitCode, 0);

    testutil::TraceCapture trace;
    const double rates[] = {1.0, 1.005, 0.995};
    std::vector<std::unique_ptr<SyncPlayer>> players;
    for (double rate : rates) {
        players.push_back(std::make_unique<SyncPlayer>(rate));
        SyncPlayer& p = *players.back();
        p.SetPlayList({{first, 0}, {second, 0}});
        ASSERT_EQ(p.PlayIndex(0), 0);
        p.sound->WatchBlocks(p.ds->BlockSize());
    }
    for (auto& p : players) ASSERT_EQ(p->Play(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (auto& p : players)
        while (!p->ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(rates[i]);
        ASSERT_TRUE(players[i]->ended);
        const Offsets o = Measure(*players[i], 30);
        std::printf("sound at %.3f x: %d chunks, largest A/V offset %.1f ms, at the file switch %.1f ms\n", rates[i],
                    o.chunks, o.worstNs / 1e6, o.worstAtSwitchNs / 1e6);
        EXPECT_GE(o.chunks, 55);
        EXPECT_GT(o.worstAtSwitchNs, 0) << "the second file was measured";
        EXPECT_LT(o.worstNs, kWorstOffsetNs);
    }
    EXPECT_FALSE(trace.Contains("Audio drift")) << "no re-seek for drift";
}

}  // namespace
