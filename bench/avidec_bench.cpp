// Reading every frame of a 60-second 1280x720 recording through the AVI reader, beside ffmpeg
// copying the same file's packets to nowhere (`ffmpeg -i f.avi -c copy -f null -`). Both report
// frames per second; the recording is made once by the fixture generator and kept.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"
#include "tests/common/AviFixtures.h"

namespace {

const avifix::CachedFile& Recording() {
    static const avifix::CachedFile rec = avifix::CachedRecording("--seconds 60 --size 1280x720");
    return rec;
}

void BM_AviDecReadEveryFrame(benchmark::State& state) {
    const auto& rec = Recording();
    if (rec.file.empty()) {
        state.SkipWithError("the fixture generator failed");
        return;
    }
    DiskFileIO file;
    AVIDec dec(&file);
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        if (dec.Open(rec.file, 1) != 0) {
            state.SkipWithError("the recording does not open");
            return;
        }
        VideoFrameBuf* frame = nullptr;
        while (dec.ReadVideoFrame(&frame)) {
            ++frames;
            bytes += frame->nDataSize;
        }
        dec.ReleaseVideoBuf(frame);
        dec.Close();
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AviDecReadEveryFrame)->Unit(benchmark::kMillisecond);

void BM_FfmpegCopyToNull(benchmark::State& state) {
    const auto& rec = Recording();
    if (rec.file.empty() || !avifix::HaveTool("ffmpeg")) {
        state.SkipWithError("no recording or no ffmpeg");
        return;
    }
    const std::string cmd = "ffmpeg -v error -nostdin -i " + avifix::Quote(rec.file) + " -c copy -f null - ";
    const uint64_t perRun = avifix::OfKind(avifix::ReadManifest(rec.manifest), "video").size();
    uint64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        frames += perRun;
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegCopyToNull)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
