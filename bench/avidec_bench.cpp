// Reading every frame of a 60-second 1280x720 recording through the AVI reader, beside ffmpeg
// copying the same file's packets to nowhere (`ffmpeg -i f.avi -c copy -f null -`). Both in
// frames per second; the recording is made once by the fixture generator and kept.
//
//     avidec_bench [--rounds=N]

#include <chrono>
#include <cstdio>

#include "bench/BenchShell.h"
#include "bench/BenchTable.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"
#include "tests/common/AviFixtures.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

benchtable::Figures ReadEveryFrame(const avifix::CachedFile& rec, uint64_t expected) {
    DiskFileIO file;
    AVIDec dec(&file);
    const auto t0 = std::chrono::steady_clock::now();
    if (dec.Open(rec.file, 1) != 0) return std::nullopt;
    uint64_t frames = 0;
    VideoFrameBuf* frame = nullptr;
    while (dec.ReadVideoFrame(&frame)) ++frames;
    dec.ReleaseVideoBuf(frame);
    dec.Close();
    const double seconds = Since(t0);
    if (frames != expected || seconds <= 0) return std::nullopt;
    return std::vector<double>{double(frames) / seconds};
}

benchtable::Figures FfmpegCopy(const avifix::CachedFile& rec, uint64_t frames) {
    const auto t0 = std::chrono::steady_clock::now();
    const benchshell::Output out =
        benchshell::Run({"ffmpeg", "-v", "error", "-nostdin", "-i", rec.file.string(), "-c", "copy", "-f", "null", "-"});
    const double seconds = Since(t0);
    if (out.exitCode != 0 || seconds <= 0) return std::nullopt;
    return std::vector<double>{double(frames) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    const benchtable::Measure m{"AVIDEC_READ_EVERY_FRAME", "frames_per_s", benchtable::Better::kMore, 1.0};
    if (!o.Wants(m.name)) return 0;
    const avifix::CachedFile rec = avifix::CachedRecording("--seconds 60 --size 1280x720");
    if (rec.file.empty()) {
        benchtable::PrintFailed(m, "the fixture generator failed");
        return 1;
    }
    const uint64_t frames = avifix::OfKind(avifix::ReadManifest(rec.manifest), "video").size();
    benchtable::Pair(o, {m}, [&] { return ReadEveryFrame(rec, frames); }, [&] { return FfmpegCopy(rec, frames); });
    return 0;
}
