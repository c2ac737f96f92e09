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
#include <optional>
#include <string>
#include <vector>

#include "common/AsNobody.h"
#include "common/FakeMachine.h"
#include "common/PreparedDiskService.h"
#include "common/StandInDiskService.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/udisks/UDisksService.h"

namespace diskservice_test {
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

using testutil::PreparedService;
using Says = PreparedService::Says;

// A card image of `bytes` (sparse) only root may open.
void MakeSparseImage(const fs::path& path, uint64_t bytes) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "card"; }
    fs::resize_file(path, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

constexpr uint64_t k8GiB = uint64_t{8} << 30;
constexpr int64_t kRefusalNs = 10'000'000'000;

std::optional<platform::CatalogDisk> DiskOf(const fs::path& image) { return platform::DefaultDriveCatalog()->DiskOfImage(image); }

TEST_F(KeptDisk, WriteProtectedMediumKeepsItsReadingGrantAndRefusesWritesWithoutAsking) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    // Where the service shows the lock, "r" at once; where it does not, "rw" answered read-only
    // and then "r" in the same authorization.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the service shows the lock" : "the lock known from the answer");
        const auto check = [&] {
            auto service = std::make_shared<PreparedService>();
            service->Prepare(m_image, Says::kReadOnly);
            service->views[m_image].readOnly = shown;
            if (!DropEffectiveOnly()) _exit(2);
            platform::SetDiskService(service);
            const auto disk = DiskOf(m_image);
            const int calls = shown ? 1 : 2;
            RawDevice card, job, probe;
            bool ok = platform::OpenDisk(*disk, card, RawAccess::kReadWriteOrRead) == RawError::kNone && !card.IsWritable();
            ok = ok && service->Asked(m_image) == calls;
            ok = ok && platform::OpenDisk(*disk, job, RawAccess::kReadWrite) == RawError::kReadOnly;
            char sector[512] = {};
            ok = ok && card.WriteAt(0, sector, 512) == RawError::kReadOnly;
            ok = ok && platform::OpenDisk(*disk, probe, RawAccess::kRead, RawCaching::kDirect, DiskAsk::kGrantedOnly) ==
                           RawError::kNone &&
                 probe.ReadAt(0, sector, 512) == RawError::kNone && sector[0] == 'a';
            _exit(ok && service->Asked(m_image) == calls ? 0 : 1);
        };
        EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    }
}

// Another device's descriptor is kept like a refusal (no prompt comes back at once, nor ever in a
// silent test); a failure of the medium is no refusal and is asked for again.
TEST_F(KeptDisk, AnotherDevicesDescriptorIsNotFoundAndKeptAFailureIsNotKept) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const fs::path big = m_dir / "big.img", other = m_dir / "other.img";
    MakeSparseImage(big, k8GiB);
    MakeImage(other, 'b');
    platform::ScopedCardImage registered(big);
    const auto check = [&] {
        auto service = std::make_shared<PreparedService>();
        service->Prepare(big, Says::kGranted, other);
        if (!DropEffectiveOnly()) _exit(2);
        platform::SimulatedClock clock;
        platform::SetDiskService(service, clock);
        const auto disk = DiskOf(big);
        RawDevice card;
        const auto open = [&](DiskAsk ask) { return platform::OpenDisk(*disk, card, RawAccess::kRead, RawCaching::kBuffered, ask); };
        bool ok = open(DiskAsk::kMayAsk) == RawError::kNotFound && open(DiskAsk::kMayAsk) == RawError::kNotFound &&
                  service->Asked(big) == 1;
        clock.SleepNs(kRefusalNs);
        ok = ok && open(DiskAsk::kSilent) == RawError::kNotFound && service->Asked(big) == 1;
        ok = ok && open(DiskAsk::kMayAsk) == RawError::kNotFound && service->Asked(big) == 2;
        service->Answer(big, Says::kFailed);
        clock.SleepNs(kRefusalNs);
        ok = ok && open(DiskAsk::kMayAsk) == RawError::kIo && open(DiskAsk::kMayAsk) == RawError::kIo &&
             service->Asked(big) == 4;
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// What the service shows of a disk: nothing, a file system on the whole disk, or a table.
platform::ServiceDiskView NoView() { return {}; }
platform::ServiceDiskView WholeDisk(const char* type) {
    platform::ServiceDiskView view;
    view.idUsage = "filesystem";
    view.idType = type;
    return view;
}
platform::ServiceDiskView Table(const char* kind, std::vector<platform::ServicePartition> partitions) {
    platform::ServiceDiskView view;
    view.tableType = kind;
    view.partitions = std::move(partitions);
    return view;
}

// A silent test asks for a disk only where it shows the recorder card's shape: larger than 2 GiB,
// no file system on the whole disk, and the recorder's one partition (the first, from sector 4 to
// the end, of type 0x0B where the type shows) in the table the service shows, or else among the
// kernel's partitions; a disk that shows neither is not asked for. The silent scope makes the
// user's kind of open a silent one.
TEST(SilentDiskAsk, AsksOnlyForADiskThatCanBeARecorderCard) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    constexpr uint64_t k8GiBSectors = 16777216, k2GiBSectors = 4194304, k8GiB = k8GiBSectors * 512;
    struct Part {
        uint64_t start, sectors;
    };
    const struct {
        const char* what;
        std::string name;
        uint64_t sectors;
        std::vector<Part> parts;  // as the kernel shows them
        const char* partscan;     // nullptr: no such attribute (an older kernel)
        platform::ServiceDiskView view;
        bool asked;
    } cases[] = {
        {"recorder card", "sdb", k8GiBSectors, {{4, k8GiBSectors - 4}}, "1",
         Table("dos", {{2048, k8GiB - 2048, 1, "0x0b"}}), true},
        {"recorder layout, the service shows nothing", "sdb", k8GiBSectors, {{4, k8GiBSectors - 4}}, nullptr, NoView(), true},
        {"recorder layout, another type", "sdb", k8GiBSectors, {{4, k8GiBSectors - 4}}, "1",
         Table("dos", {{2048, k8GiB - 2048, 1, "0x0c"}}), false},
        {"recorder layout, a GUID table", "sdb", k8GiBSectors, {{4, k8GiBSectors - 4}}, "1",
         Table("gpt", {{2048, k8GiB - 2048, 1, ""}}), false},
        {"stick", "sdb", k8GiBSectors, {{2048, k8GiBSectors - 2048}}, "1",
         Table("dos", {{1048576, k8GiB - 1048576, 1, "0x0c"}}), false},
        {"stick, the service shows nothing", "sdb", k8GiBSectors, {{2048, k8GiBSectors - 2048}}, "1", NoView(), false},
        {"partition from 4 that ends early", "sdb", k8GiBSectors, {{4, k8GiBSectors - 2048}}, "1",
         Table("dos", {{2048, k8GiB - 1048576, 1, "0x0b"}}), false},
        {"recorder's partition as the second", "sdb", k8GiBSectors, {}, "0", Table("dos", {{2048, k8GiB - 2048, 2, "0x0b"}}),
         false},
        {"two partitions", "sdb", k8GiBSectors, {{2048, 4096}, {8192, 1 << 20}}, "1",
         Table("dos", {{1048576, 2097152, 1, "0x0c"}, {4194304, 536870912, 2, "0x83"}}), false},
        {"2 GiB card", "sdb", k2GiBSectors, {{4, k2GiBSectors - 4}}, "1",
         Table("dos", {{2048, k2GiBSectors * 512 - 2048, 1, "0x0b"}}), false},
        {"no partitions where the kernel reads the table", "sdb", k8GiBSectors, {}, "1", NoView(), false},
        {"unscanned loop device, the service shows nothing (a blank disk)", "loop3", k8GiBSectors, {}, "0", NoView(),
         false},
        {"loop device of an older kernel, the service shows nothing", "loop3", k8GiBSectors, {}, nullptr, NoView(), false},
        {"unscanned loop device holding the recorder's table", "loop3", k8GiBSectors, {}, "0",
         Table("dos", {{2048, k8GiB - 2048, 1, "0x0b"}}), true},
        {"unscanned loop device, whole-disk ext4", "loop3", k8GiBSectors, {}, "0", WholeDisk("ext4"), false},
        {"unscanned loop device, whole-disk FAT", "loop3", k8GiBSectors, {}, "0", WholeDisk("vfat"), false},
        {"unscanned loop device, an empty table", "loop3", k8GiBSectors, {}, "0", Table("dos", {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::FakeMachine m;
        std::vector<std::pair<std::string, std::string>> parts;
        for (size_t i = 0; i < c.parts.size(); ++i) parts.emplace_back(c.name + std::to_string(i + 1), "8:" + std::to_string(17 + i));
        const bool loop = c.name.starts_with("loop");
        m.Add({.name = c.name, .dev = loop ? "7:3" : "8:16", .sectors = c.sectors, .removable = "1",
               .loopAttached = loop, .parts = parts});
        const fs::path sys = m.Roots().sysBlock / c.name;
        if (c.partscan) testutil::WriteTextFile(sys / "partscan", std::string(c.partscan) + "\n");
        for (size_t i = 0; i < c.parts.size(); ++i) {
            testutil::WriteTextFile(sys / parts[i].first / "start", std::to_string(c.parts[i].start) + "\n");
            testutil::WriteTextFile(sys / parts[i].first / "size", std::to_string(c.parts[i].sectors) + "\n");
        }
        platform::DriveCatalog catalog(m.Roots());
        const std::vector<platform::CatalogDisk> disks = catalog.Disks();
        ASSERT_EQ(disks.size(), 1u);
        fs::permissions(m.Dev(c.name), fs::perms::owner_read | fs::perms::owner_write);
        const auto check = [&] {
            auto service = std::make_shared<PreparedService>();
            service->Prepare(disks[0].node, Says::kRefused);
            service->views[disks[0].node] = c.view;
            if (!DropEffectiveOnly()) _exit(2);
            platform::SetDiskService(service);
            RawDevice device;
            bool ok = platform::OpenDisk(disks[0], device, RawAccess::kRead, RawCaching::kBuffered, DiskAsk::kSilent) ==
                      RawError::kAccessDenied;
            platform::ForgetDiskGrants();
            {
                platform::SilentDiskAsks silent;
                ok = ok && platform::OpenDisk(disks[0], device, RawAccess::kRead) == RawError::kAccessDenied;
            }
            ok = ok && service->Asked(disks[0].node) == (c.asked ? 2 : 0);
            // The user's own open asks whatever the disk looks like.
            platform::ForgetDiskGrants();
            ok = ok && platform::OpenDisk(disks[0], device, RawAccess::kRead) == RawError::kAccessDenied &&
                 service->Asked(disks[0].node) == (c.asked ? 3 : 1);
            _exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    }
}

// A disk refused (or its prompt cancelled) is not asked for by a silent test again, however late;
// the user's own open asks after the pause, and once granted it is the silent tests' again. A new
// medium behind the node (the kernel's diskseq) is another disk.
TEST(SilentDiskAsk, RefusedDiskIsAskedOnlyByTheUsersOwnOpen) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path image = dir / "card.img";
    MakeSparseImage(image, k8GiB);
    platform::ScopedCardImage registered(image);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    testutil::FakeMachine m;
    m.Add({.name = "sdb", .dev = "8:16", .sectors = 16777216, .removable = "1", .parts = {{"sdb1", "8:17"}}});
    testutil::WriteTextFile(m.Roots().sysBlock / "sdb/sdb1/start", "4\n");
    testutil::WriteTextFile(m.Roots().sysBlock / "sdb/sdb1/size", "16777212\n");
    testutil::WriteTextFile(m.Roots().sysBlock / "sdb/diskseq", "7\n");
    fs::permissions(m.Dev("sdb"), fs::perms::owner_read | fs::perms::owner_write);
    platform::DriveCatalog catalog(m.Roots());
    const platform::CatalogDisk reader = catalog.Disks().at(0);
    testutil::WriteTextFile(m.Roots().sysBlock / "sdb/diskseq", "8\n");
    const platform::CatalogDisk swapped = catalog.Disks().at(0);
    const auto check = [&] {
        auto service = std::make_shared<PreparedService>();
        service->Prepare(image, Says::kRefused);
        service->Prepare(reader.node, Says::kRefused);
        if (!DropEffectiveOnly()) _exit(2);
        platform::SimulatedClock clock;
        platform::SetDiskService(service, clock);
        const auto disk = DiskOf(image);
        RawDevice card;
        const auto open = [&](DiskAsk ask) { return platform::OpenDisk(*disk, card, RawAccess::kRead, RawCaching::kBuffered, ask); };
        bool ok = open(DiskAsk::kSilent) == RawError::kAccessDenied && service->Asked(image) == 1;
        clock.SleepNs(10 * kRefusalNs);
        ok = ok && open(DiskAsk::kSilent) == RawError::kAccessDenied && service->Asked(image) == 1;
        service->Answer(image, Says::kGranted);
        ok = ok && open(DiskAsk::kMayAsk) == RawError::kNone && service->Asked(image) == 2;
        platform::ForgetDiskGrants();  // the grant let go of: the disk is asked for anew
        ok = ok && open(DiskAsk::kSilent) == RawError::kNone && service->Asked(image) == 3;
        // The reader's medium refused; another medium behind it is asked for.
        RawDevice device;
        ok = ok && platform::OpenDisk(reader, device, RawAccess::kRead, RawCaching::kBuffered, DiskAsk::kSilent) ==
                       RawError::kAccessDenied &&
             platform::OpenDisk(reader, device, RawAccess::kRead, RawCaching::kBuffered, DiskAsk::kSilent) ==
                 RawError::kAccessDenied &&
             service->Asked(reader.node) == 1;
        ok = ok && platform::OpenDisk(swapped, device, RawAccess::kRead, RawCaching::kBuffered, DiskAsk::kSilent) ==
                       RawError::kAccessDenied &&
             service->Asked(reader.node) == 2;
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    platform::SetDefaultDriveCatalog(nullptr);
}

// What an ask's answer leaves behind for the asks that follow in the session: a silent test
// never asks again for a disk that was refused, failed or gave another device; the user's own
// open asks at once after a silent refusal and after any failure, and only a while after the
// user refused it (or after another device's descriptor). A node the service did not list yet
// (a card just put in) is asked for once it is listed.
TEST(SilentDiskAsk, EachAnswerIsKeptForTheAsksItStandsFor) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path image = dir / "card.img", other = dir / "other.img";
    MakeSparseImage(image, k8GiB);
    MakeSparseImage(other, k8GiB / 2);
    platform::ScopedCardImage registered(image);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    enum class First { kSilent, kUser };
    enum class Gives { kRefusal, kFailure, kOtherDevice, kNotListed };
    const struct {
        const char* what;
        First first;
        Gives gives;
        // OpenDevice calls of: a silent test right after, the user's open right after, the
        // user's open once the pause after a refusal is over.
        int silentAfter, userAtOnce, userLater;
    } cases[] = {
        {"silent ask refused", First::kSilent, Gives::kRefusal, 0, 1, 1},
        {"user's ask refused", First::kUser, Gives::kRefusal, 0, 0, 1},
        {"silent ask failed", First::kSilent, Gives::kFailure, 0, 1, 1},
        {"user's ask failed", First::kUser, Gives::kFailure, 0, 1, 1},
        {"another device's descriptor for the user", First::kUser, Gives::kOtherDevice, 0, 0, 1},
        {"another device's descriptor for a silent test", First::kSilent, Gives::kOtherDevice, 0, 1, 1},
        {"silent ask of a node not listed yet", First::kSilent, Gives::kNotListed, 1, 0, 0},
        {"user's ask of a node not listed yet", First::kUser, Gives::kNotListed, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = [&] {
            auto service = std::make_shared<PreparedService>();
            const Says says = c.gives == Gives::kRefusal ? Says::kRefused
                              : c.gives == Gives::kFailure ? Says::kFailed
                                                           : Says::kGranted;
            service->Prepare(image, says, c.gives == Gives::kOtherDevice ? other : fs::path());
            if (c.gives == Gives::kNotListed) service->unlisted.insert(image);
            if (!DropEffectiveOnly()) _exit(2);
            platform::SimulatedClock clock;
            platform::SetDiskService(service, clock);
            const auto disk = DiskOf(image);
            RawDevice card;
            const auto open = [&](DiskAsk ask) { return platform::OpenDisk(*disk, card, RawAccess::kRead, RawCaching::kBuffered, ask); };
            open(c.first == First::kSilent ? DiskAsk::kSilent : DiskAsk::kMayAsk);
            const int first = service->Asked(image);
            bool ok = first == (c.gives == Gives::kNotListed ? 0 : 1);
            service->unlisted.clear();
            open(DiskAsk::kSilent);
            const int silentAfter = service->Asked(image) - first;
            open(DiskAsk::kMayAsk);
            const int userAtOnce = service->Asked(image) - first - silentAfter;
            clock.SleepNs(kRefusalNs);
            open(DiskAsk::kMayAsk);
            const int userLater = service->Asked(image) - first - silentAfter - userAtOnce;
            ok = ok && silentAfter == c.silentAfter && userAtOnce == c.userAtOnce && userLater == c.userLater;
            if (!ok) std::fprintf(stderr, "asked %d, then %d %d %d\n", first, silentAfter, userAtOnce, userLater);
            _exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    }
    platform::SetDefaultDriveCatalog(nullptr);
}

// A grant ends with its disk: one gone from the catalog closes its descriptor at the catalog's
// next look, and the disk back is asked for anew.
TEST_F(KeptDisk, DiskGoneFromTheCatalogLetsItsGrantGo) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const fs::path gone = m_dir / "gone.img";
    MakeImage(gone, 'g');
    const auto heldOpen = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) n += fs::read_symlink(fd.path(), ec) == gone;
        return n;
    };
    const auto check = [&] {
        auto service = std::make_shared<PreparedService>();
        service->Prepare(gone);
        const int prepared = heldOpen();
        if (!DropEffectiveOnly()) _exit(2);
        platform::SetDiskService(service);
        std::optional<platform::ScopedCardImage> registered(std::in_place, gone);
        bool ok;
        {
            RawDevice card;
            ok = platform::OpenPhysicalDrive(card, DiskOf(gone)->number, RawAccess::kRead) == RawError::kNone;
        }
        ok = ok && heldOpen() == prepared + 1;
        registered.reset();
        platform::DefaultDriveCatalog()->Disks();
        ok = ok && heldOpen() == prepared;
        registered.emplace(gone);
        RawDevice card;
        ok = ok && platform::OpenPhysicalDrive(card, DiskOf(gone)->number, RawAccess::kRead) == RawError::kNone;
        _exit(ok && service->Asked(gone) == 2 ? 0 : 1);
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
        // Read-only: the grant reads; a write fails at once. Another device's descriptor: not
        // found. The medium failed: the I/O error.
        {"write-protected", {.disks = {m_image}, .readOnly = {m_image}}, false, RawError::kReadOnly},
        {"another device", {.disks = {m_image}, .otherDevice = {{m_image, m_dir / "small.img"}}}, false, RawError::kNotFound},
        {"failing medium", {.disks = {m_image}, .failing = {m_image}}, false, RawError::kIo},
    };
    MakeImage(m_dir / "small.img", 's', kImageBytes / 2);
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
                if (service && (e == RawError::kNone || e == RawError::kReadOnly)) {
                    // A second open of the same disk asks nothing; a probe past the cache reads
                    // through the one granted descriptor, direct: the disk was asked for in one call.
                    RawDevice again, probe;
                    if (platform::OpenPhysicalDrive(again, Number(), RawAccess::kRead) != RawError::kNone ||
                        platform::OpenPhysicalDrive(probe, Number(), RawAccess::kRead, RawCaching::kDirect) !=
                            RawError::kNone ||
                        service->CallCount("OpenDevice") != 1)
                        return "asked again for the same disk";
                    if (!probe.IsDirect() || probe.ReadAt(0, sector, 512) != RawError::kNone || sector[0] != 'a')
                        return "the probe does not read past the cache through the grant";
                    if (e == RawError::kReadOnly && (again.IsWritable() || probe.IsWritable()))
                        return "a write-protected medium's grant writes";
                }
                if (service && e == RawError::kIo) {
                    // No refusal is kept for a failure: the next open asks again.
                    RawDevice again;
                    if (platform::OpenPhysicalDrive(again, Number(), RawAccess::kRead) != RawError::kIo ||
                        service->CallCount("OpenDevice") != 2)
                        return "a failure was kept as a refusal";
                }
                return "";
            });
    }
}

}  // namespace
}  // namespace diskservice_test
