// The frame queues and rings between the player's reader and its play loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/output/ChannelBuffers.h"
#include "engine/play/FrameQueues.h"

namespace player_queue_test {
namespace {

VideoFrameBuf Video(uint32_t frame, uint8_t* data = nullptr, uint32_t size = 0) {
    VideoFrameBuf v{};
    v.nFrameNum = frame;
    v.pData = data;
    v.nDataSize = size;
    return v;
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(q.Alloc()); }
    FrameQueues q;
};

TEST_F(QueueTest, TakeSkipsUpToTheDropsButNeverPastTheStartOfAFile) {
    for (uint32_t f : {7u, 0u, 1u, 2u}) ASSERT_EQ(q.PushVideoFrame(Video(f), nullptr, 4), 0);
    VideoFrameBuf out{};
    ASSERT_NE(q.PopVideoFrame(&out, 3), nullptr);
    EXPECT_EQ(out.nFrameNum, 0u) << "two taken, the file's first frame returned";
    EXPECT_EQ(q.VideoCount(), 2u);
    EXPECT_EQ(q.PendingDrops(), 3u) << "the drops asked for, not the ones made";

    ASSERT_NE(q.PopVideoFrame(&out, 5), nullptr);
    EXPECT_EQ(out.nFrameNum, 2u) << "the queue ran empty";
    EXPECT_EQ(q.VideoCount(), 0u);
    EXPECT_EQ(q.PopVideoFrame(&out, 0), nullptr);

    // The next push hands the pending drops over to the reader, once.
    uint32_t drops = 99;
    ASSERT_EQ(q.PushVideoFrame(Video(3), &drops, 4), 0);
    EXPECT_EQ(drops, 8u);
    ASSERT_EQ(q.PushVideoFrame(Video(4), &drops, 4), 0);
    EXPECT_EQ(drops, 0u);
}

TEST_F(QueueTest, BoundsGrowWithTheSpeed) {
    struct Case {
        int speed;
        uint32_t video, audio;
    };
    const Case cases[] = {{0, 300, 10}, {3, 300, 10}, {4, 300, 10}, {5, 600, 20}, {8, 1500, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        q.ResetQueues();
        for (uint32_t i = 0; i < c.video; ++i) ASSERT_EQ(q.PushVideoFrame(Video(i + 1), nullptr, c.speed), 0);
        uint32_t drops = 77;
        EXPECT_EQ(q.PushVideoFrame(Video(1), &drops, c.speed), 1);
        EXPECT_EQ(drops, 0u);
        for (uint32_t i = 0; i < c.audio; ++i) ASSERT_EQ(q.PushAudioFrame(AudioFrameBuf{}, c.speed), 0);
        EXPECT_EQ(q.PushAudioFrame(AudioFrameBuf{}, c.speed), 1);
    }
    // At speed 4 a full queue refuses; at speed 5 the same entry fits.
    q.ResetQueues();
    for (uint32_t i = 0; i < 300; ++i) q.PushVideoFrame(Video(i + 1), nullptr, 4);
    EXPECT_EQ(q.PushVideoFrame(Video(1), nullptr, 4), 1);
    EXPECT_EQ(q.PushVideoFrame(Video(1), nullptr, 5), 0);
}

TEST_F(QueueTest, EntriesComeOutInOrderAcrossTheArrayEnd) {
    VideoFrameBuf v{};
    AudioFrameBuf a{};
    uint32_t next = 1;
    for (int round = 0; round < 4; ++round) {
        for (uint32_t i = 0; i < 290; ++i) ASSERT_EQ(q.PushVideoFrame(Video(next + i), nullptr, 4), 0);
        for (uint32_t i = 0; i < 290; ++i) {
            ASSERT_NE(q.PopVideoFrame(&v, 0), nullptr);
            ASSERT_EQ(v.nFrameNum, next + i);
        }
        next += 290;
        for (int i = 0; i < 9; ++i) {
            AudioFrameBuf in{};
            in.nTimeNs = round * 100 + i;
            ASSERT_EQ(q.PushAudioFrame(in, 4), 0);
        }
        for (int i = 0; i < 9; ++i) {
            ASSERT_NE(q.PopAudioFrame(&a), nullptr);
            ASSERT_EQ(a.nTimeNs, round * 100 + i);
        }
    }
    EXPECT_EQ(q.PopAudioFrame(&a), nullptr);
}

TEST(FrameRing, WriterNeverReachesDataThePlayLoopStillHolds) {
    FrameRing ring;
    ASSERT_TRUE(ring.Alloc(1000, 100));
    uint8_t* start = ring.Start();
    EXPECT_EQ(ring.Room(), 100u) << "at most the margin";

    // Frames of 100 bytes up to 800; the next one ends within the margin of the end.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(ring.Advance(100));
    EXPECT_TRUE(ring.Advance(100));  // 900 + 100 >= 1000: back to the start
    EXPECT_FALSE(ring.CanWrap()) << "the first frames are not released yet";

    // The play loop took the first frame but has not used it: still no wrap.
    ring.Release(start, 50);
    EXPECT_FALSE(ring.CanWrap());
    ring.Release(start + 100, 100);
    ASSERT_TRUE(ring.CanWrap());
    ring.Wrap();
    EXPECT_EQ(ring.WritePos(), start);
    // Up to the frames not yet released, less one byte so full is never mistaken for empty;
    // with less than a margin between them the writer waits.
    EXPECT_EQ(ring.Room(), 100u);
    EXPECT_FALSE(ring.Advance(100));
    EXPECT_EQ(ring.Room(), 0u) << "200 released, writer at 100: no margin left";
    ring.Release(start + 200, 100);
    EXPECT_EQ(ring.Room(), 100u);
    ring.Reset();
    EXPECT_EQ(ring.WritePos(), start);
    EXPECT_EQ(ring.ReadPos(), start);
    EXPECT_EQ(ring.Room(), 100u);
}

// Over a long playback the writer keeps to the start of the ring, near the frames in flight,
// instead of touching every page of it lap after lap.
TEST(FrameRing, WriterGoesBackToTheStartOnceThePlayLoopHasReleasedIt) {
    FrameRing ring;
    constexpr uint32_t kFrame = 100, kMargin = 400, kInFlight = 6;
    ASSERT_TRUE(ring.Alloc(100000, kMargin));
    uint8_t* start = ring.Start();
    std::vector<uint8_t*> held;
    size_t furthest = 0;
    for (int frame = 0; frame < 5000; ++frame) {
        ASSERT_GE(ring.Room(), kFrame) << frame;
        uint8_t* at = ring.WritePos();
        furthest = std::max(furthest, static_cast<size_t>(at - start) + kFrame);
        held.push_back(at);
        if (ring.Advance(kFrame)) {
            ASSERT_TRUE(ring.CanWrap());
            ring.Wrap();
        }
        // The play loop uses the frames in order, a few behind the reader.
        if (held.size() > kInFlight) {
            // Never a frame the play loop still holds.
            for (size_t i = 1; i < held.size(); ++i) ASSERT_NE(held[i], held[0]) << frame;
            ring.Release(held.front(), kFrame);
            held.erase(held.begin());
        }
    }
    EXPECT_LE(furthest, kMargin + (kInFlight + 2) * kFrame) << "of " << ring.Size();
}

TEST_F(QueueTest, SkippedEntriesFreeTheirRingRoomTheReturnedOneOnlyWhenReleased) {
    FrameRing& ring = q.VideoRing();
    uint8_t* s = ring.Start();
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(q.PushVideoFrame(Video(i + 1, s + i * 1000, 1000), nullptr, 4), 0);
        ring.Advance(1000);
    }
    VideoFrameBuf out{};
    ASSERT_NE(q.PopVideoFrame(&out, 1), nullptr);
    EXPECT_EQ(out.nFrameNum, 2u);
    EXPECT_EQ(ring.ReadPos(), s + 1000) << "the skipped frame is done with; the one taken is not";
    ring.Release(out.pData, out.nDataSize);
    EXPECT_EQ(ring.ReadPos(), s + 2000);
    q.ResetQueues();
    EXPECT_EQ(q.VideoCount(), 0u);
    EXPECT_EQ(q.PendingDrops(), 0u);
    EXPECT_EQ(ring.WritePos(), s);
    EXPECT_EQ(ring.ReadPos(), s);
}

TEST(ChannelBuffers, DataAreaIsMadeOnceAndHandedOutCleared) {
    CVBuffer2 video;
    ChannelBufferInfo info{reinterpret_cast<uint8_t*>(1), {7, 7, 7}};
    EXPECT_FALSE(video.OpenAndClear(&info)) << "no data area before Init";
    ASSERT_TRUE(video.Init(0x300000, 0x40000, 1));
    uint8_t* area = video.DataArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(video.DataSize(), 0x300000u);
    ASSERT_TRUE(video.Init(0x1000, 0x40000, 1));
    EXPECT_EQ(video.DataArea(), area) << "a second Init keeps the area";
    ASSERT_TRUE(video.OpenAndClear(&info));
    EXPECT_EQ(info.pData, area);
    EXPECT_EQ(info.nReserved[0] | info.nReserved[1] | info.nReserved[2], 0u);
    EXPECT_EQ(video.Count(), 0);

    CABuffer2 audio;
    EXPECT_TRUE(audio.Init(441000, 0x40000, 1));
    EXPECT_EQ(audio.Count(), 0);
}

}  // namespace
}  // namespace player_queue_test
