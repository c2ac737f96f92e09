// The engine as an ordinary user, through the udisks2 stand-in on a private bus: a card only root
// may open is opened through the flat interface, played on the simulated clock with its presence
// monitor on that clock too, then exported and one recording deleted, all on one authorization;
// the exported file is the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/AsNobody.h"
#include "common/EngineFixtures.h"
#include "common/StandInDiskService.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/ZTSeams.h"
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

// The engine as the main window drives it, on the simulated clock, its card's monitor on that
// clock too; it closes in the main window's order.
class EngineAsUser {
public:
    EngineAsUser() {
        enginetest::GuiApp();
        platform::InstallUDisksService();
        device = std::make_unique<platform::ScriptedSoundDevice>();
        device->RunOn(clock, 1.0);
        sound = std::make_unique<DSoundPlayer>(std::move(device));
        ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(ctrl, owner, owner);
        KMRL_SetVideoWindows(ctrl, display, nullptr);
        KMRL_SetPlaybackDevices(ctrl, sound.get(), &clock);
        player = KMRL_CreatePlayer(ctrl);
        KMRL_CardFileSystem().SetClock(&clock);
    }
    ~EngineAsUser() {
        KMRL_StopPlay(player);
        KMRL_Close(player);
        KMRL_DestroyPlayer(player);
        KMRL_StopCtrl(ctrl);
        KMRL_DestroyCtrl(ctrl);
        KMRL_CloseCard();
        KMRL_CardFileSystem().SetClock(nullptr);
    }

    // As the main window opens a card and plays its list to the end: "" or what went wrong.
    std::string OpenAndPlay(const std::string& drive, int number, int recordings) {
        // Its source, the stop of what ran before, then the card.
        if (KMRL_OpenSource(ctrl, "car2://" + std::to_string(number)) != 1) return "the card source did not open";
        KMRL_StopCtrl(ctrl);
        KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceCard);
        if (int r = KMRL_OpenCard(drive, ""); r != 0) return "the card open gave " + std::to_string(r);
        KMRL_Close(player);
        if (int n = KMRL_LoadFileList(player, fs::path()); n != recordings) return std::to_string(n) + " recordings listed";
        int cursor = -1;
        list.clear();
        for (ZTFileInfo* f = KMRL_GetFirstFileInfo(player, &cursor); f; f = KMRL_GetNextFileInfo(player, f))
            list.push_back(f);
        KMRL_SetCardVolume(ctrl, "\\\\.\\" + drive);
        KMRL_SetVolume(nullptr, 10);
        if (KMRL_PlayIndex(player, 0) != 0 || KMRL_Play(player)) return "nothing to play";
        // The monitor probes the card every 1.6 s of the three seconds played.
        if (!owner->WaitFor(WM_ENGINE_LIST_END, 120s)) return "the list did not play to its end";
        if (display->PresentCount() == 0) return "no picture was shown";
        if (clock.NowNs() < 3000000000) return "the clock did not move through the recordings";
        KMRL_StopPlay(player);
        KMRL_StopCtrl(ctrl);
        return "";
    }

    platform::SimulatedClock clock;
    std::unique_ptr<platform::ScriptedSoundDevice> device;
    std::unique_ptr<DSoundPlayer> sound;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    std::shared_ptr<platform::MemoryDisplayWindow> display =
        std::make_shared<platform::MemoryDisplayWindow>(platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
    std::vector<const ZTFileInfo*> list;
};

// What the user did, and the first thing that went wrong ("" when nothing).
std::string PlayExportAndDelete(const std::string& drive, int number, const fs::path& out,
                                const testutil::StandInDiskService& service) {
    EngineAsUser engine;
    if (std::string failure = engine.OpenAndPlay(drive, number, 3); !failure.empty()) return failure;
    ZTCtrl* ctrl = engine.ctrl;
    MediaPlayCtrl* player = engine.player;
    const auto& owner = engine.owner;
    const auto& list = engine.list;

    GroupTaskEntry exported = exporttest::ExportTask(list[0]->info[ztinfo::kDirIndex], 0, 1, out / "A");
    size_t from = owner->Messages().size();
    if (!KMRL_BackupByGroup(nullptr, &exported, 1, 0)) return "the export did not start";
    if (!owner->WaitFor(WM_ENGINE_JOB_DONE, 120s, from)) return "the export did not end";
    KMRL_StopCtrl(ctrl);
    GroupTaskEntry deleted = exporttest::ExportTask(list[2]->info[ztinfo::kDirIndex], 2, 1, out / "delete");
    from = owner->Messages().size();
    if (!KMRL_DeleteByGroup(nullptr, &deleted, 1, 0)) return "the delete did not start";
    if (!owner->WaitFor(WM_ENGINE_JOB_DONE, 120s, from)) return "the delete did not end";
    KMRL_StopCtrl(ctrl);
    if (owner->Count(WM_ENGINE_ERROR) != 0) return "the engine reported an error";
    if (owner->Count(WM_ENGINE_CARD_REMOVED) != 0) return "the present card was reported removed";
    KMRL_Close(player);
    if (KMRL_LoadFileEntry() != 0 || KMRL_LoadFileList(player, fs::path()) != 2)
        return "the deleted recording is still listed";

    struct stat st {};
    if (::stat((out / "A-0.avi").c_str(), &st) != 0) return "no exported file";
    if (st.st_uid != testutil::kNobody) return "the exported file belongs to " + std::to_string(st.st_uid);
    if (int n = service.Count("OpenDevice"); n != 1) return "asked " + std::to_string(n) + " times";
    return "";
}

// What the user does to a card, and the first thing that went wrong ("" when nothing).
using UsersSession = std::function<std::string(const std::string& drive, int number, const fs::path& out,
                                               const testutil::StandInDiskService& service)>;

// The card the sessions run on: three recordings, the card's time zone GMT+3.
fs::path ThreeRecordingCard() {
    return exporttest::CachedRecordedCard(exporttest::ThreeRecordings(), {"--timezone", "3"});
}

// Runs `session` as the user on a card of three recordings that is root's alone, in folders
// anyone may use (only the service lets the user at the card), the stand-in answering for it;
// `readOnly`: as for a write-protected card, which the session leaves as it was.
void RunAsUser(bool readOnly, const UsersSession& session) {
    const testutil::CheckFolder dir;
    if (dir.Fresh()) {
        const fs::path cached = ThreeRecordingCard();
        ASSERT_FALSE(cached.empty());
        cardtest::CopyImage(cached, dir / "card.img");
        fs::create_directory(dir / "out");
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "out", fs::perms::all);
        fs::permissions(dir / "card.img", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path image = dir / "card.img";
    const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
    cardtest::ImageCard card(image);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            testutil::StandInDiskService::Options options{.disks = {image}};
            if (readOnly) options.readOnly = {image};
            service = testutil::StandInDiskService::Start(options);
            return service ? "" : "no stand-in";
        },
        [&] {
            const int number = platform::DefaultDriveCatalog()->DiskOfImage(image)->number;
            return session(card.Drive(), number, dir / "out", *service);
        });
    if (readOnly) EXPECT_EQ(cardtest::FingerprintOf(image), before) << "the write-protected card was written";
}

TEST(UnprivilegedEngine, CardPlaysExportsAndDeletesOnOneAuthorization) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunAsUser(false, PlayExportAndDelete);
}

// Runs one job through the flat interface to its one end message: "" when that is `expected`
// (WM_ENGINE_JOB_DONE, or WM_ENGINE_ERROR with the failed job's -9).
std::string RunJob(EngineAsUser& engine, const char* name, bool (*hand)(void*, GroupTaskEntry*, int, int),
                   GroupTaskEntry task, uint32_t expected) {
    KMRL_StopCtrl(engine.ctrl);
    const size_t from = engine.owner->Messages().size();
    if (!hand(nullptr, &task, 1, 0)) return std::string("the ") + name + " did not start";
    std::optional<platform::Message> end;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s; !end && std::chrono::steady_clock::now() < deadline;) {
        const std::vector<platform::Message> messages = engine.owner->Messages();
        for (size_t i = from; i < messages.size() && !end; ++i)
            if (messages[i].message == WM_ENGINE_JOB_DONE || messages[i].message == WM_ENGINE_ERROR) end = messages[i];
        if (!end) std::this_thread::sleep_for(5ms);
    }
    KMRL_StopCtrl(engine.ctrl);
    if (!end) return std::string("the ") + name + " did not end";
    if (end->message != expected) return std::string("the ") + name + " ended with " + std::to_string(end->message);
    if (expected == WM_ENGINE_ERROR && end->lParam != kEngineJobFailed) return std::string("the ") + name + " failed oddly";
    return "";
}

// A write-protected card: it plays, and its recordings are exported and their track written
// whole; every job that writes starts on it and ends as one that cannot write (the window says
// 328, the lock); the password change fails, the time zone it holds is kept and told, one it
// already holds is no write; ten probe periods later the card is still open, and it reads all
// its recordings. "" when all held.
std::string UseWriteProtectedCard(const std::string& drive, int number, const fs::path& out) {
    EngineAsUser engine;
    if (std::string failure = engine.OpenAndPlay(drive, number, 3); !failure.empty()) return failure;
    const int32_t first = engine.list[0]->info[ztinfo::kDirIndex];
    uint32_t frames = 0;
    for (const ZTFileInfo* f : engine.list) {
        uint32_t n = 0;
        std::memcpy(&n, f->info + ztinfo::kTotalFrames, sizeof n);
        frames += n;
    }

    if (std::string f = RunJob(engine, "export", KMRL_BackupByGroup, exporttest::ExportTask(first, 0, 3, out / "A"),
                               WM_ENGINE_JOB_DONE);
        !f.empty())
        return f;
    const exporttest::Probe probe = exporttest::ProbeFile(out / "A-0.avi");
    if (!probe.ok || probe.video != "mjpeg" || probe.audio != "pcm_s16le") return "the export is no whole AVI";
    if (probe.frames != frames) return "the export holds " + std::to_string(probe.frames) + " of " + std::to_string(frames) + " frames";
    if (std::string complaints = exporttest::DecodeComplaints(out / "A-0.avi"); !complaints.empty())
        return "ffmpeg: " + complaints;
    if (std::string f = RunJob(engine, "KML job", KMRL_KmlByGroup, exporttest::ExportTask(first, 0, 3, out / "K"),
                               WM_ENGINE_JOB_DONE);
        !f.empty())
        return f;
    if (testutil::RunCommand({"xmllint", "--noout", (out / "K.kml").string()}).exitCode != 0) return "the track is no KML";

    const struct {
        const char* name;
        bool (*hand)(void*, GroupTaskEntry*, int, int);
    } writers[] = {{"delete", KMRL_DeleteByGroup}, {"unlock", KMRL_UnlockByGroup}, {"repair", KMRL_RepairByGroup}};
    for (const auto& w : writers)
        if (std::string f = RunJob(engine, w.name, w.hand, exporttest::ExportTask(first, 0, 1, out / "W"), WM_ENGINE_ERROR);
            !f.empty())
            return f;

    if (KMRL_SetCardPassword(engine.ctrl, drive, "", "secret") != -1) return "the password change did not fail";
    if (int r = KMRL_SetCardTimeZone(engine.ctrl, drive, 5); r != -1) return "the time zone gave " + std::to_string(r);
    if (KMRL_GetCardTimeZone(engine.ctrl, drive) != 3) return "the card's own time zone is not told";
    if (int r = KMRL_SetCardTimeZone(engine.ctrl, drive, 3); r != 3) return "the zone it holds gave " + std::to_string(r);

    engine.clock.SleepNs(10 * 1600000000LL + 800000000);
    if (engine.owner->Count(WM_ENGINE_CARD_REMOVED) != 0) return "the write-protected card was reported removed";
    if (!KMRL_CardFileSystem().IsOpen()) return "the card was closed";
    KMRL_Close(engine.player);
    if (KMRL_LoadFileEntry() != 0 || KMRL_LoadFileList(engine.player, fs::path()) != 3) return "the card reads no more";
    return "";
}

// The same as the user, through the service's reading grant: nothing is asked again for the
// jobs, the writes or the monitor.
std::string UseWriteProtectedCardThroughTheService(const std::string& drive, int number, const fs::path& out,
                                                   const testutil::StandInDiskService& service) {
    if (std::string failure = UseWriteProtectedCard(drive, number, out); !failure.empty()) return failure;
    if (int n = service.Count("OpenDevice"); n != 1) return "prompted " + std::to_string(n) + " times";
    return "";
}

TEST(UnprivilegedEngine, WriteProtectedCardGivesUpItsRecordingsAndRefusesItsWrites) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint"))
        GTEST_SKIP() << "ffmpeg or xmllint is not installed";
    RunAsUser(true, UseWriteProtectedCardThroughTheService);
}

// As root, on a loop device attached read-only (the kernel's own write protection).
TEST(WriteProtectedCard, OnAReadOnlyLoopDevice) {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint"))
        GTEST_SKIP() << "ffmpeg or xmllint is not installed";
    const fs::path cached = ThreeRecordingCard();
    ASSERT_FALSE(cached.empty());
    testutil::TempDir dir;
    cardtest::CopyImage(cached, dir / "card.img");
    fs::create_directory(dir / "out");
    const cardtest::Fingerprint before = cardtest::FingerprintOf(dir / "card.img");
    {
        auto card = cardtest::LoopCard::Attach(dir / "card.img", true);
        if (!card) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        ASSERT_GE(card->Number(), 0) << "the write-protected card is not listed";
        EXPECT_EQ(UseWriteProtectedCard(card->Drive(), card->Number(), dir / "out"), "");
    }
    EXPECT_EQ(cardtest::FingerprintOf(dir / "card.img"), before) << "the write-protected card was written";
}

}  // namespace
