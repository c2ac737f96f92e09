// The whole engine made through the flat interface as the main window makes it, with the sound
// player on the scripted output and the player on a simulated clock: a folder of recordings
// plays from its first file through the switch to the last at the recordings' own pace, with
// picture and sound, however fast or busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "common/EngineFixtures.h"
#include "common/FixtureTool.h"
#include "common/TempDir.h"
#include "engine/DSoundPlayer.h"
#include "engine/EngineMessages.h"
#include "engine/ZT.h"
#include "platform/DisplayMemoryWindow.h"
#include "platform/RecordingMessageTarget.h"
#include "platform/SimulatedClock.h"
#include "platform/SoundScripted.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

TEST(ZTPlayback, FolderPlaysToItsEndOnTheScriptedOutputAndTheSimulatedClock) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    enginetest::GuiApp();
    testutil::TempDir dir;
    const fs::path folder = dir / "videos";
    fs::create_directories(folder);
    ASSERT_TRUE(enginetest::MakeRecording(folder / "a.avi", {"--seconds", "3", "--fps", "10", "--size", "320x240",
                                                             "--start", "24,5,17,8,0,0"}));
    ASSERT_TRUE(enginetest::MakeRecording(folder / "b.avi", {"--seconds", "2", "--fps", "10", "--size", "320x240",
                                                             "--start", "24,5,17,8,0,3"}));

    platform::SimulatedClock clock;
    auto device = std::make_unique<platform::ScriptedSoundDevice>();
    platform::ScriptedSoundDevice* sound = device.get();
    DSoundPlayer ds(std::move(device));
    sound->RunOn(clock, 1.0);
    sound->Capture(true);
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    auto display = std::make_shared<platform::MemoryDisplayWindow>(platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));

    ZTCtrl* ctrl = KMRL_CreateCtrl();
    KMRL_SetNotifyWindows(ctrl, owner, owner);
    KMRL_SetVideoWindows(ctrl, display, nullptr);
    KMRL_SetPlaybackDevices(ctrl, &ds, &clock);
    MediaPlayCtrl* player = KMRL_CreatePlayer(ctrl);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(&player->GetClock(), &clock);
    KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
    ASSERT_EQ(KMRL_LoadList(player, {folder}), 2);
    KMRL_SetVolume(nullptr, 10);
    ASSERT_EQ(KMRL_PlayIndex(player, 0), 0);

    const int64_t began = clock.NowNs();
    ASSERT_FALSE(KMRL_Play(player));
    // A condition polled with a deadline that only catches a hang: the player moves its clock.
    ASSERT_TRUE(owner->WaitFor(WM_ENGINE_LIST_END, 120s));
    const int64_t playedNs = clock.NowNs() - began;

    // Five seconds of recordings took five seconds of the player's time, and the sound of
    // both files was heard: 16160 samples of 16 bits a second.
    EXPECT_GE(playedNs, 5 * kNsPerSecond);
    EXPECT_LT(playedNs, 7 * kNsPerSecond);
    const auto heard = sound->Captured();
    EXPECT_GE(heard.size(), 4u * 32320u);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; })) << "not silence";
    EXPECT_GT(display->PresentCount(), 0u);
    EXPECT_EQ(DSoundPlayer::Instance().WriteOffset() + DSoundPlayer::Instance().WrapPosition(), 0u)
        << "the SDL output was left alone";
    // Both files were played: the switch reported the second one's index.
    bool second = false;
    for (const auto& m : owner->Messages()) second |= m.message == WM_ENGINE_INDEX && m.lParam == 1;
    EXPECT_TRUE(second);

    KMRL_StopPlay(player);
    KMRL_Close(player);
    KMRL_DestroyPlayer(player);
    KMRL_StopCtrl(ctrl);
    KMRL_DestroyCtrl(ctrl);
}

}  // namespace
