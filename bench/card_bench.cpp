// Card benchmarks: the speed test's read and write figures beside dd making the same direct
// transfers on the same card (dd's read timed right before the speed test's); the speed test
// as an ordinary user, through the disk service's grant (our udisks2 stand-in on a private bus)
// and as a root run under a user's home that became that user (through the card opener), each
// beside root's on the same loop card (root only); and the time to open a card with 59 and with
// 256 recordings (open, list, open every recording and read its header sector) and to close
// it, against 5 ms each. The card is an image file; with --loop (as root) it stands behind a
// loop device instead.
//
//     card_bench [--rounds=N] [--only=TEXT] [--loop]
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/BenchTable.h"
#include "platform/DriveCatalog.h"
#include "platform/HomeOwnerRun.h"
#include "storage/CDiskSystem.h"
#include "storage/CardLayout.h"
#include "storage/WDiskSystem.h"
#ifdef KIV_UDISKS_STANDIN
#include "platform/udisks/UDisksService.h"
#include "tests/common/Privileges.h"
#include "tests/common/StandInDiskService.h"
#endif

namespace fs = std::filesystem;

namespace {

using benchshell::Output;
using benchshell::Run;

constexpr uint64_t kSpeedCardSectors = 0x500000;  // 2.5 GiB, above the commands' size check
constexpr uint64_t kSpeedAreaBytes = 128ull << 20; // the speed test works in the last 128 MiB
constexpr uint64_t kSpeedFirstBlock = (kSpeedCardSectors * 512 - kSpeedAreaBytes) / 65536;  // of 64 KiB
constexpr uint64_t k8GiBSectors = 16777216;        // 59 slots
constexpr uint64_t kLargestCardSectors = 0x4100000;  // 255 slots, one more entry patched in

struct Card {
    fs::path image;
    fs::path node;  // the loop device, or the image itself
    std::string loop;
    std::unique_ptr<platform::ScopedCardImage> registration;
    char letter = 0;
};

bool g_useLoop = false;

// Makes the card stand as a drive: the image file, or a loop device when asked and possible.
bool Attach(Card& card, bool loop = g_useLoop) {
    if (loop && ::geteuid() == 0) {
        Output attached = Run({"losetup", "-f", "--show", card.image.string()});
        std::string node = attached.text.substr(0, attached.text.find('\n'));
        if (attached.exitCode == 0 && node.rfind("/dev/loop", 0) == 0) card.loop = node;
    }
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        card.loop.empty() ? platform::CatalogRoots::None()
                          : platform::CatalogRoots::SystemDevices({fs::path(card.loop).filename().string()})));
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

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps this thread, and the programs it starts, on one processor while it lives: the lowest one
// it may use. A disk may deliver its completions to one processor, where a transfer ends sooner
// than on another, so a side that happened to run there would read faster than the other: both
// sides run on the same processor, the same one every run.
class OneProcessor {
public:
    OneProcessor() {
        if (::sched_getaffinity(0, sizeof m_saved, &m_saved) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &m_saved)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            m_pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
            break;
        }
    }
    ~OneProcessor() {
        if (m_pinned) ::sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t m_saved{};
    bool m_pinned = false;
};

// The speed test's read and write figures in kB/s as it counts them, on the card attached.
benchtable::Figures SpeedTestOf(const Card& card) {
    CDiskSystem cmd;
    CDiskSystem::SpeedFigures figures;
    if (cmd.SpeedTest(std::string(1, card.letter) + ":", nullptr, 0, figures) != 0) return std::nullopt;
    return std::vector<double>{double(figures.nReadSpeed), double(figures.nWriteSpeed)};
}

// The card image's pages written out and dropped from the page cache, and no other write of
// the machine's still on its way to the disk: each run of a pair starts from the same state,
// whichever runs first.
void Settle(const Card& card) {
    ::sync();
    const int fd = ::open(card.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The speed test on the card, from the settled state.
benchtable::Figures SpeedTest(Card& card, bool loop = g_useLoop) {
    Settle(card);
    if (!Attach(card, loop)) return std::nullopt;
    benchtable::Figures figures = SpeedTestOf(card);
    Detach(card);
    return figures;
}

// Root's speed test on the loop card.
benchtable::Figures SpeedTestAsRoot(Card& card) {
    return SpeedTest(card, true);
}

// The speed test on the loop card as an ordinary user, whom the kernel refuses the device, in a
// child that root starts: `becomeUser` drops it to the user with a disk service that grants the
// card (nullptr: the machine cannot).
template <typename BecomeUser>
benchtable::Figures SpeedTestDropped(Card& card, BecomeUser becomeUser) {
    Settle(card);
    if (::geteuid() != 0 || !Attach(card, true) || card.loop.empty()) {
        Detach(card);
        return std::nullopt;
    }
    int result[2];
    if (::pipe(result) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (!becomeUser()) _exit(2);
        const benchtable::Figures figures = SpeedTestOf(card);
        if (!figures) _exit(1);
        const double both[2] = {(*figures)[0], (*figures)[1]};
        _exit(::write(result[1], both, sizeof both) == static_cast<ssize_t>(sizeof both) ? 0 : 1);
    }
    ::close(result[1]);
    double both[2] = {};
    const bool read = child > 0 && ::read(result[0], both, sizeof both) == static_cast<ssize_t>(sizeof both);
    ::close(result[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    Detach(card);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::vector<double>{both[0], both[1]};
}

// Through the desktop's disk service (the udisks2 stand-in on a private bus).
benchtable::Figures SpeedTestAsUser(Card& card) {
#ifdef KIV_UDISKS_STANDIN
    return SpeedTestDropped(card, [&] {
        static std::unique_ptr<testutil::StandInDiskService> service;
        service = testutil::StandInDiskService::Start({.disks = {card.loop}});
        if (!service || !testutil::BecomeNobody()) return false;
        platform::InstallUDisksService();
        return true;
    });
#else
    (void)card;
    return std::nullopt;
#endif
}

// A root run under nobody's home: the program becomes nobody and the card opener grants the card.
benchtable::Figures SpeedTestThroughOpener(Card& card) {
    return SpeedTestDropped(card, [&] {
        const fs::path home = WorkFolder() / "home";
        fs::create_directories(home);
        if (::chown(home.c_str(), 65534, 65534) != 0) return false;
        ::setenv("HOME", home.c_str(), 1);
        std::string failure;
        return platform::BecomeHomeOwnerWhereRoot(
                   platform::CatalogRoots::SystemDevices({fs::path(card.loop).filename().string()}), failure) ==
               platform::RunAs::kHomeOwner;
    });
}

// dd's seconds, 0 when it failed.
double SecondsOf(const Output& dd) { return benchshell::DdSeconds(dd).value_or(0); }

// dd's seconds for the speed test's reads on the attached card: 640 KiB, direct.
double DdReadSeconds(const Card& card) {
    return SecondsOf(Run({"dd", "if=" + card.node.string(), "of=/dev/null", "bs=64k", "count=10",
                          "skip=" + std::to_string(kSpeedFirstBlock), "iflag=direct"}));
}

// dd's read alone, from the settled state, in kB/s.
std::optional<double> DdRead(Card& card) {
    Settle(card);
    if (!Attach(card)) return std::nullopt;
    const double seconds = DdReadSeconds(card);
    Detach(card);
    if (seconds <= 0) return std::nullopt;
    return 640 / seconds;
}

// The same transfers the speed test makes, in the same way: 640 KiB of direct reads, then 125
// MiB read and written back in place in 64 KiB blocks, each block written right after it was
// read (dd copying the area onto itself), and sector 0 read and written back, with one
// fdatasync at the end that brings the rewrite onto the card. The write figure covers the reads
// and the writes of the rewrite, as the speed test's does.
benchtable::Figures Dd(Card& card) {
    Settle(card);
    if (!Attach(card)) return std::nullopt;
    const std::string device = card.node.string();
    const double readSeconds = DdReadSeconds(card);
    const std::string rewriteAt = std::to_string(kSpeedFirstBlock + 10);
    const double rewriteSeconds = SecondsOf(Run({"dd", "if=" + device, "of=" + device, "bs=64k", "count=2000",
                                                 "skip=" + rewriteAt, "seek=" + rewriteAt, "iflag=direct",
                                                 "oflag=direct", "conv=notrunc"}));
    // Sector 0 direct as the speed test does, buffered where the medium refuses one sector so.
    const std::vector<std::string> sector0{"dd", "if=" + device, "of=" + device, "bs=512", "count=1",
                                           "conv=notrunc,fdatasync"};
    std::vector<std::string> sector0Direct = sector0;
    sector0Direct.insert(sector0Direct.end(), {"iflag=direct", "oflag=direct"});
    double sector0Seconds = SecondsOf(Run(sector0Direct));
    if (sector0Seconds <= 0) sector0Seconds = SecondsOf(Run(sector0));
    Detach(card);
    if (readSeconds <= 0 || rewriteSeconds <= 0 || sector0Seconds <= 0) return std::nullopt;
    // kB as the speed test counts them: reads in 1024 bytes, writes in 1000 bytes.
    return std::vector<double>{640 / readSeconds, 131072000 / 1000 / (rewriteSeconds + sector0Seconds)};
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

// Milliseconds to open the card and read every recording's header, and to close it; the
// means of a few opens.
benchtable::Figures OpenAndClose(Card& card) {
    constexpr int kOpens = 10;
    if (!fs::exists(card.image) || !Attach(card)) return std::nullopt;
    int64_t openNs = 0, closeNs = 0;
    bool ok = true;
    for (int i = 0; i < kOpens && ok; ++i) {
        WDiskSystem disk;
        const int64_t t0 = SteadyNs();
        if (disk.Init(static_cast<char16_t>(card.letter)) != WDiskSystem::kInitOk) {
            ok = false;
            break;
        }
        card::Sector header{};
        size_t read = 0;
        for (const DirFileEntry& e : disk.GetFileEntries()) {
            WDiskFileIO file(&disk);
            if (file.Open(card::EntryFileName(e), "rb") && file.Read(header.data(), 512) == 512) ++read;
        }
        const int64_t t1 = SteadyNs();
        disk.Close();
        const int64_t t2 = SteadyNs();
        openNs += t1 - t0;
        closeNs += t2 - t1;
        ok = read > 0;
    }
    Detach(card);
    if (!ok) return std::nullopt;
    return std::vector<double>{openNs / 1e6 / kOpens, closeNs / 1e6 / kOpens};
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    g_useLoop = o.Has("--loop");
    if (WorkFolder().empty()) return 1;
    using benchtable::Better;
    const std::vector<benchtable::Measure> speed{{"SPEED_TEST_READ", "kB_per_s", Better::kMore, 0.95},
                                                 {"SPEED_TEST_WRITE", "kB_per_s", Better::kMore, 0.95}};
    // The speed test's reads take a few milliseconds, in which one hiccup of the disk weighs
    // much: rounds go on until the median of the rounds' ratios holds from run to run.
    constexpr int kSpeedRounds = 101;
    if (o.Wants(speed[0].name) || o.Wants(speed[1].name)) {
        Card& card = SpeedCard();
        const OneProcessor pinned;
        // The disk reads slower just after a rewrite than after a read, and its pace changes from
        // one moment to the next with the machine's other work. So each round times dd's read
        // right before the speed test's, both after a read of dd's that is not counted; the two
        // rewrites take turns going first (Dd's own read only leads into its rewrite, as the
        // speed test's does).
        benchtable::PairedRounds(
            o, speed,
            [&](int r) {
                benchtable::RoundFigures f;
                benchtable::Figures ddWrite;
                if (r % 2) ddWrite = Dd(card);
                DdRead(card);
                const std::optional<double> ddRead = DdRead(card);
                f.ours = SpeedTest(card);
                if (r % 2 == 0) ddWrite = Dd(card);
                if (ddRead && ddWrite) f.anchor = std::vector<double>{*ddRead, (*ddWrite)[1]};
                return f;
            },
            kSpeedRounds);
    }
    const std::vector<benchtable::Measure> asUser{{"SPEED_TEST_READ_AS_USER", "kB_per_s", Better::kMore, 0.9},
                                                  {"SPEED_TEST_WRITE_AS_USER", "kB_per_s", Better::kMore, 0.9}};
    if (o.Wants(asUser[0].name) || o.Wants(asUser[1].name)) {
        Card& card = SpeedCard();
        const OneProcessor pinned;
        benchtable::Pair(o, asUser, [&] { return SpeedTestAsUser(card); }, [&] { return SpeedTestAsRoot(card); },
                         kSpeedRounds);
    }
    const std::vector<benchtable::Measure> throughOpener{
        {"SPEED_TEST_READ_THROUGH_OPENER", "kB_per_s", Better::kMore, 0.9},
        {"SPEED_TEST_WRITE_THROUGH_OPENER", "kB_per_s", Better::kMore, 0.9}};
    if (o.Wants(throughOpener[0].name) || o.Wants(throughOpener[1].name)) {
        Card& card = SpeedCard();
        const OneProcessor pinned;
        benchtable::Pair(o, throughOpener, [&] { return SpeedTestThroughOpener(card); },
                         [&] { return SpeedTestAsRoot(card); }, kSpeedRounds);
    }
    for (const uint32_t recordings : {59u, 256u}) {
        const std::string n = std::to_string(recordings);
        const std::vector<benchtable::Measure> open{{"CARD_OPEN_" + n, "ms", Better::kLess, 1.0},
                                                    {"CARD_CLOSE_" + n, "ms", Better::kLess, 1.0}};
        if (!o.Wants(open[0].name) && !o.Wants(open[1].name)) continue;
        Card card = recordings > 59 ? MakeRecordedCard("card256.img", kLargestCardSectors, recordings)
                                    : MakeRecordedCard("card59.img", k8GiBSectors, recordings);
        // Once before the rounds, so the image is in the page cache.
        OpenAndClose(card);
        benchtable::AgainstLimits(o, open, {5.0, 5.0}, [&] { return OpenAndClose(card); });
    }
    std::error_code ec;
    fs::remove_all(WorkFolder(), ec);
    return 0;
}
