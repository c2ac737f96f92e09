// The whole engine made through the flat interface as the main window makes it, with the sound
// player on the scripted output and the player on a simulated clock: a folder of recordings
// plays from its first file through the switch to the last at the recordings' own pace, with
// picture and sound, however fast or busy the machine is; a recording whose sound header cannot
// be played shows its picture alone, and one without an index reports where it really stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/FixtureTool.h"
#include "common/SpeedTextPixels.h"
#include "common/TempDir.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/source/ZTCtrl.h"
#include "engine/ZTSeams.h"
#include "platform/DisplayPicture.h"
#include "platform/FileBeside.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"

namespace zt_playback_mt_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kNsPerSecond = 1000000000;

// The objects as the main window makes them, with the test backends chosen before the player.
struct FlatPlayer {
    FlatPlayer() {
        auto device = std::make_unique<platform::ScriptedSoundDevice>();
        sound = device.get();
        ds = std::make_unique<DSoundPlayer>(std::move(device));
        sound->RunOn(clock, 1.0);
        sound->Capture(true);
        ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(ctrl, owner, owner);
        KMRL_SetVideoWindows(ctrl, display, nullptr);
        KMRL_SetPlaybackDevices(ctrl, ds.get(), &clock);
        player = KMRL_CreatePlayer(ctrl);
    }
    ~FlatPlayer() {
        KMRL_StopPlay(player);
        KMRL_Close(player);
        KMRL_DestroyPlayer(player);
        KMRL_StopCtrl(ctrl);
        KMRL_DestroyCtrl(ctrl);
    }
    // Plays the folder from its first recording to the end of the list; the player's time it took.
    int64_t PlayToTheEnd(const fs::path& folder, int expectedCount) {
        KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
        EXPECT_EQ(KMRL_LoadList(player, {folder}), expectedCount);
        KMRL_SetVolume(nullptr, 10);
        EXPECT_EQ(KMRL_PlayIndex(player, 0), 0);
        const int64_t began = clock.NowNs();
        EXPECT_FALSE(KMRL_Play(player));
        // A condition polled with a deadline that only catches a hang: the player moves its clock.
        EXPECT_TRUE(owner->WaitFor(WM_ENGINE_LIST_END, 120s));
        return clock.NowNs() - began;
    }

    platform::SimulatedClock clock;
    platform::ScriptedSoundDevice* sound = nullptr;
    std::unique_ptr<DSoundPlayer> ds;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    std::shared_ptr<platform::MemoryDisplayWindow> display =
        std::make_shared<platform::MemoryDisplayWindow>(platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
};

bool MakeRecording(const fs::path& out, const std::string& seconds, const std::string& start,
                   std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--seconds", seconds, "--fps", "10", "--size", "320x240", "--start", start};
    args.insert(args.end(), more.begin(), more.end());
    return enginetest::MakeRecording(out, args);
}

// Recordings are made by the fixture tool into a folder of their own.
class ZTPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        enginetest::GuiApp();
        ASSERT_TRUE(dir.ok());
        fs::create_directories(folder);
    }

    testutil::TempDir dir;
    const fs::path folder = dir / "videos";
};

TEST_F(ZTPlayback, FolderPlaysToItsEndOnTheScriptedOutputAndTheSimulatedClock) {
    ASSERT_TRUE(MakeRecording(folder / "a.avi", "3", "24,5,17,8,0,0"));
    ASSERT_TRUE(MakeRecording(folder / "b.avi", "2", "24,5,17,8,0,3"));

    FlatPlayer f;
    ASSERT_NE(f.player, nullptr);
    EXPECT_EQ(&f.player->GetClock(), &f.clock);
    const int64_t playedNs = f.PlayToTheEnd(folder, 2);

    // Five seconds of recordings took five seconds of the player's time, and the sound of
    // both files was heard: 16160 samples of 16 bits a second.
    EXPECT_GE(playedNs, 5 * kNsPerSecond);
    EXPECT_LT(playedNs, 7 * kNsPerSecond);
    const auto heard = f.sound->Captured();
    EXPECT_GE(heard.size(), 4u * 32320u);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; })) << "not silence";
    EXPECT_GT(f.display->PresentCount(), 0u);
    EXPECT_EQ(DSoundPlayer::Instance().WriteOffset() + DSoundPlayer::Instance().WrapPosition(), 0u)
        << "the SDL output was left alone";
    // Both files were played: the switch reported the second one's index.
    bool second = false;
    for (const auto& m : f.owner->Messages()) second |= m.message == WM_ENGINE_INDEX && m.lParam == 1;
    EXPECT_TRUE(second);
}

// Sets the channel count of the file's audio stream format, as a damaged header would have it.
bool SetAudioChannels(const fs::path& file, uint16_t channels) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    const size_t auds = bytes.find("auds");
    const size_t strf = auds == std::string::npos ? auds : bytes.find("strf", auds);
    if (strf == std::string::npos) return false;
    io.seekp(static_cast<std::streamoff>(strf + 8 + 2));  // after the chunk header and the format tag
    io.write(reinterpret_cast<const char*>(&channels), 2);
    return static_cast<bool>(io);
}

TEST_F(ZTPlayback, RecordingWhoseSoundCannotBePlayedShowsItsPictureAlone) {
    ASSERT_TRUE(MakeRecording(folder / "a.avi", "2", "24,5,17,8,0,0"));
    ASSERT_TRUE(SetAudioChannels(folder / "a.avi", 0));

    FlatPlayer f;
    ASSERT_NE(f.player, nullptr);
    const int64_t playedNs = f.PlayToTheEnd(folder, 1);
    EXPECT_GE(playedNs, 2 * kNsPerSecond);
    EXPECT_GT(f.display->PresentCount(), 0u);
    EXPECT_TRUE(f.sound->Captured().empty()) << "nothing was sounded";
    EXPECT_FALSE(f.sound->HasBuffer());
}

TEST_F(ZTPlayback, RecordingWithoutAnIndexReportsTheFrameItStandsAtAfterASeek) {
    ASSERT_TRUE(MakeRecording(folder / "a.avi", "2", "24,5,17,8,0,0", {"--no-idx1"}));

    FlatPlayer f;
    ASSERT_NE(f.player, nullptr);
    // The rewind at the end of the list, then a seek of the user's while paused.
    f.PlayToTheEnd(folder, 1);
    const int reached = KMRL_Seek(f.player, 12);
    EXPECT_GE(reached, 0);
    EXPECT_LT(reached, 20);
    size_t positions = 0;
    for (const auto& m : f.owner->Messages()) {
        if (m.message != WM_ENGINE_POSITION) continue;
        ++positions;
        EXPECT_GE(m.lParam, 0);
        EXPECT_LT(m.lParam, 20) << "a frame of the 20 the recording has";
    }
    EXPECT_GT(positions, 0u);
}

// A disk whose sync takes as long as the test wants: the file is written under its temporary
// name, and the sync and the rename wait until the gate opens.
struct SlowDisk {
    std::mutex mutex;
    std::condition_variable changed;
    bool syncing = false;
    bool open = false;

    bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
        platform::WholeFile file(path);
        file.Write(bytes.data(), bytes.size());
        {
            std::unique_lock<std::mutex> lock(mutex);
            syncing = true;
            changed.notify_all();
            changed.wait_for(lock, 60s, [this] { return open; });
        }
        return file.Commit();
    }
    bool WaitUntilSyncing() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [this] { return syncing; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// A snapshot taken while playing goes to a disk that takes long to sync: the picture goes on
// meanwhile, and the file takes its name only once it is whole.
TEST_F(ZTPlayback, SnapshotOnASlowDiskDoesNotStallThePicture) {
    ASSERT_TRUE(MakeRecording(folder / "a.avi", "8", "24,5,17,8,0,0"));
    FlatPlayer f;
    ASSERT_NE(f.player, nullptr);
    SlowDisk disk;
    f.ctrl->SetSnapshotFileLayer([&](const fs::path& p, const std::vector<uint8_t>& b) { return disk.Write(p, b); });
    KMRL_SetSourceMode(f.player, MediaPlayCtrl::kSourceFiles);
    ASSERT_EQ(KMRL_LoadList(f.player, {folder}), 1);
    ASSERT_EQ(KMRL_PlayIndex(f.player, 0), 0);
    EXPECT_FALSE(KMRL_Play(f.player));
    ASSERT_TRUE(f.display->WaitForPresents(3, 60s));

    const fs::path shot = dir / "shot.jpg";
    KMRL_Snapshot(nullptr, 0, 0, 255, dir / "shot");
    ASSERT_TRUE(disk.WaitUntilSyncing());
    const uint64_t before = f.display->PresentCount();
    // Ten more pictures at ten a second while the snapshot's sync still stands.
    const bool wentOn = f.display->WaitForPresents(before + 10, 60s);
    EXPECT_FALSE(fs::exists(shot)) << "the name appeared before the file was synced";
    disk.Open();
    EXPECT_TRUE(wentOn) << "the picture stood still while the snapshot was synced";
    f.ctrl->WaitForSnapshots();
    const auto bytes = enginetest::ReadAll(shot);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Speed-text pixels of the shown picture; -1 before any.
int SpeedTextPixels(const platform::MemoryDisplayWindow& display) {
    const auto front = display.Front();
    return front ? testutil::SpeedTextPixels(front->pixels) : -1;
}

// Waits until the owner has had, after the message numbered `after`, the position report of
// `frame` (posted as the frame's drawing begins).
bool WaitForPositionAfter(const platform::RecordingMessageTarget& owner, uint32_t after, intptr_t frame) {
    for (;;) {
        const auto all = owner.Messages();
        auto it = std::find_if(all.begin(), all.end(), [&](const platform::Message& m) { return m.message == after; });
        if (it != all.end() && std::any_of(it, all.end(), [&](const platform::Message& m) {
                return m.message == WM_ENGINE_POSITION && m.lParam == frame;
            }))
            return true;
        if (!owner.WaitForCount(all.size() + 1, 60s)) return false;
    }
}

// At the end of the list the window returns to normal speed (message 8024), whether it gets
// there before the player has rewound or after: the first frame that stays on the screen
// carries the label of the speed in force, never the fast or slow one the list ended at.
TEST_F(ZTPlayback, TheRewoundPictureAtTheEndOfTheListLosesTheSpeedTextOfEverySpeed) {
    ASSERT_TRUE(MakeRecording(folder / "a.avi", "1", "24,5,17,8,0,0"));
    enum When { kAtTheEndMessage, kAtTheRewindsLastFrame };
    for (int speed : {0, 1, 2, 3, 5, 6, 7, 8}) {
        for (When when : {kAtTheEndMessage, kAtTheRewindsLastFrame}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << (when == kAtTheEndMessage ? " at 8024" : " at the rewind"));
            FlatPlayer f;
            KMRL_SetSourceMode(f.player, MediaPlayCtrl::kSourceFiles);
            ASSERT_EQ(KMRL_LoadList(f.player, {folder}), 1);
            ASSERT_EQ(KMRL_PlayIndex(f.player, 0), 0);
            ASSERT_FALSE(KMRL_Play(f.player));
            KMRL_SetSpeed(f.player, speed);
            const auto end = f.owner->WaitFor(WM_ENGINE_LIST_END, 120s);
            ASSERT_TRUE(end);
            if (when == kAtTheRewindsLastFrame) {
                ASSERT_TRUE(WaitForPositionAfter(*f.owner, WM_ENGINE_LIST_END, 1)) << "the rewind shows frame 1";
                ASSERT_GT(SpeedTextPixels(*f.display), 0) << "the rewound picture was drawn at the old speed";
            }
            KMRL_SetSpeed(f.player, 4);  // what the window does at 8024
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (SpeedTextPixels(*f.display) != 0 && std::chrono::steady_clock::now() < deadline)
                f.display->WaitForPresents(f.display->PresentCount() + 1, 100ms);
            EXPECT_EQ(SpeedTextPixels(*f.display), 0);
            EXPECT_FALSE(KMRL_IsPlaying(f.player));
        }
    }
}

}  // namespace
}  // namespace zt_playback_mt_test
