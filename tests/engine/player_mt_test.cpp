// The player with its three threads over made-up recordings: play, pause, stop, seek and speed
// while playing, the play list run gaplessly from file to file, the end of the list and a
// looping range. The player runs on a simulated clock that the test takes part in, so every
// time it shows or waits is exact and the test's own waits are in the player's time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>

#include "common/FakePlayerTest.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"

namespace player_mt_test {
namespace {

using testutil::FakeFile;
using testutil::RecordingPlayer;

constexpr int64_t kNsPerMs = 1000000;

class PlayerMt : public testutil::FakePlayerTest<RecordingPlayer> {
protected:
    int64_t MsSince(int64_t ns) { return (clock.NowNs() - ns) / kNsPerMs; }

    // Frames shown by the play loop while playing (not those of the rewind at the end).
    std::vector<RecordingPlayer::Shown> Played() const {
        size_t end = SIZE_MAX;
        const auto ev = player.Events();
        for (size_t i = 0; i < ev.size(); ++i)
            if (ev[i].event == PLAY_EVENT_END) end = std::min(end, i);
        std::vector<RecordingPlayer::Shown> v;
        for (const auto& s : player.ShownFrames())
            if (s.playThread && s.eventsBefore <= end) v.push_back(s);
        return v;
    }
    size_t Count(int event) const {
        size_t n = 0;
        for (const auto& e : player.Events()) n += e.event == event;
        return n;
    }
    bool WaitShown(uint8_t id, uint32_t frame, int timeoutMs = 10000) {
        return player.WaitFor(
            [&] {
                for (const auto& s : player.ShownFrames())
                    if (s.playThread && s.id == id && s.frame >= frame) return true;
                return false;
            },
            timeoutMs);
    }
};

TEST_F(PlayerMt, PlaysFramesInOrderAtTheirTimesThenPausesAndResumes) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 150}}});
    const auto t0 = clock.NowNs();
    ASSERT_EQ(player.Play(), 0);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.Play(), 0) << "a second Play does nothing";
    ASSERT_TRUE(WaitShown(1, 45));
    const auto t1 = clock.NowNs();
    ASSERT_EQ(player.Pause(), 0);
    // Well under the 3.5 s the file still has to play: Pause does not wait for the reader.
    EXPECT_LT(MsSince(t1), 1000);
    EXPECT_EQ(player.GetState(), PlayCtrl::kPaused);
    EXPECT_TRUE(player.HasEvent(PLAY_EVENT_PAUSED)) << "delivered before Pause returns";
    EXPECT_EQ(player.Pause(), 1);

    const auto played = Played();
    ASSERT_GE(played.size(), 40u);
    for (size_t i = 1; i < played.size(); ++i) {
        ASSERT_GT(played[i].frame, played[i - 1].frame);
        // Shown when due, never before: 33 ms apart on the clock of the first frame.
        const int64_t due = played[0].atNs + (played[i].pts - played[0].pts);
        EXPECT_GE(played[i].atNs, due - kNsPerMs) << "frame " << played[i].frame << " shown early";
    }
    // Shown at normal speed: 45 frames took about 1.5 s after the reader's head start.
    EXPECT_GE(MsSince(t0), 1400);

    const uint32_t last = played.back().frame;
    player.Clear();
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return !Played().empty(); }));
    ASSERT_EQ(player.Pause(), 0);
    EXPECT_EQ(Played().front().frame, last / 30 * 30) << "resumes at the second it stopped in";
}

TEST_F(PlayerMt, EndOfTheListRewindsAndRestsPaused) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 40}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_END));
    ASSERT_TRUE(player.WaitFor([&] { return player.GetState() == PlayCtrl::kPaused; }));
    EXPECT_FALSE(player.IsPlaying());
    const auto played = Played();
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.back().frame, 39u) << "the last frame is shown";
    const auto all = player.ShownFrames();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.size(), played.size() + 2) << "then frames 0 and 1";
    EXPECT_EQ(all[all.size() - 2].frame, 0u);
    EXPECT_EQ(all.back().frame, 1u);
    // The list can be played again from there.
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return Count(PLAY_EVENT_END) == 2; }));
}

TEST_F(PlayerMt, StopWhilePlayingRewinds) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 300}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(WaitShown(1, 10));
    ASSERT_EQ(player.Stop(), 0);
    EXPECT_EQ(player.GetState(), PlayCtrl::kPaused);
    const auto ev = player.EventNumbers();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2], PLAY_EVENT_STOPPED);
    EXPECT_EQ(ev.back(), PLAY_EVENT_SEEK);
    const auto all = player.ShownFrames();
    EXPECT_EQ(all[all.size() - 2].frame, 0u);
    EXPECT_EQ(all.back().frame, 1u);

    // Closing while playing stops first.
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(WaitShown(1, 5));
    player.Clear();
    ASSERT_EQ(player.CloseFile(), 0);
    const auto closing = player.EventNumbers();
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.back(), PLAY_EVENT_CLOSED);
    EXPECT_NE(std::find(closing.begin(), closing.end(), PLAY_EVENT_STOPPED), closing.end());
}

TEST_F(PlayerMt, SeekWhilePlayingIsCarriedOutByTheLoopAndASecondOneWaits) {
    // The play loop is held inside a frame's hook, waiting on the clock that the test holds
    // still, so both seeks reach it before it can take the first.
    std::atomic<bool> hold{false}, held{false};
    const auto testThread = std::this_thread::get_id();
    player.videoSink = [&](const VideoFrameBuf&) {
        if (std::this_thread::get_id() == testThread) return;
        while (hold) {
            held = true;
            clock.SleepNs(kNsPerMs);
        }
    };
    Open({{"a.avi", FakeFile{.id = 1, .frames = 600}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(WaitShown(1, 3));
    hold = true;
    ASSERT_TRUE(player.WaitFor([&] { return held.load(); }));
    EXPECT_EQ(player.Seek(400), 400);
    EXPECT_EQ(player.Seek(100), 0) << "one seek at a time";
    hold = false;
    ASSERT_TRUE(player.WaitFor([&] { return !player.IsSeekPending(); }));
    ASSERT_TRUE(WaitShown(1, 395));
    bool seekEvent = false;
    for (const auto& e : player.Events()) seekEvent |= e.event == PLAY_EVENT_SEEK && e.value == 390;
    EXPECT_TRUE(seekEvent);
    // A seek asked for while the loop is on its way out is carried out, not left pending.
    EXPECT_EQ(player.Seek(200), 200);
    ASSERT_EQ(player.Pause(), 0);
    EXPECT_FALSE(player.IsSeekPending());
    EXPECT_EQ(player.Seek(90), 90);
    EXPECT_EQ(player.ShownFrames().back().frame, 90u);
}

TEST_F(PlayerMt, BackToNormalSpeedReseeksWithoutASeekEventAndFasterDropsTheSound) {
    auto dev = std::make_unique<platform::ScriptedSoundDevice>();
    platform::ScriptedSoundDevice* sound = dev.get();
    DSoundPlayer ds(std::move(dev));
    ASSERT_TRUE(ds.Create());
    ASSERT_TRUE(ds.SetFormat(17 | 1 << 16, 16160, 4));
    sound->RunOn(clock, 1.0);
    player.audioSink = [&](AudioFrameBuf* a, uint32_t* latency) {
        return testutil::FeedSound(ds, a, latency);
    };
    Open({{"a.avi", FakeFile{.id = 1, .frames = 1800}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return player.FedChunks().size() >= 2; }));

    player.SetSpeed(6);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_SPEED));
    const size_t fedAtChange = player.FedChunks().size();
    const uint32_t frameAtChange = player.ShownFrames().back().frame;
    ASSERT_TRUE(WaitShown(1, frameAtChange + 150)) << "three times as fast";
    EXPECT_EQ(player.FedChunks().size(), fedAtChange) << "no sound away from normal speed";
    EXPECT_EQ(Count(PLAY_EVENT_SEEK), 0u);

    player.Clear();
    player.SetSpeed(4);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_SPEED));
    ASSERT_TRUE(player.WaitFor([&] { return player.FedChunks().size() >= 2; }));
    EXPECT_EQ(Count(PLAY_EVENT_SEEK), 0u) << "the re-seek to normal speed raises no seek event";
    EXPECT_EQ(player.Events().front().value, 4);
    ASSERT_EQ(player.Pause(), 0);
    sound->Halt();
}

TEST_F(PlayerMt, PlayListRunsOnWithoutAGapAndSkipsAFileItCannotPlay) {
    Open({{"1.avi", FakeFile{.id = 1, .frames = 45}},
          {"2.avi", FakeFile{.id = 2, .frames = 45}},
          {"3.avi", FakeFile{.id = 3, .format = 7}},
          {"4.avi", FakeFile{.id = 4, .frames = 45}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_END, 20000));
    ASSERT_TRUE(player.WaitFor([&] { return player.GetState() == PlayCtrl::kPaused; }));

    const auto played = Played();
    std::vector<uint8_t> order;
    for (const auto& s : played)
        if (order.empty() || order.back() != s.id) order.push_back(s.id);
    EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 4}));
    // Each file's frames once and in order (a busy machine may drop late ones), and the last
    // frame of the list is shown before the player rests.
    std::map<uint8_t, std::vector<uint32_t>> frames;
    for (const auto& s : played) frames[s.id].push_back(s.frame);
    for (uint8_t id : {1, 2, 4}) {
        ASSERT_FALSE(frames[id].empty()) << "file " << int{id};
        EXPECT_TRUE(std::adjacent_find(frames[id].begin(), frames[id].end(),
                                       [](uint32_t a, uint32_t b) { return b <= a; }) == frames[id].end())
            << "file " << int{id};
    }
    EXPECT_EQ(frames[4].back(), 44u);
    // From 1 to 2 without a gap: the next frame follows one frame time later.
    bool switched = false;
    for (size_t i = 1; i < played.size(); ++i) {
        if (played[i].id == 2 && played[i - 1].id == 1) {
            switched = true;
            EXPECT_LE(played[i].atNs - played[i - 1].atNs, 34 * kNsPerMs) << "gap at the switch";
        }
    }
    EXPECT_TRUE(switched);

    // The unplayable file: its index with 0 frames, from the reader.
    const auto ev = player.Events();
    bool skipped = false;
    for (size_t i = 0; i + 1 < ev.size(); ++i)
        skipped |= ev[i].event == PLAY_EVENT_FRAMES && ev[i].value == 0 && ev[i + 1].event == PLAY_EVENT_INDEX &&
                   ev[i + 1].value == 2;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(Count(PLAY_EVENT_SWITCH), 2u);
    EXPECT_EQ(player.GetCurrentIndex(), 3u);
    EXPECT_EQ(player.ShownFrames().back().id, 4) << "rests on the last file";
}

TEST_F(PlayerMt, OneFileRangeLoops) {
    Open({{"1.avi", FakeFile{.id = 1, .frames = 30}}, {"2.avi", FakeFile{.id = 2, .frames = 30}}});
    ASSERT_EQ(player.SetRange(0, 0), 1);
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return Count(PLAY_EVENT_SWITCH) >= 3; }, 15000));
    EXPECT_FALSE(player.HasEvent(PLAY_EVENT_END));
    for (const auto& s : Played()) ASSERT_EQ(s.id, 1);
    ASSERT_EQ(player.Stop(), 0);
}

TEST_F(PlayerMt, PauseIsPromptWhileThePrefetchOpensSlowly) {
    Open({{"1.avi", FakeFile{.id = 1, .frames = 300}}, {"2.avi", FakeFile{.id = 2, .frames = 30, .openDelayMs = 3000}}});
    ASSERT_EQ(player.Play(), 0);
    // The prefetch waits half a second, then opens the slow file.
    clock.SleepNs(900 * kNsPerMs);
    ASSERT_EQ(player.GetPrefetchState(), PlayCtrl::kPrefetchOpening);
    auto t = clock.NowNs();
    ASSERT_EQ(player.Pause(), 0);
    // The slow open still has more than two seconds to go: a Pause that waited for it shows.
    EXPECT_LT(MsSince(t), 1500);
    const uint32_t last = Played().back().frame;
    player.Clear();
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitFor([&] { return !Played().empty(); }));
    EXPECT_EQ(Played().front().frame, last / 30 * 30);
    t = clock.NowNs();
    ASSERT_EQ(player.Pause(), 0);
    EXPECT_LT(MsSince(t), 1500);
}

TEST_F(PlayerMt, FileWithoutRateOrDurationStillPlays) {
    Open({{"a.avi", FakeFile{.id = 1, .frames = 20, .fps = 0, .audio = false}}});
    ASSERT_EQ(player.Play(), 0);
    ASSERT_TRUE(player.WaitForEvent(PLAY_EVENT_END));
    EXPECT_EQ(Played().back().frame, 19u);
}

}  // namespace
}  // namespace player_mt_test
