// The card as an ordinary user: an image only root may open, reached through the udisks2
// stand-in on a private bus. The card opens and its monitor runs on one grant; refusals, a
// missing service and no bus give -8 at the open and -13 from the password test; the card
// commands and a loop card's format (its unmount and partition re-read) go through the service.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/AsNobody.h"
#include "common/LoopDevice.h"
#include "common/StandInDiskService.h"
#include "platform/DiskService.h"
#include "platform/VolumeControl.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/udisks/UDisksService.h"
#include "storage/CDiskSystem.h"
#include "storage/CardLayout.h"
#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace unprivileged_test {
namespace {

namespace fs = std::filesystem;
using testutil::StandInDiskService;

constexpr int64_t kProbePeriodNs = 1600000000;

// Root's alone: without the service the user cannot open it.
void KeepFromOthers(const fs::path& dir, const fs::path& image) {
    fs::permissions(dir, fs::perms::all);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
}

// The card as the engine opens it, its presence monitor on a simulated clock.
struct MonitoredCard {
    int Open(char letter) {
        disk.SetClock(&clock);
        disk.SetRemoveCallback([this](int32_t) { ++removed; });
        return disk.Init(static_cast<char16_t>(letter));
    }
    // After `periods` probe periods (and half one more), whether the card was never reported removed.
    bool StaysFor(int periods) {
        clock.SleepNs(periods * kProbePeriodNs + kProbePeriodNs / 2);
        return removed == 0;
    }
    // Pulls the card (the folder lets anyone take the file away): reported once, at the next probe.
    bool PullIsReportedAtOnce(const fs::path& image) {
        fs::remove(image);
        const int64_t pulled = clock.NowNs();
        while (!removed && clock.NowNs() < pulled + 2 * kProbePeriodNs) clock.SleepNs(10000000);
        return removed == 1 && clock.NowNs() - pulled <= kProbePeriodNs;
    }

    platform::SimulatedClock clock;
    platform::ClockMembership member{clock};
    std::atomic<int> removed{0};
    WDiskSystem disk;
};

class UnprivilegedCard : public testing::Test {
protected:
    void SetUp() override {
        if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
        cardtest::MakeCard(m_image, cardtest::k8GiBSectors, {"--recording", "0", "--password", "pw"});
        KeepFromOthers(m_dir.path(), m_image);
    }
    testutil::TempDir m_dir;
    fs::path m_image = m_dir / "card.img";
};

TEST_F(UnprivilegedCard, RefusedAbsentOrNoBusIsNoPrivilege) {
    const struct {
        const char* what;
        StandInDiskService::Options options;
        bool start, install;
    } cases[] = {
        {"the service refuses", {.disks = {m_image}, .refuse = true}, true, true},
        {"no service on the bus", {.absent = true}, true, true},
        {"no bus", {}, false, true},
        {"no disk service in the program", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cardtest::ImageCard card(m_image);
        std::unique_ptr<StandInDiskService> service;
        EXPECT_AS_NOBODY(
            [&]() -> std::string {
                if (!c.start) return setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=kiv-no-bus-here", 1), "";
                service = StandInDiskService::Start(c.options);
                return service ? "" : "no stand-in";
            },
            [&]() -> std::string {
                if (c.install) platform::InstallUDisksService();
                WDiskSystem disk;
                if (int r = disk.Init(static_cast<char16_t>(card.Letter())); r != WDiskSystem::kAccessDenied)
                    return "card open gave " + std::to_string(r);
                CDiskSystem cmd;
                if (int r = cmd.CheckPassword(card.Drive(), "pw"); r != CDiskSystem::kStatusNoRights)
                    return "password test gave " + std::to_string(r);
                return "";
            });
    }
}

// One grant for the card, asked in one call, serves its monitor's probes over several periods,
// the password test, the time zone and the speed test; the monitor still reports the pulled card
// at its first probe.
TEST_F(UnprivilegedCard, OneGrantServesTheCardItsMonitorAndTheCommands) {
    cardtest::ImageCard card(m_image);
    std::unique_ptr<StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = StandInDiskService::Start({.disks = {m_image}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService();
            MonitoredCard opened;
            if (int r = opened.Open(card.Letter()); r != WDiskSystem::kInitOk) return "card open gave " + std::to_string(r);
            if (!opened.StaysFor(3)) return "a present card was reported removed";
            CDiskSystem cmd;
            if (int r = cmd.CheckPassword(card.Drive(), "pw"); r != 0) return "password test gave " + std::to_string(r);
            if (int r = cmd.WriteTimeZone(card.Drive(), 2); r != 2) return "time zone gave " + std::to_string(r);
            CDiskSystem::SpeedFigures figures;
            if (int r = cmd.SpeedTest(card.Drive(), nullptr, 0, figures); r != 0 || figures.nReadSpeed <= 0)
                return "speed test gave " + std::to_string(r);
            if (int n = service->CallCount("OpenDevice"); n != 1) return "asked " + std::to_string(n) + " times";
            if (!opened.PullIsReportedAtOnce(m_image)) return "the pulled card was not reported at once";
            if (int n = service->CallCount("OpenDevice"); n != 1) return "the probe asked the service";
            opened.disk.Close();
            return "";
        });
}

// What the windows get when the service answers as the medium does: a write-protected card
// opens, passes its password test and keeps its monitor, and its writes are refused without an
// ask; another device's descriptor and a failing medium are no refusal of the user's (the
// drive did not open: -2 from the card open, -1 from the password test), each asked once, and
// only the failure is asked again at once.
TEST_F(UnprivilegedCard, TheServicesAnswerForTheMediumGivesTheMediumsCodes) {
    const fs::path other = m_dir / "other.img";
    cardtest::MakeCard(other, cardtest::k8GiBSectors / 2, {"--recording", "0"});
    const struct {
        const char* what;
        StandInDiskService::Options options;
        int open, password;
        int calls;  // OpenDevice calls in all (one prompt: polkit keeps the answer for the rest)
    } cases[] = {
        // The service shows the lock (Block ReadOnly): asked for reading at once, in one call.
        {"write-protected", {.disks = {m_image}, .readOnly = {m_image}}, WDiskSystem::kInitOk, 0, 1},
        {"another device's descriptor", {.disks = {m_image}, .otherDevice = {{m_image, other}}},
         WDiskSystem::kDriveNotOpened, CDiskSystem::kStatusDriveFailed, 1},
        {"failing medium", {.disks = {m_image}, .failing = {m_image}}, WDiskSystem::kDriveNotOpened,
         CDiskSystem::kStatusDriveFailed, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cardtest::ImageCard card(m_image);
        std::unique_ptr<StandInDiskService> service;
        EXPECT_AS_NOBODY(
            [&]() -> std::string {
                service = StandInDiskService::Start(c.options);
                return service ? "" : "no stand-in";
            },
            [&]() -> std::string {
                platform::InstallUDisksService();
                MonitoredCard opened;
                if (int r = opened.Open(card.Letter()); r != c.open) return "card open gave " + std::to_string(r);
                CDiskSystem cmd;
                if (int r = cmd.CheckPassword(card.Drive(), "pw"); r != c.password)
                    return "password test gave " + std::to_string(r);
                if (c.open == WDiskSystem::kInitOk) {
                    // Writes refused at once, and the card still there ten probes later.
                    if (int r = cmd.WriteTimeZone(card.Drive(), 2); r != CDiskSystem::kStatusDriveFailed)
                        return "time zone on a write-protected card gave " + std::to_string(r);
                    if (!opened.StaysFor(10)) return "the write-protected card was reported removed";
                    if (!opened.disk.IsOpen()) return "the card was closed";
                } else if (int r = opened.Open(card.Letter()); r != c.open) {
                    return "second card open gave " + std::to_string(r);
                }
                opened.disk.Close();
                if (int n = service->Count("OpenDevice"); n != 1) return "prompted " + std::to_string(n) + " times";
                if (int n = service->CallCount("OpenDevice"); n != c.calls) return "asked " + std::to_string(n) + " times";
                return "";
            });
    }
}

// A prompt for one card, not answered yet, holds nothing of another card: its monitor probes
// on, reports its pull within a probe period, and the card closes.
TEST_F(UnprivilegedCard, AnotherCardsPromptHoldsNeitherTheProbesNorTheClose) {
    const fs::path waiting = m_dir / "waiting.img";
    cardtest::MakeCard(waiting, cardtest::k8GiBSectors, {"--recording", "0"});
    KeepFromOthers(m_dir.path(), waiting);
    cardtest::ImageCard card(m_image);
    platform::ScopedCardImage registered(waiting);
    std::unique_ptr<StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = StandInDiskService::Start({.disks = {m_image, waiting}, .held = {waiting}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService();
            MonitoredCard opened;
            if (int r = opened.Open(card.Letter()); r != WDiskSystem::kInitOk) return "card open gave " + std::to_string(r);
            const int before = service->CallCount("OpenDevice");
            const int number = platform::DefaultDriveCatalog()->DiskOfImage(waiting)->number;
            platform::RawError asked = platform::RawError::kNotOpen;
            std::thread asking([&] {
                platform::RawDevice device;
                asked = platform::OpenPhysicalDrive(device, number, platform::RawAccess::kReadWriteOrRead);
            });
            const auto finish = [&](std::string failure) {
                service->Release();
                asking.join();
                if (failure.empty() && asked != platform::RawError::kNone) failure = "the held card did not open";
                return failure;
            };
            if (!service->WaitForCalls("OpenDevice", before + 1)) return finish("the held card was not asked for");
            if (!opened.StaysFor(3)) return finish("a present card was reported removed");
            if (!opened.PullIsReportedAtOnce(m_image)) return finish("the pulled card was not reported within a probe period");
            opened.disk.Close();
            return finish("");
        });
}

// A loop card with its PC volume mounted, formatted by the user: the service unmounts the
// volume, the format writes through the granted descriptor and the service re-reads the table.
TEST(UnprivilegedLoopCard, FormatUnmountsAndRescansThroughTheService) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    const fs::path image = dir / "card.img";
    cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"});
    auto loop = testutil::LoopDevice::Attach(image, {.partitions = true});
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    const fs::path point = dir / "pc";
    fs::create_directory(point);
    // Where the machine mounts no FAT volume the format still goes through its re-read.
    const bool mounted = ::mount(loop->PartitionNode(1).c_str(), point.c_str(), "vfat", MS_NOSUID | MS_NODEV, nullptr) == 0;
    if (!mounted) std::printf("the card's PC volume does not mount here: %s\n", std::strerror(errno));
    platform::SetDefaultDriveCatalog(
        std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices({loop->KernelName()})));
    std::string drive;
    for (const auto& d : platform::DefaultDriveCatalog()->Disks())
        if (d.node == loop->Node() && !d.volumes.empty()) drive = std::string(1, d.volumes.front().letter) + ":";
    ASSERT_FALSE(drive.empty());
    std::unique_ptr<StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = StandInDiskService::Start({.disks = {loop->Node()}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService();
            CDiskSystem cmd;
            const std::vector<uint8_t> t = card::BuildCardTemplate();
            int status = 99;
            if (!cmd.FormatCard(drive, t.data(), static_cast<uint32_t>(t.size()), nullptr, 0, &status))
                return "format failed, status " + std::to_string(status);
            if (!platform::DefaultDriveCatalog()->MountPointsOfDisk(
                     platform::DefaultDriveCatalog()->DiskOfLetter(drive[0])->number).empty())
                return "the PC volume is still mounted";
            if (service->Count("OpenDevice") != 1) return "OpenDevice " + std::to_string(service->Count("OpenDevice"));
            if (mounted && service->Count("Unmount") < 1) return "the service unmounted nothing";
            if (service->Count("Rescan") != 1) return "Rescan " + std::to_string(service->Count("Rescan"));
            return "";
        });
    ::umount2(point.c_str(), MNT_DETACH);
    platform::SetDefaultDriveCatalog(nullptr);
    // What the user formatted is a recorder card.
    cardtest::ImageCard card(image);
    WDiskSystem check;
    EXPECT_EQ(check.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
}

// The silent password test (the windows' pre-tests) as the user: a stick (one partition from
// sector 2048) is never asked for; the recorder's card (one partition of type 0x0B from sector
// 4 to its end, as the kernel and the service show it) is, once.
TEST(UnprivilegedLoopCard, SilentPasswordTestAsksForTheRecorderCardAndNotTheStick) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    const fs::path cardImage = dir / "card.img", stickImage = dir / "stick.img";
    cardtest::MakeCard(cardImage, cardtest::k8GiBSectors, {"--recording", "0"});
    cardtest::MakeStick(stickImage, cardtest::k8GiBSectors);
    auto cardLoop = testutil::LoopDevice::Attach(cardImage, {.partitions = true});
    if (!cardLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    auto stickLoop = testutil::LoopDevice::Attach(stickImage, {.partitions = true});
    if (!stickLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        platform::CatalogRoots::SystemDevices({cardLoop->KernelName(), stickLoop->KernelName()})));
    std::string cardDrive, stickDrive;
    for (const auto& d : platform::DefaultDriveCatalog()->Disks()) {
        if (d.volumes.empty() || d.volumes.front().partition != 1) continue;
        const std::string drive = std::string(1, d.volumes.front().letter) + ":";
        if (d.node == cardLoop->Node()) cardDrive = drive;
        if (d.node == stickLoop->Node()) stickDrive = drive;
    }
    ASSERT_FALSE(cardDrive.empty());
    ASSERT_FALSE(stickDrive.empty());
    std::unique_ptr<StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = StandInDiskService::Start({.disks = {cardLoop->Node(), stickLoop->Node()}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService();
            platform::SilentDiskAsks silent;
            CDiskSystem cmd;
            if (int r = cmd.CheckPassword(stickDrive, ""); r != CDiskSystem::kStatusNoRights)
                return "the stick's test gave " + std::to_string(r);
            if (int r = cmd.CheckPassword(cardDrive, ""); r != 0) return "the card's test gave " + std::to_string(r);
            if (int r = cmd.CheckPassword(stickDrive, ""); r != CDiskSystem::kStatusNoRights)
                return "the stick's second test gave " + std::to_string(r);
            for (const std::string& call : service->Calls())
                if (call.find(stickLoop->Node().string()) != std::string::npos && call.rfind("OpenDevice", 0) == 0)
                    return "the stick was asked for: " + call;
            if (int n = service->Count("OpenDevice"); n != 1) return "prompted " + std::to_string(n) + " times";
            if (service->CallCount("GetAll") == 0) return "the card's partition type was not looked at";
            return "";
        });
    platform::SetDefaultDriveCatalog(nullptr);
}

// A disk of `sectors` (sparse) whose sector 0 holds one MBR partition.
void MakeTable(const fs::path& image, uint64_t sectors, uint32_t start, uint8_t type) {
    { std::ofstream(image, std::ios::binary) << "disk"; }
    fs::resize_file(image, sectors * 512);
    card::Sector mbr{};
    uint8_t* entry = mbr.data() + 446;
    entry[4] = type;
    const uint32_t count = static_cast<uint32_t>(sectors - start);
    std::memcpy(entry + 8, &start, 4);
    std::memcpy(entry + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::fstream(image, std::ios::binary | std::ios::in | std::ios::out).write(reinterpret_cast<const char*>(mbr.data()), 512);
}

// A whole disk of `bytes` formatted without a table by the system's own tool.
void MakeWholeDiskFileSystem(const fs::path& image, uint64_t bytes, const std::vector<std::string>& mkfs) {
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, bytes);
    std::vector<std::string> argv = mkfs;
    argv.push_back(image.string());
    const testutil::CommandResult made = testutil::RunCommand(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

// The silent tests (start-up, the password pre-tests) as the user, with disks as udisks2 shows
// them: only a disk that can be the recorder's card is asked for, by its size, by what the
// whole disk holds and by its table, where the kernel shows its partitions and where it does not
// (a loop device without partition scanning, as a container's storage or a VM image is). Each
// card is asked once in one call, a write-protected one for reading; the user's own open of a
// disk that cannot be a card still asks.
TEST(UnprivilegedLoopCard, SilentTestsAskOnlyForDisksThatCanBeRecorderCards) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    constexpr uint64_t kGiBSectors = 2097152;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool scanned;
        bool writeProtected;
        const char* asked;  // the OpenDevice mode of its one ask; nullptr: never asked silently
    };
    const std::vector<Case> cases = {
        {"whole-disk ext4, 3 GiB, unscanned",
         [](const fs::path& image) { MakeWholeDiskFileSystem(image, 3 * kGiBSectors * 512, {"mkfs.ext4", "-q", "-F"}); },
         false, false, nullptr},
        {"whole-disk FAT, 4 GiB, unscanned",
         [](const fs::path& image) { MakeWholeDiskFileSystem(image, 4 * kGiBSectors * 512, {"mkfs.fat", "-F", "32", "-I"}); },
         false, false, nullptr},
        {"stick from sector 2048", [](const fs::path& image) { cardtest::MakeStick(image, cardtest::k8GiBSectors); },
         true, false, nullptr},
        {"1 GiB card", [](const fs::path& image) { MakeTable(image, kGiBSectors, 4, 0x0B); }, true, false, nullptr},
        {"8 GiB card, scanned",
         [](const fs::path& image) { cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"}); }, true,
         false, "rw"},
        {"8 GiB card, unscanned",
         [](const fs::path& image) { cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"}); }, false,
         false, "rw"},
        {"write-protected card",
         [](const fs::path& image) { cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"}); }, true,
         true, "r"},
    };
    std::vector<std::unique_ptr<testutil::LoopDevice>> loops;
    std::vector<std::string> names;
    std::vector<fs::path> nodes, writeProtected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path image = dir / ("disk" + std::to_string(i) + ".img");
        cases[i].make(image);
        auto loop = testutil::LoopDevice::Attach(image, {.partitions = cases[i].scanned});
        if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        names.push_back(loop->KernelName());
        nodes.push_back(loop->Node());
        if (cases[i].writeProtected) writeProtected.push_back(loop->Node());
        loops.push_back(std::move(loop));
    }
    platform::SetDefaultDriveCatalog(
        std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices(names)));
    std::vector<platform::CatalogDisk> disks;
    for (const fs::path& node : nodes)
        for (const auto& d : platform::DefaultDriveCatalog()->Disks())
            if (d.node == node) disks.push_back(d);
    ASSERT_EQ(disks.size(), cases.size());
    std::unique_ptr<StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = StandInDiskService::Start({.disks = nodes, .readOnly = writeProtected});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService();
            const auto asksOf = [&](const fs::path& node) {
                std::vector<std::string> asks;
                for (const std::string& call : service->Calls())
                    if (call.rfind("OpenDevice " + node.string() + " ", 0) == 0) asks.push_back(call);
                return asks;
            };
            std::string failure;
            for (size_t i = 0; i < cases.size(); ++i) {
                // The start-up's test and the source dialog's, and one of the silent scope.
                for (int round = 0; round < 2; ++round) {
                    platform::RawDevice device;
                    platform::OpenDisk(disks[i], device, platform::RawAccess::kReadWriteOrRead,
                                       platform::RawCaching::kBuffered, platform::DiskAsk::kSilent);
                }
                {
                    platform::SilentDiskAsks silent;
                    platform::RawDevice device;
                    platform::OpenDisk(disks[i], device, platform::RawAccess::kRead);
                }
                const std::vector<std::string> asks = asksOf(nodes[i]);
                const std::string expected =
                    cases[i].asked ? "OpenDevice " + nodes[i].string() + " " + cases[i].asked : std::string();
                // "OpenDevice NODE MODE flags=0x4000", " kept" within the authorization given before.
                const bool once = asks.size() == 1 && (asks[0] + " ").rfind(expected + " ", 0) == 0;
                if (cases[i].asked ? !once : !asks.empty()) {
                    failure += std::string("\n") + cases[i].what + ": asked";
                    for (const std::string& ask : asks) failure += " [" + ask + "]";
                }
            }
            // The user's own open of the ext4 disk asks.
            platform::RawDevice device;
            if (platform::OpenDisk(disks[0], device, platform::RawAccess::kRead) != platform::RawError::kNone ||
                asksOf(nodes[0]).size() != 1)
                failure += "\nthe user's open of the ext4 disk did not ask once";
            return failure;
        });
    platform::SetDefaultDriveCatalog(nullptr);
}

}  // namespace
}  // namespace unprivileged_test
