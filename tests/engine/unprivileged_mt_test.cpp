// The engine as an ordinary user, through the udisks2 stand-in on a private bus: a card only root
// may open is opened through the flat interface, played on the simulated clock with its presence
// monitor on that clock too, then exported and one recording deleted, all on one authorization;
// the exported file is the user's. Every command that writes the card ends with the device's
// flush, through the service and as root; a reader of 4096-byte sectors serves all but the
// formats, which it refuses without writing.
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

// Ahead of Qt's headers, whose `slots` would rename its names.
#include "engine/repairjob_cards.h"
#include "common/AsNobody.h"
#include "common/EngineFixtures.h"
#include "common/StandInDiskService.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/ZTSeams.h"
#include "engine/base/EngineMessages.h"
#include "engine/exportjob_cards.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/RawDevice.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"
#include "platform/udisks/UDisksService.h"
#include "storage/Md5Capi.h"
#include "storage/WDiskSystem.h"
#include "storage/wdisksystem_cards.h"

namespace unprivileged_mt_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

    // As the main window opens a card and lists its recordings: "" or what went wrong.
    std::string Open(const std::string& drive, int number, int recordings) {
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
        return "";
    }

    // As the main window opens a card and plays its list to the end: "" or what went wrong.
    std::string OpenAndPlay(const std::string& drive, int number, int recordings) {
        if (std::string failure = Open(drive, number, recordings); !failure.empty()) return failure;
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

// Runs `session` as the user on a card (of three recordings unless `card` names another) that is
// root's alone, in folders anyone may use (only the service lets the user at the card), the
// stand-in answering for it; `readOnly`: as for a write-protected card, which the session leaves
// as it was.
void RunAsUser(bool readOnly, const UsersSession& session, fs::path (*card)() = ThreeRecordingCard) {
    const testutil::CheckFolder dir;
    if (dir.Fresh()) {
        const fs::path cached = card();
        ASSERT_FALSE(cached.empty());
        cardtest::CopyImage(cached, dir / "card.img");
        fs::create_directory(dir / "out");
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "out", fs::perms::all);
        fs::permissions(dir / "card.img", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path image = dir / "card.img";
    const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
    cardtest::ImageCard imageCard(image);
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
            return session(imageCard.Drive(), number, dir / "out", *service);
        });
    if (readOnly) {
        EXPECT_EQ(cardtest::FingerprintOf(image), before) << "the write-protected card was written";
    }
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

// What one card command did to the medium behind `node`: "" when it succeeded, wrote, and
// ended with the device's flush (no write of it was left after the last flush).
std::string EndsWithAFlush(const std::string& name, const fs::path& node, const std::function<bool()>& command) {
    const platform::MediumWrites before = platform::RecordedMediumWrites(node);
    if (!command()) return "the " + name + " failed";
    const platform::MediumWrites after = platform::RecordedMediumWrites(node);
    if (after.writes == before.writes) return "the " + name + " wrote nothing";
    if (after.flushes == before.flushes || after.writesSinceFlush != 0)
        return "the " + name + " left " + std::to_string(after.writesSinceFlush) + " writes unflushed";
    return "";
}

// The card with damaged recordings: slot 0 finished, the next ones for the repair.
fs::path DamagedCard() { return repairtest::Base().image; }

// Every command that writes the card, each ending with the device's flush before it reports
// done: "" when all did.
std::string EveryWritingCommandEndsWithAFlush(const std::string& drive, int number, const fs::path& out) {
    const fs::path node = platform::DefaultDriveCatalog()->DiskOfNumber(number)->node;
    EngineAsUser engine;
    const int recordings = static_cast<int>(repairtest::DamagedSlots().size()) + 1;
    if (std::string failure = engine.Open(drive, number, recordings); !failure.empty()) return failure;
    ZTCtrl* ctrl = engine.ctrl;
    const auto job = [&](const char* name, bool (*hand)(void*, GroupTaskEntry*, int, int), int index) {
        const GroupTaskEntry task = exporttest::ExportTask(engine.list[index]->info[ztinfo::kDirIndex], index, 1, out / "W");
        return RunJob(engine, name, hand, task, WM_ENGINE_JOB_DONE).empty();
    };
    const std::optional<int> zone = KMRL_GetCardTimeZone(ctrl, drive);
    std::vector<uint8_t> firmware(4096, 0x11);
    std::memcpy(firmware.data(), "ZTBOOT", 6);
    const std::vector<uint8_t> templ = KMRL_CardTemplate();
    int status = 99;
    const std::pair<std::string, std::function<bool()>> commands[] = {
        {"password change", [&] { return KMRL_SetCardPassword(ctrl, drive, "", "pw") == 0; }},
        {"device settings", [&] { return KMRL_WriteDeviceSettings(ctrl, drive, 0, 0, 1, 1, 5, 10, 20) == 0; }},
        {"time zone", [&] { return KMRL_SetCardTimeZone(ctrl, drive, zone.value_or(0) + 1) == zone.value_or(0) + 1; }},
        {"firmware upload",
         [&] { return KMRL_UploadFirmware(ctrl, drive, firmware.data(), static_cast<uint32_t>(firmware.size()), 1, 2, 0) == 0; }},
        {"repair", [&] { return job("repair", KMRL_RepairByGroup, 1); }},
        {"unlock", [&] { return job("unlock", KMRL_UnlockByGroup, 0); }},
        {"delete", [&] { return job("delete", KMRL_DeleteByGroup, 2); }},
        {"format",
         [&] {
             KMRL_Close(engine.player);
             KMRL_CloseCard();
             return KMRL_FormatCard(ctrl, drive, templ.data(), static_cast<uint32_t>(templ.size()), nullptr, 0, &status);
         }},
        {"remove format", [&] { return KMRL_RemoveCardFormat(ctrl, drive, nullptr, 0); }},
    };
    for (const auto& [name, command] : commands)
        if (std::string failure = EndsWithAFlush(name, node, command); !failure.empty()) return failure;
    return "";
}

// Through the service's grant: one descriptor, direct, that every open of the card shares.
TEST(CardWrites, EveryWritingCommandEndsWithAFlushThroughTheService) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    RunAsUser(
        false,
        [](const std::string& drive, int number, const fs::path& out, const testutil::StandInDiskService&) {
            return EveryWritingCommandEndsWithAFlush(drive, number, out);
        },
        DamagedCard);
}

// As root, on the image and on a loop device over it.
TEST(CardWrites, EveryWritingCommandEndsWithAFlushAsRoot) {
    const fs::path cached = DamagedCard();
    ASSERT_FALSE(cached.empty());
    testutil::TempDir dir;
    fs::create_directory(dir / "out");
    cardtest::CopyImage(cached, dir / "card.img");
    {
        cardtest::ImageCard card(dir / "card.img");
        const int number = platform::DefaultDriveCatalog()->DiskOfImage(dir / "card.img")->number;
        EXPECT_EQ(EveryWritingCommandEndsWithAFlush(card.Drive(), number, dir / "out"), "");
    }
    cardtest::CopyImage(cached, dir / "loop.img");
    auto loop = cardtest::LoopCard::Attach(dir / "loop.img");
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    EXPECT_EQ(EveryWritingCommandEndsWithAFlush(loop->Drive(), loop->Number(), dir / "out"), "");
}

// A reader that shows the card in sectors of 4096 bytes, as the user meets it through the
// service: the card opens and plays, its recordings are exported and deleted, its settings
// sector changed, each write in the image behind the device when the command returns; the
// format, whose partition table and volumes count sectors of 512 bytes, is refused and leaves the
// card as it was. "" when all held.
std::string UseCardOfLargeSectors(const std::string& drive, int number, const fs::path& image, const fs::path& out) {
    EngineAsUser engine;
    if (std::string failure = engine.OpenAndPlay(drive, number, 3); !failure.empty()) return failure;
    const int32_t first = engine.list[0]->info[ztinfo::kDirIndex];
    if (std::string f = RunJob(engine, "export", KMRL_BackupByGroup, exporttest::ExportTask(first, 0, 1, out / "A"),
                               WM_ENGINE_JOB_DONE);
        !f.empty())
        return f;
    if (const exporttest::Probe probe = exporttest::ProbeFile(out / "A-0.avi"); !probe.ok || probe.video != "mjpeg")
        return "the export is no whole AVI";
    const int32_t last = engine.list[2]->info[ztinfo::kDirIndex];
    if (std::string f = RunJob(engine, "delete", KMRL_DeleteByGroup, exporttest::ExportTask(last, 2, 1, out / "D"),
                               WM_ENGINE_JOB_DONE);
        !f.empty())
        return f;
    if (testutil::ReadBytes(image, jobtest::SlotAddress(2), 4) != std::vector<uint8_t>(4, 0))
        return "the deleted recording's slot is not cleared in the image";

    const uint64_t settings = cardtest::k8GiBRootAddress + card::kSettingsRootSector * card::kSectorSize;
    if (KMRL_SetCardPassword(engine.ctrl, drive, "", "pw") != 0) return "the password change failed";
    Cmd5Capi md5;
    const std::string digest = md5.Digest("pw");
    const std::vector<uint8_t> stored = testutil::ReadBytes(image, settings, digest.size());
    if (std::string(stored.begin(), stored.end()) != digest) return "the password is not in the image";
    if (KMRL_SetCardTimeZone(engine.ctrl, drive, 9) != 9) return "the time zone failed";
    if (testutil::ReadBytes(image, settings + 40, 2) != std::vector<uint8_t>{'U', 9}) return "the time zone is not in the image";

    KMRL_Close(engine.player);
    KMRL_CloseCard();
    const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
    const std::vector<uint8_t> templ = KMRL_CardTemplate();
    int status = 99;
    if (KMRL_FormatCard(engine.ctrl, drive, templ.data(), static_cast<uint32_t>(templ.size()), nullptr, 0, &status))
        return "the format went ahead";
    if (status != kCardStatusSectorSize) return "the format gave " + std::to_string(status);
    if (KMRL_RemoveCardFormat(engine.ctrl, drive, nullptr, 0)) return "the remove format went ahead";
    if (!(cardtest::FingerprintOf(image) == before)) return "the refused formats wrote the card";
    return "";
}

TEST(CardWrites, ACardOfLargeSectorsThroughTheService) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path cached = ThreeRecordingCard();
    ASSERT_FALSE(cached.empty());
    testutil::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::all);
    const fs::path image = dir / "card.img";
    cardtest::CopyImage(cached, image);
    // The user may read the image, to see what reached it, but reaches the device only through
    // the service.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    auto loop = testutil::LoopDevice::Attach(image, {.sectorSize = 4096});
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    platform::SetDefaultDriveCatalog(
        std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices({loop->KernelName()})));
    std::optional<platform::CatalogDisk> disk;
    for (const platform::CatalogDisk& d : platform::DefaultDriveCatalog()->Disks())
        if (d.node == loop->Node() && !d.volumes.empty()) disk = d;
    ASSERT_TRUE(disk) << "the card of large sectors is not listed";
    const std::string drive = std::string(1, disk->volumes.front().letter) + ":";
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = testutil::StandInDiskService::Start({.disks = {loop->Node()}});
            return service ? "" : "no stand-in";
        },
        [&] { return UseCardOfLargeSectors(drive, disk->number, image, dir / "out"); });
    platform::SetDefaultDriveCatalog(nullptr);
}

}  // namespace
}  // namespace unprivileged_mt_test
