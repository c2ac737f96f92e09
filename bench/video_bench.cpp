// Video output speed: every frame of a 60-second 1280 x 720 MJPEG recording decoded, scaled
// (bicubic) to 848 x 480 and presented to a window, beside the ffmpeg tool doing the same
// decode and scale on one thread. Both in frames per CPU-second, on two inputs: a recording in
// the recorder's own layout (made by the fixture generator) and a plain AVI made by ffmpeg.
// Both sides read every frame from the file while they are timed; neither is charged for
// starting up (the ffmpeg tool's start, about half a CPU-second of loading its libraries, is
// taken out by timing the same command stopped after its first frame).
//
//   video_bench [--rounds=N] [--only=TEXT]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/BenchTable.h"
#include "engine/output/VideoCtx.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "tests/common/AviFixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;
constexpr int kRate = 30;

fs::path DataFolder() {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "bench-data";
    fs::create_directories(dir);
    return dir;
}

fs::path PlainRecording() {
    fs::path avi = DataFolder() / "mjpeg-1280x720-60s.avi";
    if (!fs::exists(avi)) {
        fs::path tmp = DataFolder() / ("making-" + std::to_string(::getpid()) + ".avi");
        const benchshell::Output made = benchshell::Run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1280x720:rate=" + std::to_string(kRate), "-t", std::to_string(kSeconds), "-pix_fmt",
             "yuvj422p", "-c:v", "mjpeg", "-q:v", "4", tmp.string()});
        if (made.exitCode != 0) return {};
        fs::rename(tmp, avi);
    }
    return avi;
}

// The whole file in one read.
std::vector<uint8_t> ReadWhole(const fs::path& p) {
    std::vector<uint8_t> bytes;
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return bytes;
    bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) bytes.clear();
    return bytes;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Where each video chunk's data lie in the file, and how long they are.
using Frames = std::vector<std::pair<uint64_t, uint32_t>>;

// The video chunks of a plain AVI's movi list, in file order.
Frames RiffVideoChunks(const std::vector<uint8_t>& f) {
    Frames frames;
    auto walk = [&](auto&& self, size_t pos, size_t end) -> void {
        while (pos + 8 <= end) {
            const uint8_t* h = f.data() + pos;
            const uint32_t size = Le32(h + 4);
            const size_t body = pos + 8;
            if (body + size > end) return;
            if ((!memcmp(h, "LIST", 4) || !memcmp(h, "RIFF", 4)) && size >= 4)
                self(self, body + 4, body + size);
            else if (!memcmp(h + 2, "dc", 2) || !memcmp(h + 2, "db", 2))
                frames.emplace_back(body, size);
            pos = body + size + (size & 1);
        }
    };
    walk(walk, 0, f.size());
    return frames;
}

struct Input {
    std::string label;
    fs::path path;
    Frames frames;
};

Input Recorder() {
    Input in{"RECORDER", {}, {}};
    const avifix::CachedFile rec = avifix::CachedRecording("--seconds 60 --size 1280x720");
    if (rec.file.empty()) return in;
    in.path = rec.file;
    const uint64_t length = fs::file_size(rec.file);
    // The generator's own list of the chunks it wrote: the recorder's layout is not read here.
    for (const avifix::ManifestLine& l : avifix::OfKind(avifix::ReadManifest(rec.manifest), "video"))
        if (l.offset + l.size <= length) in.frames.emplace_back(l.offset, l.size);
    return in;
}

Input Plain() {
    Input in{"PLAIN", PlainRecording(), {}};
    if (in.path.empty()) return in;
    in.frames = RiffVideoChunks(ReadWhole(in.path));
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

// Frames per CPU-second of the video context over every frame.
benchtable::Figures Ours(const Input& in) {
    BenchOwner owner;
    // 850 x 480: the 16:9 fit leaves exactly 848 x 480 for the picture
    auto window = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(850, 480, 1920, 1080));
    CVideoCtx ctx(&owner);
    if (!ctx.Init(window)) return std::nullopt;
    const int fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> chunk;
    int64_t shown = 0;
    const double cpu0 = benchtable::CpuSeconds(RUSAGE_THREAD);
    for (const auto& [offset, size] : in.frames) {
        chunk.resize(size);
        if (::pread(fd, chunk.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) break;
        DisplayFrame f{};
        f.pData = chunk.data();
        f.nSize = size;
        f.nType = kDisplayFrameVideo;
        shown += ctx.RenderFrame(f) == 0;
    }
    const double cpu = benchtable::CpuSeconds(RUSAGE_THREAD) - cpu0;
    ::close(fd);
    if (owner.shownW != 848 || owner.shownH != 480 || shown != static_cast<int64_t>(in.frames.size()) ||
        window->PresentCount() != static_cast<uint64_t>(shown) || cpu <= 0) {
        std::fprintf(stderr, "%s: %lld of %zu frames shown at %u x %u\n", in.label.c_str(),
                     static_cast<long long>(shown), in.frames.size(), owner.shownW, owner.shownH);
        return std::nullopt;
    }
    return std::vector<double>{double(shown) / cpu};
}

// CPU-seconds of the ffmpeg tool decoding and scaling the first `frames` frames (all with 0).
std::optional<double> FfmpegCpu(const Input& in, size_t frames) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1",
                                     "-i", in.path.string()};
    if (frames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
    argv.insert(argv.end(), {"-vf", "scale=848:480:flags=bicubic", "-pix_fmt", "bgra", "-f", "null", "-"});
    const double cpu0 = benchtable::CpuSeconds(RUSAGE_CHILDREN);
    const benchshell::Output out = benchshell::Run(argv);
    const double cpu = benchtable::CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    if (out.exitCode != 0 || cpu <= 0) {
        std::fprintf(stderr, "ffmpeg failed on %s: %s\n", in.path.c_str(), out.text.c_str());
        return std::nullopt;
    }
    return cpu;
}

// Frames per CPU-second of ffmpeg after its first frame: the run stopped there holds its start.
benchtable::Figures Ffmpeg(const Input& in) {
    const std::optional<double> all = FfmpegCpu(in, 0);
    const std::optional<double> start = FfmpegCpu(in, 1);
    if (!all || !start || *all <= *start) return std::nullopt;
    return std::vector<double>{double(in.frames.size() - 1) / (*all - *start)};
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    for (Input (*make)() : {Recorder, Plain}) {
        const Input in = make();
        const benchtable::Measure m{"VIDEO_DECODE_SCALE_PRESENT_" + in.label, "frames_per_cpu_s",
                                    benchtable::Better::kMore, 1.1};
        if (!o.Wants(m.name)) continue;
        if (in.frames.size() < size_t{kSeconds} * kRate / 2) {
            benchtable::PrintFailed(m, "no recording");
            continue;
        }
        benchtable::Pair(o, {m}, [&] { return Ours(in); }, [&] { return Ffmpeg(in); });
    }
    return 0;
}
