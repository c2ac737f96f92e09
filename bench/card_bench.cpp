// Card benchmarks: the speed test's read and write figures beside dd with direct transfers on
// the same device (a loop device when the machine allows one, else the image file), and the
// time to open a card with 59 and with 256 recordings (open, list, open every recording and
// read its header sector).
//
//     card_bench [--benchmark_filter=...]     (root for the loop device)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "platform/DriveCatalog.h"
#include "storage/CDiskSystem.h"
#include "storage/CardLayout.h"
#include "storage/WDiskSystem.h"

namespace fs = std::filesystem;

namespace {

using benchshell::Output;
using benchshell::Run;

constexpr uint64_t kSpeedCardSectors = 0x500000;  // 2.5 GiB, above the commands' size check
constexpr uint64_t kSpeedAreaBytes = 128ull << 20; // the speed test works in the last 128 MiB
constexpr uint64_t k8GiBSectors = 16777216;        // 59 slots
constexpr uint64_t kLargestCardSectors = 0x4100000;  // 255 slots, one more entry patched in

struct Card {
    fs::path image;
    fs::path node;  // the loop device, or the image itself
    std::string loop;
    std::unique_ptr<platform::ScopedCardImage> registration;
    char letter = 0;
};

// Makes the card stand as a drive: a loop device when possible, else the image file.
bool Attach(Card& card) {
    if (::geteuid() == 0) {
        Output attached = Run({"losetup", "-f", "--show", card.image.string()});
        std::string node = attached.text.substr(0, attached.text.find('\n'));
        if (attached.exitCode == 0 && node.rfind("/dev/loop", 0) == 0) card.loop = node;
    }
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        card.loop.empty() ? platform::CatalogRoots::None() : platform::CatalogRoots::System()));
    if (card.loop.empty()) card.registration = std::make_unique<platform::ScopedCardImage>(card.image);
    card.node = card.loop.empty() ? card.image : fs::path(card.loop);
    for (const platform::CatalogDisk& d : platform::DefaultDriveCatalog()->Disks())
        if ((d.node == card.node || d.node == fs::absolute(card.image)) && !d.volumes.empty())
            card.letter = d.volumes.front().letter;
    return card.letter != 0;
}

void Detach(Card& card) {
    if (!card.loop.empty()) Run({"losetup", "-d", card.loop});
    card.loop.clear();
    card.registration.reset();
    platform::SetDefaultDriveCatalog(nullptr);
}

fs::path WorkFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kivbench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()) ? pattern : "");
    }();
    return folder;
}

// ---- Speed test beside dd ------------------------------------------------------------------

Card& SpeedCard() {
    static Card card = [] {
        Card c;
        c.image = WorkFolder() / "speed.img";
        { std::ofstream(c.image, std::ios::binary); }
        fs::resize_file(c.image, kSpeedCardSectors * 512);
        // Real data where the test reads and rewrites, so nothing is a hole.
        std::fstream f(c.image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(kSpeedCardSectors * 512 - kSpeedAreaBytes));
        std::vector<char> chunk(1 << 20);
        for (uint64_t done = 0; done < kSpeedAreaBytes; done += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((done + i) * 31 >> 3);
            f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return c;
    }();
    return card;
}

void BM_SpeedTest(benchmark::State& state) {
    Card& card = SpeedCard();
    if (!Attach(card)) {
        state.SkipWithError("card not in the drive catalog");
        return;
    }
    int readSpeed = 0, writeSpeed = 0;
    for (auto _ : state) {
        CDiskSystem cmd;
        CDiskSystem::SpeedFigures figures;
        if (cmd.SpeedTest(std::string(1, card.letter) + ":", nullptr, 0, figures) != 0) {
            state.SkipWithError("speed test failed");
            break;
        }
        readSpeed = figures.nReadSpeed;
        writeSpeed = figures.nWriteSpeed;
    }
    state.counters["read_kB_per_s"] = readSpeed;
    state.counters["write_kB_per_s"] = writeSpeed;
    state.SetLabel(card.loop.empty() ? "image file" : card.loop);
    Detach(card);
}

// dd's seconds, 0 when it failed.
double SecondsOf(const Output& dd) { return benchshell::DdSeconds(dd).value_or(0); }

// The same transfers the speed test makes: 640 KiB of reads, then 125 MiB rewritten in 64 KiB
// blocks with the same bytes (saved first), both direct.
void BM_Dd(benchmark::State& state) {
    Card& card = SpeedCard();
    if (!Attach(card)) {
        state.SkipWithError("card not in the drive catalog");
        return;
    }
    const uint64_t firstBlock = (kSpeedCardSectors * 512 - kSpeedAreaBytes) / 65536;
    const std::string device = card.node.string();
    const fs::path saved = WorkFolder() / "saved.bin";
    Run({"dd", "if=" + device, "of=" + saved.string(), "bs=64k", "count=2000",
         "skip=" + std::to_string(firstBlock + 10)});
    double readSeconds = 0, writeSeconds = 0, rereadSeconds = 0;
    for (auto _ : state) {
        readSeconds = SecondsOf(Run({"dd", "if=" + device, "of=/dev/null", "bs=64k", "count=10",
                                     "skip=" + std::to_string(firstBlock), "iflag=direct"}));
        writeSeconds = SecondsOf(Run({"dd", "if=" + saved.string(), "of=" + device, "bs=64k", "count=2000",
                                      "seek=" + std::to_string(firstBlock + 10), "oflag=direct",
                                      "conv=notrunc"}));
        rereadSeconds = SecondsOf(Run({"dd", "if=" + device, "of=/dev/null", "bs=64k", "count=2000",
                                       "skip=" + std::to_string(firstBlock + 10), "iflag=direct"}));
    }
    fs::remove(saved);
    // kB as the speed test counts them: reads in 1024 bytes, writes in 1000 bytes.
    state.counters["read_kB_per_s"] = readSeconds > 0 ? 640 / readSeconds : 0;
    state.counters["write_kB_per_s"] = writeSeconds > 0 ? 131072000 / 1000 / writeSeconds : 0;
    state.counters["read125M_kB_per_s"] = rereadSeconds > 0 ? 128000 / rereadSeconds : 0;
    state.SetLabel(card.loop.empty() ? "image file" : card.loop);
    Detach(card);
}

// ---- Opening a card ------------------------------------------------------------------------

// Made once per size: the benchmark body runs several times.
Card MakeRecordedCard(const std::string& name, uint64_t sectors, uint32_t recordings) {
    Card c;
    c.image = WorkFolder() / name;
    if (fs::exists(c.image)) return c;
    std::vector<std::string> argv{"python3", KIV_FIXTURE_TOOL, "card", c.image.string(), "--sectors",
                                  std::to_string(sectors)};
    for (uint32_t i = 0; i < recordings && i < card::kMaxSlots - 1; ++i) {
        argv.push_back("--recording");
        argv.push_back(std::to_string(i));
    }
    if (Run(argv).exitCode != 0) return c;
    if (recordings == card::kMaxSlots) {
        // The format leaves no room for a 256th slot; the recorder's directory still holds 256
        // entries: the last one reuses slot 254's extent.
        std::fstream f(c.image, std::ios::binary | std::ios::in | std::ios::out);
        const auto layout = card::ComputeRecorderGeometry(sectors).value;
        DirFileEntry last = card::BuildSlotEntry(254);
        std::memcpy(last.name, "PICT0256", 8);
        f.seekp(static_cast<std::streamoff>(layout.RootAddress() + 255 * sizeof last));
        f.write(reinterpret_cast<const char*>(&last), sizeof last);
    }
    return c;
}

void BM_OpenCard(benchmark::State& state) {
    const auto recordings = static_cast<uint32_t>(state.range(0));
    Card card = recordings > 59 ? MakeRecordedCard("card256.img", kLargestCardSectors, recordings)
                                : MakeRecordedCard("card59.img", k8GiBSectors, recordings);
    if (!fs::exists(card.image) || !Attach(card)) {
        state.SkipWithError("card not made or not in the drive catalog");
        return;
    }
    size_t listed = 0;
    for (auto _ : state) {
        WDiskSystem disk;
        if (disk.Init(static_cast<char16_t>(card.letter)) != WDiskSystem::kInitOk) {
            state.SkipWithError("card did not open");
            break;
        }
        const std::vector<DirFileEntry> entries = disk.GetFileEntries();
        listed = entries.size();
        card::Sector header{};
        for (const DirFileEntry& e : entries) {
            WDiskFileIO file(&disk);
            if (file.Open(card::EntryFileName(e), "rb")) benchmark::DoNotOptimize(file.Read(header.data(), 512));
        }
        state.PauseTiming();  // stopping the monitor is no part of opening
        disk.Close();
        state.ResumeTiming();
    }
    state.counters["recordings"] = static_cast<double>(listed);
    Detach(card);
}

}  // namespace

BENCHMARK(BM_SpeedTest)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCard)->Arg(59)->Arg(256)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (WorkFolder().empty()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(WorkFolder(), ec);
    return 0;
}
