// Plays a 60-second recorder file through the whole player (reader, queues, play loop, MJPEG
// decoding with libavcodec, sound through SDL's dummy driver), each round in a process of its
// own. At normal speed (speed index 4) it reports, against their limits, the largest
// audio-to-video offset the player reaches (the moment the output's callback began to play each
// chunk against the moment the first frame of its second was shown), the CPU time per
// second of video and the peak resident memory. At 1/5x and 5x (speed indices 0 and 8: the
// indices name speeds of the speed table, they are not factors) it prints the same figures
// from one shorter run, for information.
//
//     player_bench [--rounds=N] [--only=TEXT]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/output/DSoundPlayer.h"
#include "bench/BenchTable.h"
#include "engine/play/PlayClock.h"
#include "engine/play/PlayCtrl.h"
#include "platform/SoundSdl.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const std::string& Recording() {
    static std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / "kiv-player-bench";
        std::filesystem::create_directories(dir);
        const auto file = dir / "r60.avi";
        if (!std::filesystem::exists(file)) {
            const std::string cmd = std::string("python3 '") + KIV_FIXTURE_TOOL + "' avi --seconds 60 --fps 30 --size 1280x720 '" +
                                    file.string() + "' >/dev/null";
            if (std::system(cmd.c_str()) != 0) return std::string();
        }
        return file.string();
    }();
    return path;
}

class BenchPlayer : public PlayCtrl {
public:
    BenchPlayer() : ds(std::make_unique<platform::SdlSoundDevice>()) {
        ds.Create();
        codec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MJPEG));
        avcodec_open2(codec, avcodec_find_decoder(AV_CODEC_ID_MJPEG), nullptr);
        packet = av_packet_alloc();
        picture = av_frame_alloc();
        SetDecoders(&dec[0], &dec[1]);
    }
    ~BenchPlayer() override {
        Shutdown();
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    std::atomic<bool> ended{false};
    std::atomic<int64_t> shownCount{0};
    std::mutex mutex;
    std::map<uint32_t, int64_t> shownAt;  // frame number -> when shown
    struct Fed {
        int64_t pts;
        uint32_t offset;  // the block of the output it was written to
        int64_t atNs;
    };
    std::vector<Fed> fed;

    // When each chunk fed began to be played by the output: the first start of its block after
    // it was written, before the output was restarted (a re-seek restarts it from block 0).
    std::vector<std::pair<int64_t, int64_t>> ChunkHeard() {
        const auto starts = ds.Device()->BlockStarts();
        std::vector<std::pair<int64_t, int64_t>> heard;
        std::lock_guard<std::mutex> lock(mutex);
        for (const Fed& f : fed) {
            for (const auto& b : starts) {
                if (b.timeNs < f.atNs) continue;
                if (b.offset == f.offset) heard.emplace_back(f.pts, b.timeNs);
                if (b.offset == f.offset || std::any_of(restartsAtNs.begin(), restartsAtNs.end(), [&](int64_t r) {
                        return r > f.atNs && r <= b.timeNs;
                    }))
                    break;
            }
        }
        return heard;
    }

protected:
    int OnVideoFrame(VideoFrameBuf* frame) override {
        packet->data = frame->pData;
        packet->size = static_cast<int>(frame->nDataSize);
        if (avcodec_send_packet(codec, packet) == 0) avcodec_receive_frame(codec, picture);
        if (!ended && IsPlaying()) {
            ++shownCount;
            std::lock_guard<std::mutex> lock(mutex);
            shownAt.emplace(frame->nFrameNum, SteadyNs());
        }
        return 0;
    }
    int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) override {
        DisplayFrame f{};
        f.pData = frame->pData;
        f.nSize = frame->nDataSize;
        f.nType = kDisplayFrameAudio;
        const int64_t at = SteadyNs();
        const int r = ds.Process(&f, latency);
        if (r == 0) {
            const uint32_t w = ds.WriteOffset();
            const uint32_t offset = w == 0 ? ds.WrapPosition() - ds.BlockSize() : w - ds.BlockSize();
            std::lock_guard<std::mutex> lock(mutex);
            fed.push_back({frame->nTimeNs, offset, at});
        }
        return r;
    }
    bool OnSoundQueued(int64_t* queuedNs) override { return ds.QueuedNs(queuedNs); }
    int OnPlayEvent(int event, intptr_t arg) override {
        if (event == PLAY_EVENT_OPENED) {
            if (const avi::WaveFormat* w = reinterpret_cast<MediaDecoderInstance*>(arg)->AudioWaveFormat())
                if (w->wFormatTag) ds.SetFormat(w->wFormatTag | uint32_t{w->nChannels} << 16, w->nSamplesPerSec, w->wBitsPerSample);
            ds.Device()->WatchBlocks(ds.BlockSize());
        } else if (event == PLAY_EVENT_END) {
            ds.Stop();
            ended = true;
        } else if (event == PLAY_EVENT_PAUSED || event == PLAY_EVENT_STOPPED || event == PLAY_EVENT_SEEK) {
            ds.Stop();
            std::lock_guard<std::mutex> lock(mutex);
            restartsAtNs.push_back(SteadyNs());
        }
        return 0;
    }

private:
    std::vector<int64_t> restartsAtNs;  // the output was stopped
    DSoundPlayer ds;
    DiskFileIO io[2];
    AVIDec dec[2] = {AVIDec(&io[0]), AVIDec(&io[1])};
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
};

// One play of the recording from its start at a speed index, for at most `wallSeconds`:
// frames shown per second of playing, the largest A/V offset in ms, CPU seconds per second of
// video played. Runs in a child process.
benchtable::Figures PlayOnce(int speedIndex, double wallSeconds) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string& file = Recording();
    if (file.empty()) return std::nullopt;
    BenchPlayer player;
    player.SetPlayList({{file, 0}});
    if (player.PlayIndex(0) != 0) return std::nullopt;
    player.SetSpeed(static_cast<uint32_t>(speedIndex));
    const double cpu0 = benchtable::CpuSeconds();
    const int64_t t0 = SteadyNs();
    player.Play();
    while (!player.ended && (SteadyNs() - t0) / 1e9 < wallSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = (SteadyNs() - t0) / 1e9;
    const double cpu = benchtable::CpuSeconds() - cpu0;
    player.ended = true;
    double worstMs = 0;
    const auto heard = player.ChunkHeard();
    {
        std::lock_guard<std::mutex> lock(player.mutex);
        for (const auto& [pts, at] : heard) {
            auto shown = player.shownAt.find(static_cast<uint32_t>(pts / 1000000000) * 30);
            if (shown != player.shownAt.end()) worstMs = std::max(worstMs, std::abs(at - shown->second) / 1e6);
        }
    }
    // A frame is due its presentation time times the factor: 5 at 1/5x, 0.2 at 5x.
    const double videoSeconds = seconds / playclock::SpeedFactor(speedIndex);
    return std::vector<double>{player.shownCount / seconds, worstMs, cpu / videoSeconds};
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    // Made before any child, so the rounds share it.
    if (Recording().empty()) {
        std::puts("PLAYER: failed (fixture tool failed)");
        return 1;
    }
    using benchtable::Better;
    const std::vector<benchtable::Measure> normal{{"PLAYER_AV_OFFSET_1X", "ms", Better::kLess, 1.0},
                                                  {"PLAYER_CPU_PER_VIDEO_S_1X", "s", Better::kLess, 1.0},
                                                  {"PLAYER_PEAK_RSS_60S", "MiB", Better::kLess, 1.0}};
    bool wanted = false;
    for (const auto& m : normal) wanted = wanted || o.Wants(m.name);
    if (wanted) {
        // The limits: the A/V goal, and the CPU time and memory the player took before.
        benchtable::AgainstLimits(o, normal, {20.0, 0.082, 61.0}, [] {
            benchtable::ChildUsage usage;
            benchtable::Figures f = benchtable::InChild([] { return PlayOnce(4, 120); }, &usage);
            if (!f) return f;
            return benchtable::Figures(std::vector<double>{(*f)[1], (*f)[2], usage.peakRssMiB});
        });
    }
    const struct {
        int index;
        const char* label;
        double wallSeconds;
    } others[] = {{0, "1/5x", 20}, {8, "5x", 20}};
    for (const auto& s : others) {
        const std::string name = "PLAYER_SPEED_INDEX_" + std::to_string(s.index);
        if (!o.Wants(name)) continue;
        benchtable::ChildUsage usage;
        const benchtable::Figures f = benchtable::InChild([&] { return PlayOnce(s.index, s.wallSeconds); }, &usage);
        if (!f)
            std::printf("  %s (%s): failed\n", name.c_str(), s.label);
        else
            std::printf("  %s (%s): frames_shown_per_s=%.1f max_av_offset_ms=%.1f cpu_per_video_s=%.4f "
                        "peak_rss_MiB=%.1f\n",
                        name.c_str(), s.label, (*f)[0], (*f)[1], (*f)[2], usage.peakRssMiB);
    }
    return 0;
}
