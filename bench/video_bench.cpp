// Video output speed: every frame of a 60-second 1280 x 720 MJPEG recording decoded, scaled
// (bicubic) to 848 x 480 and presented to a window, beside the ffmpeg tool doing the same
// decode and scale on one thread. Both report frames per second.
//
//   video_bench [--benchmark_...]     (the recording is made with ffmpeg on first use)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/VideoCtx.h"
#include "platform/DisplayMemoryWindow.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;
constexpr int kRate = 30;

fs::path Recording() {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "bench-data";
    fs::create_directories(dir);
    fs::path avi = dir / "mjpeg-1280x720-60s.avi";
    if (!fs::exists(avi)) {
        fs::path tmp = dir / "making.avi";
        std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=" +
                          std::to_string(kRate) + " -t " + std::to_string(kSeconds) +
                          " -pix_fmt yuvj422p -c:v mjpeg -q:v 4 '" + tmp.string() + "'";
        if (std::system(cmd.c_str()) != 0) return {};
        fs::rename(tmp, avi);
    }
    return avi;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// The video chunks of the AVI's movi list, in file order: a plain RIFF walk, enough for the
// file ffmpeg wrote.
std::vector<std::pair<const uint8_t*, uint32_t>> VideoChunks(const std::vector<uint8_t>& f) {
    std::vector<std::pair<const uint8_t*, uint32_t>> frames;
    auto walk = [&](auto&& self, size_t pos, size_t end) -> void {
        while (pos + 8 <= end) {
            const uint8_t* h = f.data() + pos;
            const uint32_t size = Le32(h + 4);
            const size_t body = pos + 8;
            if (body + size > end) return;
            if ((!memcmp(h, "LIST", 4) || !memcmp(h, "RIFF", 4)) && size >= 4)
                self(self, body + 4, body + size);
            else if (!memcmp(h + 2, "dc", 2) || !memcmp(h + 2, "db", 2))
                frames.emplace_back(h + 8, size);
            pos = body + size + (size & 1);
        }
    };
    walk(walk, 0, f.size());
    return frames;
}

struct Input {
    std::vector<uint8_t> file;
    std::vector<std::pair<const uint8_t*, uint32_t>> frames;
    fs::path path;
};

Input& Data() {
    static Input in = [] {
        Input i;
        i.path = Recording();
        std::ifstream s(i.path, std::ios::binary);
        i.file.assign(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
        i.frames = VideoChunks(i.file);
        return i;
    }();
    return in;
}

class BenchOwner : public CVideoCtxNullOwner {
public:
    void SetShownPictureSize(uint32_t w, uint32_t h) override {
        shownW = w;
        shownH = h;
    }
    uint32_t shownW = 0, shownH = 0;
};

void BM_DecodeScalePresent(benchmark::State& state) {
    Input& in = Data();
    if (in.frames.empty()) {
        state.SkipWithError("no recording (is the ffmpeg tool installed?)");
        return;
    }
    BenchOwner owner;
    // 850 x 480: the 16:9 fit leaves exactly 848 x 480 for the picture
    auto window = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(850, 480, 1920, 1080));
    CVideoCtx ctx(&owner);
    if (!ctx.Init(window)) {
        state.SkipWithError("no video context");
        return;
    }
    int64_t shown = 0;
    for (auto _ : state) {
        for (const auto& [data, size] : in.frames) {
            DisplayFrame f{};
            f.pData = data;
            f.nSize = size;
            f.nType = kDisplayFrameVideo;
            shown += ctx.RenderFrame(f) == 0;
        }
    }
    if (owner.shownW != 848 || owner.shownH != 480) state.SkipWithError("picture is not 848 x 480");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(in.frames.size());
    state.counters["presents"] = static_cast<double>(window->PresentCount());
}

void BM_FfmpegTool(benchmark::State& state) {
    Input& in = Data();
    if (in.frames.empty()) {
        state.SkipWithError("no recording");
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + in.path.string() +
                            "' -filter_threads 1 -vf scale=848:480:flags=bicubic -pix_fmt bgra "
                            "-f null - -threads 1";
    int64_t frames = 0;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        frames += static_cast<int64_t>(in.frames.size());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeScalePresent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
