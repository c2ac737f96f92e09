// The engine as an ordinary user, through the udisks2 stand-in on a private bus: a card only root
// may open is opened through the flat interface, played on the simulated clock with its presence
// monitor on that clock too, then exported and one recording deleted, all on one authorization;
// the exported file is the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/AsNobody.h"
#include "common/EngineFixtures.h"
#include "common/StandInDiskService.h"
#include "common/TempDir.h"
#include "engine/testing/ZTSeams.h"
#include "engine/base/EngineMessages.h"
#include "engine/exportjob_cards.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"
#include "platform/udisks/UDisksService.h"
#include "storage/WDiskSystem.h"
#include "storage/wdisksystem_cards.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the user did, and the first thing that went wrong ("" when nothing).
std::string PlayExportAndDelete(const std::string& drive, int number, const fs::path& out,
                                const testutil::StandInDiskService& service) {
    enginetest::GuiApp();
    platform::InstallUDisksService();
    platform::SimulatedClock clock;
    auto device = std::make_unique<platform::ScriptedSoundDevice>();
    device->RunOn(clock, 1.0);
    DSoundPlayer sound(std::move(device));
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    auto display =
        std::make_shared<platform::MemoryDisplayWindow>(platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl* ctrl = KMRL_CreateCtrl();
    KMRL_SetNotifyWindows(ctrl, owner, owner);
    KMRL_SetVideoWindows(ctrl, display, nullptr);
    KMRL_SetPlaybackDevices(ctrl, &sound, &clock);
    MediaPlayCtrl* player = KMRL_CreatePlayer(ctrl);
    KMRL_CardFileSystem().SetClock(&clock);
    const auto finish = [&](std::string failure) {
        KMRL_StopPlay(player);
        KMRL_Close(player);
        KMRL_DestroyPlayer(player);
        KMRL_StopCtrl(ctrl);
        KMRL_DestroyCtrl(ctrl);
        KMRL_CloseCard();
        KMRL_CardFileSystem().SetClock(nullptr);
        return failure;
    };

    // As the main window opens a card: its source, the stop of what ran before, then the card.
    if (KMRL_OpenSource(ctrl, "car2://" + std::to_string(number)) != 1) return finish("the card source did not open");
    KMRL_StopCtrl(ctrl);
    KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceCard);
    if (int r = KMRL_OpenCard(drive, ""); r != 0) return finish("the card open gave " + std::to_string(r));
    KMRL_Close(player);
    if (int n = KMRL_LoadFileList(player, fs::path()); n != 3) return finish(std::to_string(n) + " recordings listed");
    int cursor = -1;
    std::vector<const ZTFileInfo*> list;
    for (ZTFileInfo* f = KMRL_GetFirstFileInfo(player, &cursor); f; f = KMRL_GetNextFileInfo(player, f))
        list.push_back(f);
    KMRL_SetCardVolume(ctrl, "\\\\.\\" + drive);
    KMRL_SetVolume(nullptr, 10);
    if (KMRL_PlayIndex(player, 0) != 0 || KMRL_Play(player)) return finish("nothing to play");
    // The monitor probes the card every 1.6 s of the three seconds played.
    if (!owner->WaitFor(WM_ENGINE_LIST_END, 120s)) return finish("the list did not play to its end");
    if (display->PresentCount() == 0) return finish("no picture was shown");
    if (clock.NowNs() < 3000000000) return finish("the clock did not move through the recordings");
    KMRL_StopPlay(player);
    KMRL_StopCtrl(ctrl);

    GroupTaskEntry exported = exporttest::ExportTask(list[0]->info[ztinfo::kDirIndex], 0, 1, out / "A");
    size_t from = owner->Messages().size();
    if (!KMRL_BackupByGroup(nullptr, &exported, 1, 0)) return finish("the export did not start");
    if (!owner->WaitFor(WM_ENGINE_JOB_DONE, 120s, from)) return finish("the export did not end");
    KMRL_StopCtrl(ctrl);
    GroupTaskEntry deleted = exporttest::ExportTask(list[2]->info[ztinfo::kDirIndex], 2, 1, out / "delete");
    from = owner->Messages().size();
    if (!KMRL_DeleteByGroup(nullptr, &deleted, 1, 0)) return finish("the delete did not start");
    if (!owner->WaitFor(WM_ENGINE_JOB_DONE, 120s, from)) return finish("the delete did not end");
    KMRL_StopCtrl(ctrl);
    if (owner->Count(WM_ENGINE_ERROR) != 0) return finish("the engine reported an error");
    if (owner->Count(WM_ENGINE_CARD_REMOVED) != 0) return finish("the present card was reported removed");
    KMRL_Close(player);
    if (KMRL_LoadFileEntry() != 0 || KMRL_LoadFileList(player, fs::path()) != 2)
        return finish("the deleted recording is still listed");

    struct stat st {};
    if (::stat((out / "A-0.avi").c_str(), &st) != 0) return finish("no exported file");
    if (st.st_uid != testutil::kNobody) return finish("the exported file belongs to " + std::to_string(st.st_uid));
    if (int n = service.Count("OpenDevice"); n != 1) return finish("asked " + std::to_string(n) + " times");
    return finish("");
}

TEST(UnprivilegedEngine, CardPlaysExportsAndDeletesOnOneAuthorization) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const testutil::CheckFolder dir;
    if (dir.Fresh()) {
        const fs::path cached = exporttest::CachedRecordedCard(exporttest::ThreeRecordings());
        ASSERT_FALSE(cached.empty());
        cardtest::CopyImage(cached, dir / "card.img");
        fs::create_directory(dir / "out");
        // Root's alone, in folders anyone may use: only the service lets the user at the card.
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "out", fs::perms::all);
        fs::permissions(dir / "card.img", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path image = dir / "card.img";
    cardtest::ImageCard card(image);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = testutil::StandInDiskService::Start({.disks = {image}});
            return service ? "" : "no stand-in";
        },
        [&] {
            const int number = platform::DefaultDriveCatalog()->DiskOfImage(image)->number;
            return PlayExportAndDelete(card.Drive(), number, dir / "out", *service);
        });
}

}  // namespace
