// The sound player over the scripted output: where each block goes, how much sound it reports
// queued, when it restarts the output, and what is heard.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/TraceCapture.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/testing/SoundScripted.h"

namespace dsound_test {
namespace {

using platform::ScriptedSoundDevice;

constexpr uint32_t kB = 16160;  // one block: a second of 16-bit mono at 8080 Hz

struct Chunk {
    std::vector<uint8_t> bytes;
    DisplayFrame frame{};
};

// A PCM chunk of exactly one block (copied as it stands), filled with a marker value.
Chunk PcmBlock(uint8_t marker, uint32_t size = kB, int32_t type = kDisplayFrameAudio) {
    Chunk c;
    c.bytes.assign(size, marker);
    c.frame.pData = c.bytes.data();
    c.frame.nSize = size;
    c.frame.nType = type;
    return c;
}

class DSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = std::make_unique<ScriptedSoundDevice>();
        dev = d.get();
        player = std::make_unique<DSoundPlayer>(std::move(d));
        ASSERT_TRUE(player->Create());
    }
    // Feeds one chunk; returns the latency, or -1 when refused.
    int64_t Feed(const Chunk& c) {
        uint32_t latency = 12345;
        const int r = player->Process(&c.frame, &latency);
        return r == 0 ? int64_t{latency} : -1;
    }
    // Puts the play cursor at a number of blocks (fractions allowed).
    void Cursor(double blocks) { ASSERT_TRUE(dev->SetCurrentPosition(static_cast<uint32_t>(blocks * kB) & ~1u)); }

    ScriptedSoundDevice* dev = nullptr;
    std::unique_ptr<DSoundPlayer> player;
};

TEST_F(DSoundTest, FirstBlockStartsTheOutputAtTheStartWithTheStoredVolume) {
    ASSERT_TRUE(player->SetVolume(-1500));
    const Chunk a = PcmBlock(1);
    EXPECT_EQ(Feed(a), 0);
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(player->WriteOffset(), kB);
    EXPECT_EQ(dev->PlayCount(), 1u);
    EXPECT_EQ(dev->Volume(), -1500);

    // Stop silences the output but keeps the volume for the next start.
    dev->AdvanceBytes(kB / 2);
    player->Stop();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(dev->Volume(), platform::kVolumeSilent);
    EXPECT_EQ(player->Volume(), -1500);
    EXPECT_EQ(Feed(a), 0);
    uint32_t cursor = 1;
    ASSERT_TRUE(dev->GetCurrentPosition(&cursor));
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(player->WriteOffset(), kB);
    EXPECT_EQ(dev->Volume(), -1500);
    EXPECT_EQ(dev->PlayCount(), 2u);
}

TEST_F(DSoundTest, LatencyIsTheSoundQueuedBeforeTheBlock) {
    const Chunk a = PcmBlock(2);
    // Ten blocks written, the cursor halfway through block 3.
    for (int i = 0; i < 10; ++i) ASSERT_GE(Feed(a), 0);
    Cursor(3.5);
    EXPECT_EQ(Feed(a), 6500);
    EXPECT_EQ(player->WriteOffset(), 11 * kB);
    EXPECT_EQ(dev->PlayCount(), 1u) << "no restart";
}

TEST_F(DSoundTest, WrappedWriterCountsTheRestOfTheBufferOrRestartsWhenOvertaken) {
    struct Case {
        double cursorBlocks;
        int64_t latency;
        bool restarted;
    };
    // The writer wrapped to block 2; the cursor still near the end of the buffer, or already
    // in its first half (it has passed the writer).
    const Case cases[] = {{59.5, 2500, false}, {58.0, 4000, false}, {20.0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursorBlocks);
        SetUp();
        const Chunk a = PcmBlock(3);
        for (int i = 0; i < 62; ++i) {
            Cursor(i == 0 ? 0 : std::min(i - 1, 59));  // one block behind the writer, not yet wrapped
            ASSERT_GE(Feed(a), 0) << i;
        }
        ASSERT_EQ(player->WriteOffset(), 2 * kB);
        ASSERT_EQ(dev->PlayCount(), 1u);
        Cursor(c.cursorBlocks);
        EXPECT_EQ(Feed(a), c.latency);
        EXPECT_EQ(dev->PlayCount(), c.restarted ? 2u : 1u);
        EXPECT_EQ(player->WriteOffset(), c.restarted ? kB : 3 * kB);
    }
}

TEST_F(DSoundTest, WriterMoreThanHalfABufferAheadRestarts) {
    testutil::TraceCapture trace;
    const Chunk a = PcmBlock(4);
    for (int i = 0; i < 31; ++i) ASSERT_GE(Feed(a), 0);
    EXPECT_EQ(dev->PlayCount(), 1u);
    EXPECT_EQ(Feed(a), 0);  // 31 blocks ahead of a cursor at 0
    EXPECT_EQ(dev->PlayCount(), 2u);
    EXPECT_EQ(player->WriteOffset(), kB);
    EXPECT_TRUE(trace.Contains("too much"));
}

TEST_F(DSoundTest, RefusesWithoutCursorOrDevice) {
    testutil::TraceCapture trace;
    const Chunk a = PcmBlock(5);
    ASSERT_EQ(Feed(a), 0);
    dev->FailGetPosition(true);
    EXPECT_EQ(Feed(a), -1);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->WriteOffset(), 0u);
    EXPECT_TRUE(trace.Contains("GetCurrentPosition failed"));

    auto none = std::make_unique<ScriptedSoundDevice>();
    none->FailOpen(true);
    DSoundPlayer silent(std::move(none));
    EXPECT_FALSE(silent.Create());
    EXPECT_TRUE(trace.Contains("DirectSoundCreate8 cannot create DirectSound Object!"));
    EXPECT_EQ(silent.Process(&a.frame, nullptr), -1);
    EXPECT_TRUE(trace.Contains("no device or something"));
    EXPECT_FALSE(silent.SetVolume(-100));
}

// A block the device does not take is refused, the sound block and the silence of a skipped
// one alike, and the write position stays.
TEST_F(DSoundTest, BlockTheDeviceDoesNotTakeIsRefused) {
    const Chunk a = PcmBlock(5);
    ASSERT_EQ(Feed(a), 0);
    const uint32_t offset = player->WriteOffset();
    dev->FailWrite(true);
    for (const Chunk& c : {PcmBlock(6), PcmBlock(7, kB, kDisplayFrameAudio + 1)}) {
        testutil::TraceCapture trace;
        EXPECT_EQ(Feed(c), -1);
        EXPECT_EQ(player->WriteOffset(), offset);
        EXPECT_FALSE(trace.Lines().empty());
    }
}

TEST_F(DSoundTest, BufferFailuresAreTracedByKind) {
    struct Case {
        platform::SoundStatus status;
        const char* text;
    };
    const Case cases[] = {
        {platform::SoundStatus::kBadFormat, "wave format is not supported"},
        {platform::SoundStatus::kAllocated, "already in use by another caller"},
        {platform::SoundStatus::kFailed, "create buffer failed with 0x"},
    };
    for (const Case& c : cases) {
        testutil::TraceCapture trace;
        auto d = std::make_unique<ScriptedSoundDevice>();
        d->FailCreate(c.status);
        DSoundPlayer p(std::move(d));
        EXPECT_FALSE(p.Create());
        EXPECT_TRUE(trace.Contains(c.text)) << c.text;
    }
}

TEST_F(DSoundTest, HeardSoundIsWhatWasFedWithSilenceForSkippedBlocksAndAfterARestart) {
    dev->Capture(true);
    const Chunk a = PcmBlock(0x11), b = PcmBlock(0x22), c = PcmBlock(0x33), d = PcmBlock(0x44);
    const Chunk empty = PcmBlock(0x55, 0);
    const Chunk video = PcmBlock(0x66, kB, kDisplayFrameVideo);
    ASSERT_EQ(Feed(a), 0);
    // Whatever block 1 held before is not heard when the next chunk is skipped.
    const std::vector<uint8_t> stale(kB, 0x99);
    dev->Write(kB, stale.data(), kB);
    ASSERT_GE(Feed(empty), 0);
    ASSERT_GE(Feed(video), 0);
    ASSERT_GE(Feed(b), 0);
    ASSERT_GE(Feed(c), 0);
    dev->AdvanceBytes(4 * kB + kB / 2);  // a, two silent blocks, b, half of c
    player->Stop();
    ASSERT_EQ(Feed(d), 0);
    dev->AdvanceBytes(3 * kB);

    std::vector<uint8_t> want;
    auto add = [&](uint8_t v, uint32_t n) { want.insert(want.end(), n, v); };
    add(0x11, kB);
    add(0, 2 * kB);
    add(0x22, kB);
    add(0x33, kB / 2);
    add(0x44, kB);  // the rest of c is never heard after the restart
    add(0, 2 * kB);
    const std::vector<uint8_t> heard = dev->Captured();
    ASSERT_EQ(heard.size(), want.size());
    EXPECT_TRUE(heard == want);
}

TEST_F(DSoundTest, ImaChunkOfOneSecondFillsOneBlockAndAShortOneIsSilence) {
    testutil::TraceCapture trace;
    dev->Capture(true);
    std::vector<uint8_t> ima(4096, 0x19);
    for (int blk = 0; blk < 16; ++blk) {
        ima[blk * 256] = 0x00;
        ima[blk * 256 + 1] = 0x10;  // first sample 4096
        ima[blk * 256 + 2] = 20;
        ima[blk * 256 + 3] = 0;
    }
    DisplayFrame full{};
    full.pData = ima.data();
    full.nSize = 4096;
    full.nType = kDisplayFrameAudio;
    DisplayFrame part = full;
    part.nSize = 4000;
    uint32_t latency = 0;
    ASSERT_EQ(player->Process(&full, &latency), 0);
    EXPECT_FALSE(trace.Contains("used!=DSB8_NOTIFY_SIZE"));
    ASSERT_EQ(player->Process(&part, &latency), 0);
    EXPECT_TRUE(trace.Contains("used!=DSB8_NOTIFY_SIZE"));
    dev->AdvanceBytes(2 * kB);
    const std::vector<uint8_t> heard = dev->Captured();
    ASSERT_EQ(heard.size(), 2 * kB);
    EXPECT_EQ(heard[0], 0x00);
    EXPECT_EQ(heard[1], 0x10);
    EXPECT_EQ(std::count(heard.begin() + kB, heard.end(), 0), static_cast<long>(kB)) << "15 blocks are not a second";
}

TEST_F(DSoundTest, FormatChangeMakesTheBufferAnewOnlyWhenTagChannelsOrRateDiffer) {
    const Chunk a = PcmBlock(7);
    ASSERT_EQ(Feed(a), 0);
    // Same tag, channels and rate, other bits: nothing happens, the output plays on.
    EXPECT_TRUE(player->SetFormat(17 | 1 << 16, 8080, 8));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(player->BlockSize(), kB);

    // The recorder's own format: 4-bit IMA at 16160 Hz becomes a buffer of 16-bit seconds.
    EXPECT_TRUE(player->SetFormat(17 | 1 << 16, 16160, 4));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->BlockSize(), 32320u);
    EXPECT_EQ(dev->BufferSize(), 60u * 32320u);
    EXPECT_EQ(dev->Format().sampleRate, 16160u);
    EXPECT_EQ(dev->Format().bitsPerSample, 16);
    EXPECT_EQ(player->WriteOffset(), 0u);
}

TEST_F(DSoundTest, SoundFormatsThatCannotBePlayedLeaveNoBufferAndRefuseTheirChunks) {
    // What a damaged header may say; none of it may divide by zero or size a buffer.
    const struct {
        const char* what;
        uint32_t tagAndChannels;
        uint32_t rate;
        uint32_t bits;
    } cases[] = {
        {"no channels", 1 | 0u << 16, 16160, 16},
        {"IMA with no channels", 17 | 0u << 16, 16160, 4},
        {"4-bit samples that are not IMA", 1 | 1u << 16, 16160, 4},
        {"no bits", 1 | 1u << 16, 16160, 0},
        {"no sample rate", 1 | 1u << 16, 0, 16},
        {"more channels than any output", 1 | 200u << 16, 16160, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(player->SetFormat(c.tagAndChannels, c.rate, c.bits));
        EXPECT_FALSE(dev->HasBuffer());
        const Chunk a = PcmBlock(3);
        EXPECT_EQ(Feed(a), -1) << "the picture plays alone";
        // A good format afterwards plays again.
        ASSERT_TRUE(player->SetFormat(17 | 1 << 16, 16160, 4));
        EXPECT_TRUE(dev->HasBuffer());
    }
}

}  // namespace
}  // namespace dsound_test
