// Export benchmark: 28 recordings (18 s of 640x480 at 30 frames a second each, about 160 MB)
// exported from a card image into two AVI files in a folder of the machine's disk, in MB/s of
// recording bytes, beside the physical limit of the same work: dd copying the same slot bytes
// from the same image into one file in the same folder, synced at its end (conv=fsync), as the
// export syncs its files (dd's own times of its transfers, without its starts). Both find the image in the page cache, so both measure the writing.
// Also the export's peak resident memory against the 32 MiB it took before (each export runs
// in a process of its own), and the share of the export's CPU time that decoding the sound
// takes (the same chunks decoded alone).
//
//     export_bench [--rounds=N] [--only=TEXT]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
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
#include "bench/BenchTable.h"
#include "engine/output/Adpcm.h"
#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "platform/DriveCatalog.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/AviFormat.h"
#include "storage/CardLayout.h"

namespace fs = std::filesystem;

namespace {

using benchshell::Output;
using benchshell::Run;

constexpr uint64_t kCardSectors = 16777216;     // 8 GiB, 59 slots
constexpr uint64_t kRootAddress = 0x200F8000;   // of that card's recorder volume
constexpr int kRecordings = 28;
constexpr int kSeconds = 18;
constexpr int kMakers = 8;  // fixture tools at a time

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
        std::atomic<int> next{0};
        for (int m = 0; m < kMakers; ++m)
            makers.emplace_back([&] {
                for (int i; (i = next++) < kRecordings;)
                    results[i] = Run({"python3", KIV_FIXTURE_TOOL, "avi", "-", "--into-card",
                                      card.image.string() + ":" + std::to_string(i), "--seconds",
                                      std::to_string(kSeconds), "--fps", "30", "--size", "640x480", "--start",
                                      "24,5,17,8," + std::to_string(i) + ",0", "--manifest",
                                      (card.dir / ("m" + std::to_string(i))).string()})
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

// One export of the run: MB/s of recording bytes and CPU seconds. Runs in a child process.
benchtable::Figures ExportOnce(Card& c) {
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    auto registration = std::make_unique<platform::ScopedCardImage>(c.image);
    const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(c.image);
    if (!disk || disk->volumes.empty()) return std::nullopt;
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
    ctrl.OpenSource("car2://" + std::to_string(disk->number));
    ctrl.SetNotifyWindows(owner, nullptr);
    const fs::path out = c.dir / "out";
    fs::create_directories(out);
    GroupTaskEntry task{};
    task.nCount = kRecordings;
    const std::u16string base = (out / "B").u16string();
    std::copy(base.begin(), base.end(), task.szBasePath);
    CSourceBoxCtx worker(&ctrl);
    worker.SetVolumePath(std::string("\\\\.\\") + disk->volumes.front().letter + ":");
    const double cpuStart = benchtable::CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    worker.SetGroupRequest(&task, 1, AVI_EVENT_RECORD_BY_GROUP);
    const bool ok = worker.Start() && owner->WaitFor(WM_ENGINE_JOB_DONE, std::chrono::seconds(120));
    worker.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = benchtable::CpuSeconds() - cpuStart;
    fs::remove_all(out);
    if (!ok || seconds <= 0) return std::nullopt;
    return std::vector<double>{double(c.totalBytes) / 1e6 / seconds, cpu};
}

// dd copying the recordings' bytes, slot by slot, from the same image into one file in the
// export's folder, each slot appended to it and the last one synced with the file (conv=fsync):
// MB/s over dd's own times of its transfers.
benchtable::Figures DdOnce(Card& c) {
    const fs::path out = c.dir / "out";
    fs::create_directories(out);
    double seconds = 0;
    bool ok = true;
    for (int i = 0; i < kRecordings && ok; ++i) {
        const Output o = Run({"dd", "if=" + c.image.string(), "of=" + (out / "B.bin").string(), "bs=1M",
                              "iflag=skip_bytes,count_bytes", "oflag=append",
                              i + 1 < kRecordings ? "conv=notrunc" : "conv=notrunc,fsync",
                              "skip=" + std::to_string(SlotAddress(i)), "count=" + std::to_string(c.aviBytes[i])});
        const std::optional<double> taken = benchshell::DdSeconds(o);
        ok = taken.has_value();
        if (ok) seconds += *taken;
    }
    fs::remove_all(out);
    if (!ok || seconds <= 0) return std::nullopt;
    return std::vector<double>{double(c.totalBytes) / 1e6 / seconds};
}

// CPU seconds to decode the run's sound alone.
double SoundCpu(const Card& c) {
    std::vector<uint8_t> pcm(32320);
    const double cpuStart = benchtable::CpuSeconds();
    for (const auto& chunk : c.sound)
        AdpcmConvert(reinterpret_cast<const uint8_t*>(chunk.data()), pcm.data(), adpcm::kDirectionImaToPcm,
                     uint32_t(chunk.size()), adpcm::kBlockBytes, 1, 0, 0, uint32_t(pcm.size()));
    return benchtable::CpuSeconds() - cpuStart;
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    Card& c = TheCard();
    if (!c.ok) {
        std::puts("EXPORT: failed (the card could not be made)");
        return 1;
    }
    // Once before the rounds, so the image is in the page cache.
    DdOnce(c);
    std::printf("  %d recordings, %.1f MB of recording bytes; the files are written into %s\n", kRecordings,
                double(c.totalBytes) / 1e6, c.dir.c_str());
    using benchtable::Better;
    const benchtable::Measure speed{"EXPORT_SYNCED", "MB_per_s", Better::kMore, 0.8};
    const benchtable::Measure memory{"EXPORT_PEAK_RSS", "MiB", Better::kLess, 1.0};
    std::vector<double> rss, cpu;
    if (o.Wants(speed.name) || o.Wants(memory.name)) {
        benchtable::Pair(
            o, {speed},
            [&] {
                benchtable::ChildUsage usage;
                benchtable::Figures f = benchtable::InChild([&] { return ExportOnce(c); }, &usage);
                if (!f) return f;
                rss.push_back(usage.peakRssMiB);
                cpu.push_back((*f)[1]);
                return benchtable::Figures(std::vector<double>{(*f)[0]});
            },
            [&] { return DdOnce(c); });
        if (rss.empty())
            benchtable::PrintFailed(memory, "no export finished");
        else
            benchtable::PrintLine(memory, benchtable::Median(rss), 32.0);
    }
    if (!cpu.empty()) {
        const double exportCpu = benchtable::Median(cpu), soundCpu = SoundCpu(c);
        std::printf("  sound decoding: %.1f %% of the export's CPU time (%.4f of %.4f s)\n",
                    100.0 * soundCpu / exportCpu, soundCpu, exportCpu);
    }
    fs::remove_all(c.dir);
    return 0;
}
