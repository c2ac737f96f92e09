// One disk's ask as the threads of the program meet it: it holds no other disk's opens and
// probes, the probe of the disk being asked for fails at once, a second open of it waits for
// the same answer, and an open of it from inside its own ask is refused instead of waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/Privileges.h"
#include "common/PreparedDiskService.h"
#include "common/TempDir.h"
#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"

namespace diskservice_mt_test {
namespace {

namespace fs = std::filesystem;
using platform::DiskAsk;
using platform::RawAccess;
using platform::RawCaching;
using platform::RawDevice;
using platform::RawError;

// A card image only root may open.
void MakeImage(const fs::path& path, char fill) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(1 << 20, fill);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

bool DropEffectiveOnly() { return setgroups(0, nullptr) == 0 && setegid(testutil::kNobody) == 0 && seteuid(testutil::kNobody) == 0; }

TEST(KeptDiskThreads, OneDisksAskHoldsNoOtherDiskAndTwoOpensOfItAreAskedOnce) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path asked = dir / "asked.img", other = dir / "other.img";
    MakeImage(asked, 'a');
    MakeImage(other, 'b');
    platform::ScopedCardImage registeredAsked(asked), registeredOther(other);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    const auto check = [&] {
        auto service = std::make_shared<testutil::PreparedService>();
        service->Prepare(asked);
        service->Prepare(other);
        if (!DropEffectiveOnly()) _exit(2);
        platform::SetDiskService(service);
        const auto held = platform::DefaultDriveCatalog()->DiskOfImage(asked);
        const auto free = platform::DefaultDriveCatalog()->DiskOfImage(other);
        // Asked again from inside its own ask (an event the waiting window handles): refused at
        // once, not a wait on itself.
        RawError inner = RawError::kNone;
        service->Inside(asked, [&] {
            RawDevice again;
            inner = platform::OpenDisk(*held, again, RawAccess::kRead);
        });
        service->Hold(asked);
        RawDevice first, second;
        RawError firstOpened = RawError::kNotOpen, secondOpened = RawError::kNotOpen;
        std::thread asking([&] { firstOpened = platform::OpenDisk(*held, first, RawAccess::kReadWriteOrRead); });
        while (service->Asked(asked) == 0) std::this_thread::yield();
        std::thread waiting([&] { secondOpened = platform::OpenDisk(*held, second, RawAccess::kRead); });
        // Meanwhile: the probe of the disk being asked for fails at once, and another disk opens,
        // is probed and closes.
        RawDevice probe, card;
        bool ok = platform::OpenDisk(*held, probe, RawAccess::kRead, RawCaching::kDirect, DiskAsk::kGrantedOnly) ==
                  RawError::kAccessDenied;
        ok = ok && platform::OpenDisk(*free, card, RawAccess::kReadWrite) == RawError::kNone &&
             platform::OpenDisk(*free, probe, RawAccess::kRead, RawCaching::kDirect, DiskAsk::kGrantedOnly) ==
                 RawError::kNone;
        card.Close();
        probe.Close();
        service->Release(asked);
        asking.join();
        waiting.join();
        char sector[512];
        ok = ok && firstOpened == RawError::kNone && secondOpened == RawError::kNone && inner == RawError::kAccessDenied &&
             second.ReadAt(0, sector, 512) == RawError::kNone && sector[0] == 'a';
        _exit(ok && service->Asked(asked) == 1 && service->Asked(other) == 1 ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    platform::SetDefaultDriveCatalog(nullptr);
}

// A silent test's ask still up when the user opens the card: the user's open waits for it and
// takes its grant, with no ask of its own; where the silent ask is refused, the user's open
// asks for itself.
TEST(KeptDiskThreads, TheUsersOpenTakesAPendingSilentAsksGrantOrAsksAfterItsRefusal) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path image = dir / "card.img";
    // Larger than 2 GiB (sparse), so a silent test may ask for it.
    { std::ofstream(image, std::ios::binary) << "card"; }
    fs::resize_file(image, uint64_t{8} << 30);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    platform::ScopedCardImage registered(image);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    for (const auto says : {testutil::PreparedService::Says::kGranted, testutil::PreparedService::Says::kRefused}) {
        const bool granted = says == testutil::PreparedService::Says::kGranted;
        SCOPED_TRACE(granted ? "granted" : "refused");
        const auto check = [&] {
            auto service = std::make_shared<testutil::PreparedService>();
            service->Prepare(image, says);
            if (!DropEffectiveOnly()) _exit(2);
            platform::SetDiskService(service);
            const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
            service->Hold(image);
            RawDevice silent, user;
            RawError silentOpened = RawError::kNotOpen, userOpened = RawError::kNotOpen;
            std::thread asking([&] {
                silentOpened = platform::OpenDisk(*disk, silent, RawAccess::kRead, RawCaching::kBuffered, DiskAsk::kSilent);
            });
            while (service->Asked(image) == 0) std::this_thread::yield();
            std::thread opening([&] { userOpened = platform::OpenDisk(*disk, user, RawAccess::kReadWriteOrRead); });
            service->Release(image);
            asking.join();
            opening.join();
            const RawError expected = granted ? RawError::kNone : RawError::kAccessDenied;
            _exit(silentOpened == expected && userOpened == expected && service->Asked(image) == (granted ? 1 : 2) ? 0 : 1);
        };
        EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    }
    platform::SetDefaultDriveCatalog(nullptr);
}

}  // namespace
}  // namespace diskservice_mt_test
