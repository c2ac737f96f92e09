// Plays a 60-second recorder file through the whole player (reader, queues, play loop, MJPEG
// decoding with libavcodec, sound through SDL's dummy driver) at normal speed and at speed 8,
// and reports the frames shown per second of playing, the largest audio-to-video offset the
// player reaches (when each chunk starts to sound by the output's queued amount against the
// moment the first frame of its second is shown) and the CPU time used.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

#include "engine/DSoundPlayer.h"
#include "engine/PlayCtrl.h"
#include "platform/SoundSdl.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    std::vector<std::pair<int64_t, int64_t>> chunkDue;  // chunk pts -> when it starts to sound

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
            std::lock_guard<std::mutex> lock(mutex);
            chunkDue.emplace_back(frame->nTimeNs, at + int64_t{*latency} * 1000000);
        }
        return r;
    }
    int OnPlayEvent(int event, intptr_t arg) override {
        if (event == PLAY_EVENT_OPENED) {
            if (const avi::WaveFormat* w = reinterpret_cast<MediaDecoderInstance*>(arg)->AudioWaveFormat())
                if (w->wFormatTag) ds.SetFormat(w->wFormatTag | uint32_t{w->nChannels} << 16, w->nSamplesPerSec, w->wBitsPerSample);
        } else if (event == PLAY_EVENT_END) {
            ds.Stop();
            ended = true;
        } else if (event == PLAY_EVENT_PAUSED || event == PLAY_EVENT_STOPPED || event == PLAY_EVENT_SEEK) {
            ds.Stop();
        }
        return 0;
    }

private:
    DSoundPlayer ds;
    DiskFileIO io[2];
    AVIDec dec[2] = {AVIDec(&io[0]), AVIDec(&io[1])};
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
};

void BM_PlayRecording(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string& file = Recording();
    if (file.empty()) {
        state.SkipWithError("fixture tool failed");
        return;
    }
    const int speed = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BenchPlayer player;
        player.SetPlayList({{file, 0}});
        if (player.PlayIndex(0) != 0) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        player.SetSpeed(speed);
        const double cpu0 = CpuSeconds();
        const int64_t t0 = SteadyNs();
        player.Play();
        while (!player.ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double seconds = (SteadyNs() - t0) / 1e9;
        const double cpu = CpuSeconds() - cpu0;
        state.SetIterationTime(seconds);

        double worstMs = 0;
        {
            std::lock_guard<std::mutex> lock(player.mutex);
            for (const auto& [pts, due] : player.chunkDue) {
                auto shown = player.shownAt.find(static_cast<uint32_t>(pts / 1000000000) * 30);
                if (shown != player.shownAt.end()) worstMs = std::max(worstMs, std::abs(due - shown->second) / 1e6);
            }
        }
        state.counters["frames_shown_per_s"] = player.shownCount / seconds;
        state.counters["max_av_offset_ms"] = worstMs;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_share"] = cpu / seconds;
    }
}

BENCHMARK(BM_PlayRecording)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
