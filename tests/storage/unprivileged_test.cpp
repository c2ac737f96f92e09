// The card as an ordinary user: an image only root may open, reached through the udisks2
// stand-in on a private bus. The card opens and its monitor runs on one grant; refusals, a
// missing service and no bus give -8 at the open and -13 from the password test; the card
// commands and a loop card's format (its unmount and partition re-read) go through the service.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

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

namespace {

namespace fs = std::filesystem;
using testutil::StandInDiskService;

constexpr int64_t kProbePeriodNs = 1600000000;

// Root's alone: without the service the user cannot open it.
void KeepFromOthers(const fs::path& dir, const fs::path& image) {
    fs::permissions(dir, fs::perms::all);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
}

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

// One grant for the card, its monitor's probes over several periods, the password test, the time
// zone and the speed test; the monitor still reports the pulled card at its first probe.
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
            platform::SimulatedClock clock;
            platform::ClockMembership member(clock);
            std::atomic<int> removed{0};
            WDiskSystem disk;
            disk.SetClock(&clock);
            disk.SetRemoveCallback([&](int32_t) { ++removed; });
            if (int r = disk.Init(static_cast<char16_t>(card.Letter())); r != WDiskSystem::kInitOk)
                return "card open gave " + std::to_string(r);
            clock.SleepNs(3 * kProbePeriodNs + kProbePeriodNs / 2);
            if (removed) return "a present card was reported removed";
            CDiskSystem cmd;
            if (int r = cmd.CheckPassword(card.Drive(), "pw"); r != 0) return "password test gave " + std::to_string(r);
            if (int r = cmd.WriteTimeZone(card.Drive(), 2); r != 2) return "time zone gave " + std::to_string(r);
            CDiskSystem::SpeedFigures figures;
            if (int r = cmd.SpeedTest(card.Drive(), nullptr, 0, figures); r != 0 || figures.nReadSpeed <= 0)
                return "speed test gave " + std::to_string(r);
            if (int n = service->Count("OpenDevice"); n != 1) return "asked " + std::to_string(n) + " times";
            // Pulled (the folder lets anyone take the file away): reported at the next probe, once.
            fs::remove(m_image);
            const int64_t pulled = clock.NowNs();
            while (!removed && clock.NowNs() < pulled + 2 * kProbePeriodNs) clock.SleepNs(10000000);
            if (removed != 1 || clock.NowNs() - pulled > kProbePeriodNs) return "the pulled card was not reported at once";
            if (int n = service->Count("OpenDevice"); n != 1) return "the probe asked the service";
            disk.Close();
            return "";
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

}  // namespace
