// The flat interface: the two process-wide pointers and the lifetimes of the objects they name,
// the speed labels and volume levels it turns the windows' values into, and the functions that
// act on the current control.
#include <gtest/gtest.h>

#include <memory>

#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "engine/flat_objects.h"  // the sound on SDL's dummy driver
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"

namespace zt_test {
namespace {

struct Objects {
    Objects() {
        ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(ctrl, owner, owner);
        KMRL_SetVideoWindows(ctrl, window, nullptr);
    }
    ~Objects() {
        KMRL_DestroyPlayer(KMRL_CurrentPlayer());
        KMRL_StopCtrl(ctrl);
        KMRL_DestroyCtrl(ctrl);
    }
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    std::shared_ptr<platform::MemoryDisplayWindow> window = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl* ctrl = nullptr;
};

TEST(ZTPointers, OnePlayerAndTheControlItWasMadeFor) {
    Objects a, b;
    EXPECT_EQ(KMRL_CreatePlayer(nullptr), nullptr);  // no object to draw through
    EXPECT_EQ(KMRL_CurrentCtrl(), nullptr);
    MediaPlayCtrl* player = KMRL_CreatePlayer(a.ctrl);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(KMRL_CurrentCtrl(), a.ctrl);
    EXPECT_NE(a.ctrl->VideoCtx(0), nullptr);
    // A second creation, with any object, changes nothing.
    EXPECT_EQ(KMRL_CreatePlayer(b.ctrl), player);
    EXPECT_EQ(KMRL_CreatePlayer(nullptr), player);
    EXPECT_EQ(KMRL_CurrentCtrl(), a.ctrl);
    EXPECT_EQ(b.ctrl->VideoCtx(0), nullptr);

    // A null argument still destroys the one player, so a new one can be made.
    KMRL_DestroyPlayer(nullptr);
    EXPECT_EQ(KMRL_CurrentPlayer(), nullptr);
    EXPECT_EQ(KMRL_CurrentCtrl(), nullptr);
    MediaPlayCtrl* second = KMRL_CreatePlayer(b.ctrl);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(KMRL_CurrentCtrl(), b.ctrl);
}

TEST(ZTPointers, DestroyingTheCurrentControlTakesThePlayerFirst) {
    Objects other;
    ZTCtrl* ctrl = KMRL_CreateCtrl();
    MediaPlayCtrl* player = KMRL_CreatePlayer(ctrl);
    ASSERT_NE(player, nullptr);
    KMRL_DestroyCtrl(ctrl);
    EXPECT_EQ(KMRL_CurrentPlayer(), nullptr);
    EXPECT_EQ(KMRL_CurrentCtrl(), nullptr);
    // The pointer the window kept names nothing any more.
    EXPECT_TRUE(KMRL_Play(player));
    EXPECT_EQ(KMRL_Close(player), -1);
    EXPECT_FALSE(KMRL_IsOpen(player));
    int n = 7;
    EXPECT_EQ(KMRL_GetFirstFileInfo(player, &n), nullptr);
    EXPECT_EQ(n, 0);
    // Destroying a control that is not current leaves the player alone.
    ASSERT_NE(KMRL_CreatePlayer(other.ctrl), nullptr);
    ZTCtrl* spare = KMRL_CreateCtrl();
    KMRL_DestroyCtrl(spare);
    EXPECT_NE(KMRL_CurrentPlayer(), nullptr);
}

TEST(ZTPointers, WithoutAPlayerTheCurrentControlIsNotUsed) {
    Objects o;
    GroupTaskEntry task{};
    task.szBasePath[0] = u'x';
    EXPECT_FALSE(KMRL_DeleteByGroup(nullptr, &task, 1, 0));
    EXPECT_FALSE(KMRL_UnlockByGroup(o.ctrl, &task, 1, 0));
    EXPECT_EQ(KMRL_OpenCard("D:", ""), -99);
    KMRL_SetSpeed(nullptr, 0);
    EXPECT_EQ(o.ctrl->GetSpeedLabel(), 1);
    KMRL_OnCardRemoved(1);
    EXPECT_EQ(o.owner->Count(WM_ENGINE_CARD_REMOVED), 0u);
}

TEST(ZTPointers, CardRemovalReachesTheCurrentOwner) {
    Objects o;
    ASSERT_NE(KMRL_CreatePlayer(o.ctrl), nullptr);
    KMRL_OnCardRemoved(1);
    const auto m = o.owner->WaitFor(WM_ENGINE_CARD_REMOVED, std::chrono::seconds(1));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wParam, reinterpret_cast<uintptr_t>(o.ctrl));
    EXPECT_EQ(m->lParam, 0);
}

TEST(ZTValues, SpeedIndexGivesTheSpeedLabel) {
    Objects o;
    MediaPlayCtrl* player = KMRL_CreatePlayer(o.ctrl);
    ASSERT_NE(player, nullptr);
    const int32_t labels[] = {9, 8, 7, 6, 1, 2, 3, 4, 5};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        KMRL_SetSpeed(player, i);
        EXPECT_EQ(o.ctrl->GetSpeedLabel(), labels[i]);
    }
    KMRL_SetSpeed(player, 0);
    for (int outside : {9, -1, 100}) {
        KMRL_SetSpeed(player, outside);
        EXPECT_EQ(o.ctrl->GetSpeedLabel(), 9);
    }
    KMRL_SetSpeed(player, 4);
    EXPECT_EQ(o.ctrl->GetSpeedLabel(), 1);
    EXPECT_TRUE(ZTCtrl::SpeedText(o.ctrl->GetSpeedLabel()) == "X1");
}

TEST(ZTValues, VolumeLevelsReachTheSoundBackend) {
    Objects o;
    ASSERT_NE(KMRL_CreatePlayer(o.ctrl), nullptr);
    DSoundPlayer& sound = DSoundPlayer::Instance();
    if (!sound.Create()) GTEST_SKIP() << "no sound output";
    const std::pair<int, int32_t> cases[] = {{0, -10000}, {5, -1000}, {9, -200}, {10, 0}, {200, 0}, {1, -1800}};
    for (auto [level, volume] : cases) {
        SCOPED_TRACE(level);
        KMRL_SetVolume(nullptr, level);
        EXPECT_EQ(sound.Volume(), volume);
        ASSERT_NE(sound.Device(), nullptr);
        EXPECT_EQ(sound.Device()->Volume(), volume);
    }
}

TEST(ZTJobs, RequestWithoutBasePathStartsNothing) {
    Objects o;
    ASSERT_NE(KMRL_CreatePlayer(o.ctrl), nullptr);
    GroupTaskEntry task{};
    EXPECT_FALSE(KMRL_DeleteByGroup(nullptr, &task, 1, 0));
    EXPECT_FALSE(KMRL_BackupByGroup(nullptr, nullptr, 0, 3));
    EXPECT_TRUE(o.owner->Messages().empty());
    // A source that is not a card: the worker does not start, and nothing is posted.
    task.szBasePath[0] = u'x';
    KMRL_OpenSource(o.ctrl, "/home/me/videos");
    EXPECT_FALSE(KMRL_UnlockByGroup(nullptr, &task, 1, 0));
    EXPECT_TRUE(o.owner->Messages().empty());
}

}  // namespace
}  // namespace zt_test
