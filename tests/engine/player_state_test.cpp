// The player's operations that do not start the play thread: opening, seeking and stopping
// while not playing, speed, range and play list.

#include <gtest/gtest.h>

#include "common/FakeDecoder.h"

namespace player_state_test {
namespace {

using testutil::FakeDecoder;
using testutil::FakeFile;
using testutil::RecordingPlayer;

// Fixture: four files in a fake library, two fake decoders over it, and a play list naming each
// file once, so indices 0 to 3 are valid and 4 is outside the list.
class PlayerState : public ::testing::Test {
protected:
    void SetUp() override {
        lib.Add("a.avi", FakeFile{.id = 1, .frames = 90});
        lib.Add("b.avi", FakeFile{.id = 2, .frames = 60});
        // raw.avi's format 7 makes PlayIndex refuse it with -2; broken.avi's openResult 5 comes
        // back as PlayIndex's own result.
        lib.Add("raw.avi", FakeFile{.id = 3, .format = 7});
        lib.Add("broken.avi", FakeFile{.id = 4, .openResult = 5});
        player.SetDecoders(&d0, &d1);
        player.SetPlayList({{"a.avi", 1}, {"b.avi", 2}, {"raw.avi", 3}, {"broken.avi", 4}});
    }
    testutil::FakeLibrary lib;
    FakeDecoder d0{lib}, d1{lib};
    RecordingPlayer player;
};

// PlayIndex(1) opens b.avi on d0, the first decoder given: OPENED carries d0's address and FRAMES
// carries b.avi's 60 frames, then frame 0 of file id 2 is shown once.
TEST_F(PlayerState, PlayIndexOpensShowsTheFirstFrameAndStandsStopped) {
    ASSERT_EQ(player.PlayIndex(1), 0);
    EXPECT_EQ(player.GetState(), PlayCtrl::kStopped);
    EXPECT_EQ(player.GetCurrentIndex(), 1u);
    EXPECT_TRUE(player.IsOpen());
    const auto ev = player.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].event, PLAY_EVENT_OPENED);
    EXPECT_EQ(ev[0].value, reinterpret_cast<intptr_t>(static_cast<MediaDecoderInstance*>(&d0)));
    EXPECT_EQ(ev[1].event, PLAY_EVENT_FRAMES);
    EXPECT_EQ(ev[1].value, 60);
    const auto shown = player.ShownFrames();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, 2);
    EXPECT_EQ(shown[0].frame, 0u);
}

TEST_F(PlayerState, PlayIndexRefusesWhatItCannotPlay) {
    struct Case {
        uint32_t index;
        int result;
        int32_t state;
    };
    // Outside the list changes nothing; a file that is not MJPEG or does not open leaves no file.
    const Case cases[] = {{4, -1, PlayCtrl::kStopped}, {UINT32_MAX, -1, PlayCtrl::kStopped},
                          {2, -2, PlayCtrl::kNoFile}, {3, 5, PlayCtrl::kNoFile}};
    // Each case first reopens index 0. An index outside the list leaves that file open and index 0
    // current, while a refused file leaves nothing open, so Play, Pause, Stop and Seek all return
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(player.PlayIndex(0), 0);
        EXPECT_EQ(player.PlayIndex(c.index), c.result);
        EXPECT_EQ(player.GetState(), c.state);
        if (c.result != -1) {
            EXPECT_FALSE(player.IsOpen());
            EXPECT_EQ(player.Play(), 1);
            EXPECT_EQ(player.Pause(), 1);
            EXPECT_EQ(player.Stop(), 1);
            EXPECT_EQ(player.Seek(10), 1);
        } else {
            EXPECT_EQ(player.GetCurrentIndex(), 0u);
        }
    }
    // With decoders but no play list, index 0 is outside the list and gives -1.
    RecordingPlayer empty;
    empty.SetDecoders(&d0, &d1);
    EXPECT_EQ(empty.PlayIndex(0), -1);
}

TEST_F(PlayerState, SeekWhileNotPlayingShowsTheFrameReachedAndRestsPaused) {
    ASSERT_EQ(player.PlayIndex(0), 0);
    player.Clear();
    // Seek lands on the first frame of the second that holds the target: 45 lies in the second
    // that starts at frame 30, so it returns 30 and shows frame 30.
    EXPECT_EQ(player.Seek(45), 30) << "the first frame of the second that holds it";
    EXPECT_EQ(player.GetState(), PlayCtrl::kPaused);
    ASSERT_EQ(player.EventNumbers(), std::vector<int>{PLAY_EVENT_SEEK});
    EXPECT_EQ(player.Events()[0].value, 30);
    ASSERT_EQ(player.ShownFrames().size(), 1u);
    EXPECT_EQ(player.ShownFrames()[0].frame, 30u);
    EXPECT_FALSE(player.IsSeekPending());
    // A negative target returns 0.
    EXPECT_EQ(player.Seek(-5), 0);
}

TEST_F(PlayerState, StopWhilePausedRewindsEveryTime) {
    ASSERT_EQ(player.PlayIndex(0), 0);
    // Right after PlayIndex the player stands stopped, so Stop has nothing to do. After the Seek
    // it is paused, and each Stop raises STOPPED then SEEK, shows frames 0 and 1 and rests paused
    // again.
    EXPECT_EQ(player.Stop(), 0) << "stopped already: nothing to do";
    EXPECT_EQ(player.GetState(), PlayCtrl::kStopped);
    player.Seek(50);
    for (int i = 0; i < 2; ++i) {
        player.Clear();
        EXPECT_EQ(player.Stop(), 0);
        EXPECT_EQ(player.EventNumbers(), (std::vector<int>{PLAY_EVENT_STOPPED, PLAY_EVENT_SEEK}));
        const auto shown = player.ShownFrames();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].frame, 0u);
        EXPECT_EQ(shown[1].frame, 1u);
        EXPECT_EQ(player.GetState(), PlayCtrl::kPaused);
    }
}

TEST_F(PlayerState, SpeedRangeAndListRules) {
    // 4 is the speed the player treats as unchanged, and 6 as changed.
    player.SetSpeed(9);
    player.SetSpeed(4);
    EXPECT_FALSE(player.IsSpeedChanged());
    EXPECT_EQ(player.GetSpeed(), 4);
    player.SetSpeed(6);
    EXPECT_TRUE(player.IsSpeedChanged());
    EXPECT_EQ(player.GetSpeed(), 6);

    // SetRange returns 1 when a range is set and 0 when none is, as for a last index past the list
    // or a negative first index.
    EXPECT_EQ(player.SetRange(2, 1), 1) << "first after last is accepted";
    EXPECT_TRUE(player.IsRangeSet());
    EXPECT_EQ(player.SetRange(0, 4), 0);
    EXPECT_FALSE(player.IsRangeSet());
    EXPECT_EQ(player.SetRange(-1, 0), 0);

    // A set range holds only while the current index lies inside it.
    ASSERT_EQ(player.SetRange(1, 2), 1);
    ASSERT_EQ(player.PlayIndex(1), 0);
    EXPECT_TRUE(player.IsRangeSet()) << "inside the range";
    ASSERT_EQ(player.PlayIndex(0), 0);
    EXPECT_FALSE(player.IsRangeSet()) << "outside the range";

    // An empty list returns 0 and keeps the four entries and the current index.
    EXPECT_EQ(player.SetPlayList({}), 0);
    EXPECT_EQ(player.GetPlayListCount(), 4u);
    EXPECT_EQ(player.GetListMode(), PlayCtrl::kListPlayList);
    EXPECT_EQ(player.GetCurrentIndex(), 0u);
    // A new player has no list, no file and play mode 3, and without decoders OpenFile and
    // CloseFile return -1.
    RecordingPlayer fresh;
    EXPECT_EQ(fresh.GetListMode(), PlayCtrl::kListNone);
    EXPECT_EQ(fresh.GetState(), PlayCtrl::kNoFile);
    EXPECT_EQ(fresh.GetPlayMode(), 3);
    EXPECT_EQ(fresh.OpenFile("a.avi"), -1) << "no decoder";
    EXPECT_EQ(fresh.CloseFile(), -1);
}

TEST_F(PlayerState, CloseAndReleaseLeaveNothingOpen) {
    ASSERT_EQ(player.PlayIndex(0), 0);
    player.Clear();
    // Closing raises only CLOSED, and Play then returns 1 because no file is open.
    EXPECT_EQ(player.CloseFile(), 0);
    EXPECT_EQ(player.EventNumbers(), std::vector<int>{PLAY_EVENT_CLOSED});
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.GetState(), PlayCtrl::kStopped) << "closing does not change the state";
    EXPECT_EQ(player.Play(), 1);

    ASSERT_EQ(player.PlayIndex(0), 0);
    // ReleaseDecoders closes d0 and leaves no file; SetDecoders with the pair swapped returns to
    // stopped with d1 as the current decoder.
    EXPECT_EQ(player.ReleaseDecoders(), 0);
    EXPECT_EQ(player.GetState(), PlayCtrl::kNoFile);
    EXPECT_EQ(player.GetCurrentDecoder(), nullptr);
    EXPECT_FALSE(d0.IsOpen());
    EXPECT_EQ(player.SetDecoders(&d1, &d0), 0);
    EXPECT_EQ(player.GetState(), PlayCtrl::kStopped);
    EXPECT_EQ(player.GetCurrentDecoder(), &d1);
}

}  // namespace
}  // namespace player_state_test
