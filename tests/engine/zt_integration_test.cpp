// The engine driven only through the flat interface, in the order the windows call it: a card
// image opened by its drive letter with a password, and a folder of AVI files, each listed,
// played with sound and pictures, sought, sped up, snapshotted, stopped, and for the card a
// delete job followed by the reload the main window does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/FixtureTool.h"
#include "common/TempDir.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "engine/flat_objects.h"  // the sound on SDL's dummy driver
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/wdisksystem_cards.h"

namespace zt_integration_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The card's root address, from the card test helpers.
constexpr uint64_t kRootAddress = cardtest::k8GiBRootAddress;

uint64_t SlotAddress(uint32_t slot) {
    // The slot's first cluster number, less 2, times the cluster size is counted on from the root
    // address.
    return kRootAddress + (uint64_t{card::kFirstSlotCluster} + slot * card::kSlotClusters - 2) * card::kClusterSize;
}

// A recording in the slot form, written into the card image's slot.
bool WriteSlotRecording(const fs::path& image, uint32_t slot, const fs::path& scratch, std::vector<std::string> args) {
    const fs::path out = scratch / ("slot" + std::to_string(slot) + ".avi");
    // The output path and "--slot" go in front of the caller's arguments.
    args.insert(args.begin(), {out.string(), "--slot"});
    if (testutil::RunFixtureTool("avi", args).exitCode != 0) return false;
    const uint64_t block = card::kClusterSize;
    // dd writes in cluster-sized blocks and skips SlotAddress / cluster size blocks. notrunc keeps
    // the rest of the image, and sparse skips writing zero blocks.
    return testutil::RunCommand({"dd", "if=" + out.string(), "of=" + image.string(), "bs=" + std::to_string(block),
                                 "seek=" + std::to_string(SlotAddress(slot) / block), "conv=notrunc,sparse",
                                 "status=none"})
               .exitCode == 0;
}

struct Windows {
    // One recording target takes both kinds of notification; display0 is the window the playback
    // checks watch.
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    std::shared_ptr<platform::MemoryDisplayWindow> display0 = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    std::shared_ptr<platform::MemoryDisplayWindow> display1 = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
};

// Start: the objects as the main window makes them.
std::pair<ZTCtrl*, MediaPlayCtrl*> Start(Windows& w) {
    // The calls go in the order the main window makes them: control, notify windows, video
    // windows, then the player.
    ZTCtrl* ctrl = KMRL_CreateCtrl();
    KMRL_SetNotifyWindows(ctrl, w.owner, w.owner);
    KMRL_SetVideoWindows(ctrl, w.display0, w.display1);
    MediaPlayCtrl* player = KMRL_CreatePlayer(ctrl);
    KMRL_SetFlip(ctrl, 0);
    return {ctrl, player};
}

// Teardown runs player first and control last; afterwards no current control or player remains.
void Close(ZTCtrl* ctrl, MediaPlayCtrl* player) {
    KMRL_StopPlay(player);
    KMRL_Close(player);
    KMRL_DestroyPlayer(player);
    KMRL_StopCtrl(ctrl);
    KMRL_DestroyCtrl(ctrl);
    EXPECT_EQ(KMRL_CurrentCtrl(), nullptr);
    EXPECT_EQ(KMRL_CurrentPlayer(), nullptr);
}

std::vector<const ZTFileInfo*> List(MediaPlayCtrl* player) {
    std::vector<const ZTFileInfo*> out;
    // The walk starts from cursor -1, and the list is expected to leave it at 0.
    int cursor = -1;
    for (ZTFileInfo* f = KMRL_GetFirstFileInfo(player, &cursor); f; f = KMRL_GetNextFileInfo(player, f))
        out.push_back(f);
    EXPECT_EQ(cursor, 0);
    return out;
}

// Playback as the user drives it: play, seek, a faster speed and back, a snapshot, stop.
void PlayAround(Windows& w, MediaPlayCtrl* player, const fs::path& snapshot) {
    ASSERT_EQ(KMRL_PlayIndex(player, 0), 0);
    ASSERT_TRUE(KMRL_IsOpen(player));
    // The present and message counts are taken before Play, so the waits below count only what
    // playback adds.
    const uint64_t presents = w.display0->PresentCount();
    const size_t from = w.owner->Messages().size();
    ASSERT_FALSE(KMRL_Play(player));
    EXPECT_TRUE(KMRL_IsPlaying(player));
    ASSERT_TRUE(w.display0->WaitForPresents(presents + 3, 10s));
    ASSERT_TRUE(w.owner->WaitFor(WM_ENGINE_POSITION, 10s, from));
    // The sound buffer's write and wrap positions have moved, so sound was played as well.
    EXPECT_GT(DSoundPlayer::Instance().WriteOffset() + DSoundPlayer::Instance().WrapPosition(), 0u);
    const size_t beforeSeek = w.owner->Messages().size();
    // Seek returns the position it went to, here 5.
    EXPECT_EQ(KMRL_Seek(player, 5), 5);
    // The frames drawn after the seek count on from where it went.
    // Polls with deadlines that only catch a hang.
    bool reached = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; !reached;) {
        const auto messages = w.owner->Messages();
        for (size_t k = beforeSeek; k < messages.size(); ++k)
            reached = reached || (messages[k].message == WM_ENGINE_POSITION && messages[k].lParam >= 5);
        if (reached || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reached);
    KMRL_SetSpeed(player, 6);
    KMRL_SetSpeed(player, 4);
    // The snapshot is written asynchronously, so the loop polls for the file with a deadline.
    KMRL_Snapshot(nullptr, 0, 0, 255, snapshot);
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !fs::exists(snapshot) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(snapshot));
    EXPECT_EQ(KMRL_Pause(player), 0);
    EXPECT_FALSE(KMRL_IsPlaying(player));
    EXPECT_EQ(KMRL_StopPlay(player), 0);
}

TEST(ZTIntegration, CardImageOpenedByLetterWithPassword) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testutil::TempDir dir;
    const fs::path image = dir / "card.img";
    // The card image is protected by the password "secret".
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--password", "secret"}).isNull());
    // Two recordings in slots 0 and 1, with different lengths and start times.
    ASSERT_TRUE(WriteSlotRecording(image, 0, dir.path(),
                                   {"--seconds", "2", "--fps", "10", "--size", "640x480", "--start", "24,5,17,8,0,0"}));
    ASSERT_TRUE(WriteSlotRecording(image, 1, dir.path(),
                                   {"--seconds", "1", "--fps", "10", "--size", "640x480", "--start", "24,5,17,8,0,2"}));
    // Registering the image gives it a drive letter, and the drive catalog then knows its disk.
    cardtest::ImageCard registered(image);
    const std::string drive = registered.Drive();
    const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
    ASSERT_TRUE(disk);

    Windows w;
    auto [ctrl, player] = Start(w);
    ASSERT_NE(player, nullptr);
    // Opening the source by disk number returns 1.
    EXPECT_EQ(KMRL_OpenSource(ctrl, "car2://" + std::to_string(disk->number)), 1);

    // Open a source.
    KMRL_StopPlay(player);
    KMRL_Close(player);
    KMRL_CloseCard();
    KMRL_StopCtrl(ctrl);
    KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceCard);
    // A wrong password gives -99, and the right one opens the card.
    EXPECT_EQ(KMRL_OpenCard(drive, "wrong"), -99);
    ASSERT_EQ(KMRL_OpenCard(drive, "secret"), 0);
    KMRL_Close(player);
    // Both slot recordings are listed.
    ASSERT_EQ(KMRL_LoadFileList(player, fs::path()), 2);
    EXPECT_GE(KMRL_SetCardTimeZone(ctrl, drive, 2), 0);
    KMRL_SetCardVolume(ctrl, "\\\\.\\" + drive);
    KMRL_SetSpeed(player, 4);
    const auto list = List(player);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->info[ztinfo::kDirIndex], 0);
    EXPECT_EQ(list[1]->info[ztinfo::kDirIndex], 1);
    KMRL_SetVolume(nullptr, 10);

    PlayAround(w, player, dir / "snap.jpg");

    // A delete job on the second recording, then the reload of the main window.
    KMRL_StopCtrl(ctrl);
    // The job targets the second recording: its directory index, first index 1, count 1.
    GroupTaskEntry task{};
    task.nDirIndex = list[1]->info[ztinfo::kDirIndex];
    task.nFirstIndex = 1;
    task.nCount = 1;
    const std::u16string base = u"delete";
    // The base path is copied without its end; the {} above leaves the rest of szBasePath zero.
    std::copy(base.begin(), base.end(), task.szBasePath);
    const size_t from = w.owner->Messages().size();
    ASSERT_TRUE(KMRL_DeleteByGroup(nullptr, &task, 1, 0));
    ASSERT_TRUE(w.owner->WaitFor(WM_ENGINE_JOB_DONE, 20s, from));
    std::vector<uint32_t> jobMessages;
    for (size_t i = from; i < w.owner->Messages().size(); ++i) {
        const uint32_t m = w.owner->Messages()[i].message;
        if (m == WM_ENGINE_JOB_PROGRESS || m == WM_ENGINE_JOB_DONE || m == WM_ENGINE_ERROR) jobMessages.push_back(m);
    }
    // The job posts exactly one progress message and then done, with no error in between.
    EXPECT_EQ(jobMessages, (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_JOB_DONE}));
    KMRL_StopCtrl(ctrl);
    EXPECT_EQ(KMRL_LoadFileEntry(), 0);
    KMRL_Close(player);
    // After the reload only one recording is left, and it still plays.
    EXPECT_EQ(KMRL_LoadFileList(player, fs::path()), 1);
    EXPECT_EQ(KMRL_PlayIndex(player, 0), 0);

    Close(ctrl, player);
    KMRL_CloseCard();
    EXPECT_EQ(w.owner->Count(WM_ENGINE_ERROR), 0u);
}

TEST(ZTIntegration, FolderOfAviFiles) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testutil::TempDir dir;
    const fs::path folder = dir / "videos";
    fs::create_directories(folder);
    // b.avi is made before a.avi, yet the list below has a.avi first, so the list order is not the
    // order the files were made.
    ASSERT_TRUE(enginetest::MakeRecording(folder / "b.avi", {"--seconds", "1", "--fps", "10", "--size", "640x480",
                                                             "--start", "24,5,17,8,0,2"}));
    ASSERT_TRUE(enginetest::MakeRecording(folder / "a.avi", {"--seconds", "2", "--fps", "10", "--size", "640x480",
                                                             "--start", "24,5,17,8,0,0"}));

    Windows w;
    auto [ctrl, player] = Start(w);
    ASSERT_NE(player, nullptr);
    KMRL_StopPlay(player);
    KMRL_Close(player);
    KMRL_CloseCard();
    KMRL_StopCtrl(ctrl);
    KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
    ASSERT_EQ(KMRL_LoadList(player, {folder}), 2);
    KMRL_SetSpeed(player, 4);
    const auto list = List(player);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->fileInfo.path.filename(), "a.avi");
    std::vector<_GpsValEntry> track;
    KMRL_GetGpsTrack(player, track, 0, 2);

    PlayAround(w, player, dir / "snap.jpg");

    // Played to its end, the list reports it.
    const size_t from = w.owner->Messages().size();
    // The second file is played to its end.
    ASSERT_EQ(KMRL_PlayIndex(player, 1), 0);
    ASSERT_FALSE(KMRL_Play(player));
    EXPECT_TRUE(w.owner->WaitFor(WM_ENGINE_LIST_END, 20s, from));
    // Jobs need a card: a folder source starts none.
    GroupTaskEntry task{};
    // A non-empty base path, so the refusal comes from the folder source and not from an empty
    // task.
    task.szBasePath[0] = u'x';
    EXPECT_FALSE(KMRL_DeleteByGroup(nullptr, &task, 1, 0));
    Close(ctrl, player);
}

}  // namespace
}  // namespace zt_integration_test
