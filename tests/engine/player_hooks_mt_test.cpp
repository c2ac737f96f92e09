// Hooks that call back into the player. Every hook may ask the player where it stands and
// may seek, whichever thread raises it: the operation that raises it, the file switch of the
// play loop and the loop's ending hold no lock of the player while it runs, and a play thread
// that fails ends the play the way the end of the list does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/FakePlayerTest.h"
#include "platform/testing/SimulatedClock.h"

namespace player_hooks_mt_test {
namespace {

using testutil::FakeFile;

// A player that deadlocks holds the simulated clock still, so no wait on that clock ends: a
// guard on the real clock ends the process with a message instead.
class DeadlockGuard {
public:
    explicit DeadlockGuard(const char* what) : m_what(what), m_thread([this] { Watch(); }) {}
    ~DeadlockGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cond.notify_one();
        m_thread.join();
    }
    DeadlockGuard(const DeadlockGuard&) = delete;
    DeadlockGuard& operator=(const DeadlockGuard&) = delete;

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cond.wait_for(lock, std::chrono::seconds(120), [this] { return m_done; })) return;
        std::fprintf(stderr, "the player hangs: %s\n", m_what);
        std::abort();
    }

    const char* m_what;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

class CallingBackPlayer : public testutil::RecordingPlayer {
public:
    ~CallingBackPlayer() override { Shutdown(); }
    // Called after each event is recorded, on the thread that raised it.
    std::function<void(int event)> onEvent;
    // Called before each frame is recorded; it may throw.
    std::function<void(const VideoFrameBuf&)> beforeShow;

protected:
    int OnPlayEvent(int event, intptr_t arg) override {
        const int r = RecordingPlayer::OnPlayEvent(event, arg);
        if (onEvent) onEvent(event);
        return r;
    }
    int OnVideoFrame(VideoFrameBuf* frame) override {
        if (beforeShow) beforeShow(*frame);
        return RecordingPlayer::OnVideoFrame(frame);
    }
};

class PlayerHooksMt : public testutil::FakePlayerTest<CallingBackPlayer> {
protected:
    std::vector<int64_t> Values(int event) const {
        std::vector<int64_t> v;
        for (const auto& e : player.Events())
            if (e.event == event) v.push_back(e.value);
        return v;
    }
    bool Shown(uint8_t id) const {
        for (const auto& s : player.ShownFrames())
            if (s.id == id) return true;
        return false;
    }
};

TEST_F(PlayerHooksMt, TheFileSwitchReportsTheNewFileToHooksThatAskThePlayer) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 40}}, {"b.avi", FakeFile{.id = 2, .frames = 40}}});
    int opened = 0;
    bool openWhenOpened = true;
    player.onEvent = [&](int event) {
        // It asks for the decoder lock.
        const bool open = player.IsOpen();
        if (event != PLAY_EVENT_OPENED) return;
        ++opened;
        openWhenOpened &= open;
    };
    DeadlockGuard guard("a hook of the file switch asks the player");
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_END, 30000));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(openWhenOpened);
    EXPECT_EQ(Values(PLAY_EVENT_INDEX), std::vector<int64_t>{1});
    EXPECT_TRUE(Shown(2));
}

// Operations of the caller's thread, while the player rests.
TEST_F(PlayerHooksMt, AHookOfAnOperationMaySeek) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 300}}});
    struct Case {
        const char* name;
        int event;      // the hook that seeks, once
        int32_t hookTarget;
        std::function<void()> operation;
        std::vector<int64_t> seeks;  // the seek events in order
    };
    const Case cases[] = {
        {"the seek event of a paused seek", PLAY_EVENT_SEEK, 60, [&] { player.Seek(30); }, {30, 60}},
        {"the stop event of a stop while paused", PLAY_EVENT_STOPPED, 90,
         [&] {
             player.Seek(30);
             player.Stop();
         },
         {30, 90, 0}},
        {"the frame count of an open", PLAY_EVENT_FRAMES, 120, [&] { player.PlayIndex(0); }, {120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.Clear();
        bool seeked = false;
        player.onEvent = [&](int event) {
            if (event != c.event || seeked) return;
            seeked = true;
            player.Seek(c.hookTarget);
        };
        {
            DeadlockGuard guard(c.name);
            c.operation();
        }
        player.onEvent = nullptr;
        EXPECT_TRUE(seeked);
        EXPECT_EQ(Values(PLAY_EVENT_SEEK), c.seeks);
        EXPECT_FALSE(player.IsSeekPending());
    }
}

TEST_F(PlayerHooksMt, TheEndOfTheListMaySeekFromItsHook) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 40}}});
    std::atomic<bool> seeked{false};
    player.onEvent = [&](int event) {
        if (event != PLAY_EVENT_END || seeked) return;
        seeked = true;
        player.Seek(30);
    };
    DeadlockGuard guard("the end hook seeks");
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return seeked && !player.IsPlaying() && player.GetState() == PlayCtrl::kPaused; },
                               30000));
    ASSERT_EQ(player.Pause(), 1);
    const auto seeks = Values(PLAY_EVENT_SEEK);
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks.front(), 30);
}

TEST_F(PlayerHooksMt, APlayThreadThatFailsEndsThePlayAsTheEndOfTheListDoes) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 300}}});
    std::atomic<bool> failed{false};
    player.beforeShow = [&](const VideoFrameBuf& frame) {
        if (failed || frame.nFrameNum != 45) return;
        failed = true;
        throw std::runtime_error("out of pictures");
    };
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_END, 30000));
    ASSERT_TRUE(player.WaitFor([&] { return !player.IsPlaying(); }, 30000));
    EXPECT_TRUE(failed);
    EXPECT_NE(player.GetState(), PlayCtrl::kPlaying);

    // The player is whole: it plays again.
    player.Clear();
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor(
        [&] {
            for (const auto& s : player.ShownFrames())
                if (s.playThread && s.frame >= 60) return true;
            return false;
        },
        30000));
    EXPECT_EQ(player.Pause(), 0);
}

}  // namespace
}  // namespace player_hooks_mt_test
