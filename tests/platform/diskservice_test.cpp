// Disks the kernel keeps from the user, reached through the disk service: asked once per disk,
// again for another disk or a lost grant, never by the presence probe; refusals and a missing
// service are access denied. Then the udisks2 client over a private bus with our stand-in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/AsNobody.h"
#include "common/StandInDiskService.h"
#include "common/TempDir.h"
#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/udisks/UDisksService.h"

namespace {

namespace fs = std::filesystem;
using platform::DiskAsk;
using platform::RawAccess;
using platform::RawCaching;
using platform::RawDevice;
using platform::RawError;

constexpr uint64_t kImageBytes = 1 << 20;

// Opens the node itself, as the service running as root does, and counts the requests.
class CountingService : public platform::DiskService {
public:
    RawError OpenDevice(const fs::path& node, bool write, int& fd) override {
        ++asked;
        if (refuse) return RawError::kAccessDenied;
        seteuid(0);
        fd = ::open(node.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        seteuid(testutil::kNobody);
        return fd >= 0 ? RawError::kNone : platform::RawErrorFromErrno(errno);
    }
    RawError Unmount(const fs::path&) override { return RawError::kNone; }
    RawError Rescan(const fs::path&) override { return RawError::kNone; }
    std::atomic<int> asked{0};
    bool refuse = false;
};

// An image only root may open, the only card of the process's catalog.
class KeptDisk : public testing::Test {
protected:
    void SetUp() override {
        fs::permissions(m_dir.path(), fs::perms::all);
        MakeImage(m_image, 'a');
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    }
    void TearDown() override { platform::SetDefaultDriveCatalog(nullptr); }
    static void MakeImage(const fs::path& path, char fill, uint64_t bytes = kImageBytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, fill);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
    int Number() const { return platform::DefaultDriveCatalog()->DiskOfImage(m_image)->number; }

    testutil::TempDir m_dir;
    fs::path m_image = m_dir / "card.img";
    platform::ScopedCardImage m_registration{m_image};
};

// Only a saved root may let the fake service open: the test keeps real uid 0 and drops the
// effective one, as a process the service stands apart from would be.
bool DropEffectiveOnly() { return setgroups(0, nullptr) == 0 && setegid(testutil::kNobody) == 0 && seteuid(testutil::kNobody) == 0; }

TEST_F(KeptDisk, OneGrantServesEveryOpenOfTheSameDisk) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const auto check = [&] {
            if (!DropEffectiveOnly()) _exit(2);
            auto service = std::make_shared<CountingService>();
            platform::SetDiskService(service);
            RawDevice direct;
            const bool kept = direct.Open(m_image, RawAccess::kRead) == RawError::kAccessDenied;
            // The card, the presence probe past the cache, a job's write and a read of its own.
            RawDevice card, probe, job, reader;
            alignas(4096) char sector[512];
            const bool opened = platform::OpenPhysicalDrive(card, Number(), RawAccess::kReadWriteOrRead) == RawError::kNone &&
                                platform::OpenPhysicalDrive(probe, Number(), RawAccess::kRead, RawCaching::kDirect) ==
                                    RawError::kNone &&
                                platform::OpenPhysicalDrive(job, Number(), RawAccess::kReadWrite) == RawError::kNone &&
                                platform::OpenPhysicalDrive(reader, Number(), RawAccess::kRead) == RawError::kNone;
            std::memset(sector, 'w', sizeof sector);
            const bool wrote = job.WriteAt(512, sector, sizeof sector) == RawError::kNone;
            // The probe's read past the cache sees the write; the probe's mode reached no sharer.
            const bool seen = probe.ReadAt(512, sector, sizeof sector) == RawError::kNone && sector[0] == 'w';
            const bool modes = probe.ReadsPastCache() && !probe.IsDirect() && !reader.ReadsPastCache() &&
                               !reader.IsWritable() && card.IsWritable();
            char unaligned[513];
            const bool plainRead = reader.ReadAt(0, unaligned + 1, 512) == RawError::kNone && unaligned[1] == 'a';
            _exit(kept && opened && wrote && seen && modes && plainRead && service->asked == 1 ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

TEST_F(KeptDisk, AnotherCardOrALostGrantAsksAgainAndTheProbeNeverAsks) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const auto check = [&] {
            if (!DropEffectiveOnly()) _exit(2);
            auto service = std::make_shared<CountingService>();
            platform::SetDiskService(service);
            RawDevice card, probe;
            bool ok = platform::OpenPhysicalDrive(card, Number(), RawAccess::kReadWrite) == RawError::kNone;
            // Another card in its place (another file under the same name, of the same size).
            seteuid(0);
            MakeImage(m_dir / "other.img", 'b');
            fs::rename(m_dir / "other.img", m_image);
            seteuid(testutil::kNobody);
            const auto disk = platform::DefaultDriveCatalog()->DiskOfNumber(Number());
            ok = ok && platform::OpenDisk(*disk, probe, RawAccess::kRead, RawCaching::kDirect, DiskAsk::kGrantedOnly) ==
                           RawError::kAccessDenied;
            ok = ok && service->asked == 1;
            char sector[512];
            ok = ok && platform::OpenPhysicalDrive(card, Number(), RawAccess::kRead) == RawError::kNone &&
                 card.ReadAt(0, sector, 512) == RawError::kNone && sector[0] == 'b' && service->asked == 2;
            // A grant let go of (the probe found the card pulled) is asked for anew.
            card.Revoke();
            ok = ok && platform::OpenPhysicalDrive(card, Number(), RawAccess::kRead) == RawError::kNone &&
                 service->asked == 3;
            // A pulled card: the probe fails at once and asks nothing.
            seteuid(0);
            fs::remove(m_image);
            seteuid(testutil::kNobody);
            ok = ok && platform::OpenDisk(*disk, probe, RawAccess::kRead, RawCaching::kDirect, DiskAsk::kGrantedOnly) !=
                           RawError::kNone;
            _exit(ok && service->asked == 3 ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

TEST_F(KeptDisk, RefusedOrNoServiceIsAccessDenied) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const auto check = [&] {
            if (!DropEffectiveOnly()) _exit(2);
            RawDevice card;
            platform::SetDiskService(nullptr);
            bool ok = platform::OpenPhysicalDrive(card, Number(), RawAccess::kRead) == RawError::kAccessDenied;
            auto service = std::make_shared<CountingService>();
            service->refuse = true;
            platform::SimulatedClock clock;
            platform::SetDiskService(service, clock);
            ok = ok && platform::OpenPhysicalDrive(card, Number(), RawAccess::kReadWrite) == RawError::kAccessDenied;
            // The opens that follow at once (one click's pre-tests) bring no new prompt ...
            ok = ok && platform::OpenPhysicalDrive(card, Number(), RawAccess::kRead) == RawError::kAccessDenied &&
                 service->asked == 1;
            // ... a later one asks again: the user may type the password this time.
            clock.SleepNs(10'000'000'000);
            service->refuse = false;
            ok = ok && platform::OpenPhysicalDrive(card, Number(), RawAccess::kRead) == RawError::kNone &&
                 service->asked == 2;
            _exit(ok && card.IsOpen() ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// ---- The udisks2 client, over a private bus with the stand-in service --------------------------

struct BusCase {
    const char* name;
    testutil::StandInDiskService::Options options;
    bool noBus;
    RawError expected;
};

TEST_F(KeptDisk, UDisksClientOpensThroughTheServiceOrIsDenied) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const BusCase cases[] = {
        {"granted", {.disks = {m_image}}, false, RawError::kNone},
        {"refused", {.disks = {m_image}, .refuse = true}, false, RawError::kAccessDenied},
        {"unknown node", {.disks = {m_dir / "other.img"}}, false, RawError::kAccessDenied},
        {"no service", {.absent = true}, false, RawError::kAccessDenied},
        {"no bus", {}, true, RawError::kAccessDenied},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testutil::StandInDiskService> service;
        // Without a Qt application: the engine's and the storage's tests have none.
        EXPECT_AS_NOBODY(
            [&]() -> std::string {
                if (c.noBus) {
                    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=kiv-no-bus-here", 1);
                    return "";
                }
                service = testutil::StandInDiskService::Start(c.options);
                return service ? "" : "no stand-in";
            },
            [&]() -> std::string {
                platform::InstallUDisksService();
                RawDevice card;
                const RawError e = platform::OpenPhysicalDrive(card, Number(), RawAccess::kReadWrite);
                if (e != c.expected) return std::string("open gave ") + platform::RawErrorText(e);
                char sector[512];
                if (e == RawError::kNone && (card.ReadAt(0, sector, 512) != RawError::kNone || sector[0] != 'a'))
                    return "the granted descriptor does not read the card";
                if (service && !c.options.absent && service->Count("OpenDevice") != (c.options.disks[0] == m_image))
                    return "OpenDevice asked " + std::to_string(service->Count("OpenDevice")) + " times";
                if (service && e == RawError::kNone) {
                    // A second open of the same disk asks nothing.
                    RawDevice again;
                    if (platform::OpenPhysicalDrive(again, Number(), RawAccess::kRead) != RawError::kNone ||
                        service->Count("OpenDevice") != 1)
                        return "asked again for the same disk";
                }
                return "";
            });
    }
}

}  // namespace
