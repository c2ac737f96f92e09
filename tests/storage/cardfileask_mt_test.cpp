// A recording opened while the card's drive must be asked of the desktop's disk service anew
// (its grant let go): the ask holds nothing of the card for the other threads, which list,
// reload and close it meanwhile; a card closed during the ask gets no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/HangGuard.h"
#include "common/PreparedDiskService.h"
#include "common/Privileges.h"
#include "platform/DiskService.h"
#include "platform/testing/SimulatedClock.h"
#include "storage/WDiskFileIO.h"
#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace cardfileask_mt_test {
namespace {

namespace fs = std::filesystem;

TEST(CardFileAsk, TheOtherThreadsUseTheCardWhileARecordingsOpenAsks) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path image = dir / "card.img";
    cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0", "--recording", "1"});
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        const char* what;
        bool closedMeanwhile;
    } cases[] = {{"the card stays open", false}, {"the card is closed during the ask", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cardtest::ImageCard card(image);
        const auto check = [&] {
            auto service = std::make_shared<testutil::PreparedService>();
            service->Prepare(image);
            if (!testutil::BecomeNobody()) _exit(2);
            platform::SetDiskService(service);
            // The monitor's clock never moves: no probe runs into the grant let go below.
            platform::SimulatedClock clock;
            platform::ClockMembership member{clock};
            WDiskSystem disk;
            disk.SetClock(&clock);
            if (disk.Init(static_cast<char16_t>(card.Letter())) != WDiskSystem::kInitOk) _exit(3);
            // The grant is let go of: the first recording's open asks again, and that answer waits.
            platform::ForgetDiskGrants();
            service->Hold(image);
            // A hang of the check would be a hold across the ask: let go after a while, and say so.
            testutil::HangGuard guard(std::chrono::seconds(60), [&] { service->Release(image); });
            WDiskFileIO file(&disk);
            std::atomic<bool> opened{false};
            std::thread player([&] { opened = file.Open("PICT0001", "rb"); });
            while (service->Asked(image) < 2) std::this_thread::yield();
            bool ok = disk.GetFileEntries().size() == cardtest::k8GiBSlots && disk.LoadFileEntry() == 0 && disk.OpenFileCount() == 0;
            if (c.closedMeanwhile) disk.Close();
            ok = ok && !guard.Fired();
            service->Release(image);
            player.join();
            guard.End();
            char header[4] = {};
            if (c.closedMeanwhile)
                ok = ok && !opened && !file.IsOpen() && disk.OpenFileCount() == 0;
            else
                ok = ok && opened && disk.OpenFileCount() == 1 && file.Read(header, 4) == 4 &&
                     std::memcmp(header, "RIFF", 4) == 0;
            file.Close();
            disk.Close();
            _exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace cardfileask_mt_test
