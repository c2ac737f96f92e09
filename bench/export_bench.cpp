// Export benchmark: a run of 14 recordings (3 s of 640x480 at 30 frames a second each) exported
// from a card image into one AVI file, in MB/s of recording bytes read, beside dd reading the
// same bytes of the same image; and the share of the export's CPU time that decoding the sound
// takes (the same chunks decoded alone). Both readers find the image in the page cache.
//
//     export_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchShell.h"
#include "engine/Adpcm.h"
#include "engine/EngineMessages.h"
#include "engine/SourceBoxCtx.h"
#include "engine/ZTCtrl.h"
#include "platform/DriveCatalog.h"
#include "platform/RecordingMessageTarget.h"
#include "storage/AviFormat.h"
#include "storage/CardLayout.h"

namespace fs = std::filesystem;

namespace {

using benchshell::Output;
using benchshell::Run;

constexpr uint64_t kCardSectors = 16777216;     // 8 GiB, 59 slots
constexpr uint64_t kRootAddress = 0x200F8000;   // of that card's recorder volume
constexpr int kRecordings = 14;

uint64_t SlotAddress(int slot) {
    return kRootAddress + (uint64_t{card::kFirstSlotCluster} + uint64_t(slot) * card::kSlotClusters - 2) *
                              card::kClusterSize;
}

uint32_t Le32(const std::vector<char>& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

std::vector<char> ReadAt(const fs::path& p, uint64_t offset, size_t n) {
    std::vector<char> out(n);
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(n));
    return out;
}

struct Card {
    fs::path dir, image;
    bool ok = false;
    std::vector<uint64_t> aviBytes;  // the AVI length of each slot
    std::vector<std::vector<char>> sound;  // every audio chunk's data
    uint64_t totalBytes = 0;
};

Card& TheCard() {
    static Card c = [] {
        Card card;
        std::string pattern = (fs::temp_directory_path() / "kivbench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return card;
        card.dir = pattern;
        card.image = card.dir / "card.img";
        std::vector<std::string> argv{"python3", KIV_FIXTURE_TOOL, "card", card.image.string(), "--sectors",
                                      std::to_string(kCardSectors)};
        for (int i = 0; i < kRecordings; ++i) argv.insert(argv.end(), {"--recording", std::to_string(i)});
        if (Run(argv).exitCode != 0) return card;
        std::vector<std::thread> makers;
        std::vector<int> results(kRecordings, -1);
        for (int i = 0; i < kRecordings; ++i)
            makers.emplace_back([&, i] {
                results[i] = Run({"python3", KIV_FIXTURE_TOOL, "avi", "-", "--into-card",
                                  card.image.string() + ":" + std::to_string(i), "--seconds", "3", "--fps", "30",
                                  "--size", "640x480", "--start", "24,5,17,8," + std::to_string(i) + ",0",
                                  "--manifest", (card.dir / ("m" + std::to_string(i))).string()})
                                 .exitCode;
            });
        for (auto& t : makers) t.join();
        for (int r : results)
            if (r != 0) return card;
        for (int i = 0; i < kRecordings; ++i) {
            const auto head = ReadAt(card.image, SlotAddress(i), 8);
            card.aviBytes.push_back(Le32(head, 4) + 8);
            card.totalBytes += card.aviBytes.back();
            std::ifstream m(card.dir / ("m" + std::to_string(i)));
            std::string kind;
            uint64_t number, offset, size;
            while (m >> kind >> number >> offset >> size)
                if (kind == "audio") card.sound.push_back(ReadAt(card.image, SlotAddress(i) + offset, size));
        }
        card.ok = true;
        return card;
    }();
    return c;
}

double g_exportCpu = 0, g_soundCpu = 0;

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Export(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) {
        state.SkipWithError("the card could not be made");
        return;
    }
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    auto registration = std::make_unique<platform::ScopedCardImage>(c.image);
    const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(c.image);
    if (!disk || disk->volumes.empty()) {
        state.SkipWithError("card not in the drive catalog");
        return;
    }
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
    ctrl.OpenSource("car2://" + std::to_string(disk->number));
    ctrl.SetNotifyWindows(owner, nullptr);
    const fs::path out = c.dir / "out";
    fs::create_directories(out);
    double cpu = 0;
    for (auto _ : state) {
        GroupTaskEntry task{};
        task.nCount = kRecordings;
        const std::u16string base = (out / "B").u16string();
        std::copy(base.begin(), base.end(), task.szBasePath);
        CSourceBoxCtx worker(&ctrl);
        worker.SetVolumePath(std::string("\\\\.\\") + disk->volumes.front().letter + ":");
        owner->Clear();
        const double cpuStart = CpuSeconds();
        worker.SetGroupRequest(&task, 1, AVI_EVENT_RECORD_BY_GROUP);
        if (!worker.Start() || !owner->WaitFor(WM_ENGINE_JOB_DONE, std::chrono::seconds(120))) {
            state.SkipWithError("export failed");
            break;
        }
        worker.Close();
        cpu += CpuSeconds() - cpuStart;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.totalBytes));
    state.counters["MB_per_s"] = benchmark::Counter(double(c.totalBytes) / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    g_exportCpu = state.iterations() ? cpu / double(state.iterations()) : 0;
    state.counters["cpu_s_per_export"] = g_exportCpu;
    fs::remove_all(out);
    registration.reset();
    platform::SetDefaultDriveCatalog(nullptr);
}

// dd reading the recordings' bytes, slot by slot, from the same image.
void BM_Dd(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) {
        state.SkipWithError("the card could not be made");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRecordings; ++i) {
            const Output o = Run({"dd", "if=" + c.image.string(), "of=/dev/null", "bs=1M",
                                  "iflag=skip_bytes,count_bytes", "skip=" + std::to_string(SlotAddress(i)),
                                  "count=" + std::to_string(c.aviBytes[i])});
            const std::optional<double> taken = benchshell::DdSeconds(o);
            if (!taken) {
                state.SkipWithError("dd failed");
                return;
            }
            seconds += *taken;
        }
    }
    state.counters["MB_per_s"] = seconds > 0 ? double(c.totalBytes) / 1e6 * double(state.iterations()) / seconds : 0;
}

// The sound of the run decoded alone, and its share of the export's CPU time.
void BM_SoundShare(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) {
        state.SkipWithError("the card could not be made");
        return;
    }
    std::vector<uint8_t> pcm(32320);
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        for (const auto& chunk : c.sound)
            benchmark::DoNotOptimize(AdpcmConvert(reinterpret_cast<const uint8_t*>(chunk.data()), pcm.data(),
                                                  adpcm::kDirectionImaToPcm, uint32_t(chunk.size()),
                                                  adpcm::kBlockBytes, 1, 0, 0, uint32_t(pcm.size())));
        cpu += CpuSeconds() - cpuStart;
    }
    g_soundCpu = state.iterations() ? cpu / double(state.iterations()) : 0;
    state.counters["cpu_s_per_run"] = g_soundCpu;
    state.counters["chunks"] = double(c.sound.size());
}

}  // namespace

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoundShare)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_exportCpu > 0 && g_soundCpu > 0)
        std::printf("sound decoding: %.1f %% of the export's CPU time (%.4f of %.4f s)\n",
                    100.0 * g_soundCpu / g_exportCpu, g_soundCpu, g_exportCpu);
    benchmark::Shutdown();
    fs::remove_all(TheCard().dir);
    return 0;
}
