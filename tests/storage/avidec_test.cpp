// The AVI reader on recordings made as the recorder makes them (PC file, slot bytes inside an
// image, with and without index), on files of an outside writer (ffmpeg), and its seek rules.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "platform/Trace.h"
#include "storage/AviDec.h"
#include "storage/DiskFileIO.h"
#include "storage/LittleEndian.h"

namespace avidec_test {
namespace {

using avifix::Bytes;
using avifix::CachedRecording;
using avifix::ManifestLine;
using avifix::OfKind;

constexpr int64_t kFrameNs30 = 33333 * 1000;  // microseconds per frame at 30 fps, in ns
constexpr int64_t kSecondNs = 1000000000;
constexpr uint64_t kSlotBase = 1 << 20;
constexpr uint64_t kSlotSize = 128ull << 20;

// A reader over an ordinary file, or over the slot that lies kSlotBase bytes into a file.
struct Reader {
    explicit Reader(bool slotWindow = false) : window(kSlotBase, kSlotSize), dec(slotWindow ? static_cast<FileIOInstance*>(&window) : &file) {}
    DiskFileIO file;
    avifix::WindowFileIO window;
    AVIDec dec;
};

Bytes FrameBytes(const VideoFrameBuf* f) { return Bytes(f->pData, f->pData + f->nDataSize); }
Bytes AudioBytes(const AudioFrameBuf* a) { return Bytes(a->pData, a->pData + a->nDataSize); }

// The bytes a manifest line names, in the file or (for slots) in the slot.
Bytes ChunkBytes(const std::filesystem::path& file, const ManifestLine& l, uint64_t base = 0) {
    return avifix::ReadBytes(file, base + l.offset, l.size);
}

struct TraceLines {
    TraceLines() {
        platform::SetTraceSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~TraceLines() { platform::SetTraceSink(nullptr); }
    bool Contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------------------------------------

struct RecorderForm {
    const char* name;
    const char* args;
    bool slot;
    bool indexed;
};
void PrintTo(const RecorderForm& f, std::ostream* os) { *os << f.name; }

class AviDecRecorderForms : public testing::TestWithParam<RecorderForm> {};

// Every frame and every audio chunk comes out in order with the bytes the recorder wrote and
// the time stamps of their place: through the index, by walking the sector-aligned chunks when
// there is no index, and in place in a slot of an image.
TEST_P(AviDecRecorderForms, HandsOutEveryChunkWithItsBytesAndTime) {
    const RecorderForm& form = GetParam();
    const auto rec = CachedRecording(form.args);
    ASSERT_FALSE(rec.file.empty());
    const auto manifest = avifix::ReadManifest(rec.manifest);
    const auto video = OfKind(manifest, "video");
    const auto audio = OfKind(manifest, "audio");
    const uint64_t base = form.slot ? kSlotBase : 0;

    Reader r(form.slot);
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    const MediaVideoFormat* vf = r.dec.VideoFormat();
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->nFormat, avi::kVideoFormatMjpeg);
    EXPECT_EQ(vf->nWidth, 640u);
    EXPECT_EQ(vf->nHeight, 480u);
    EXPECT_EQ(vf->nBytesPerLine, 0u);
    const MediaAudioFormat* af = r.dec.AudioFormat();
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(af->nFormat, 1u);  // IMA ADPCM, 4 bits, one channel
    EXPECT_EQ(af->nSampleRate, 16160u);
    ASSERT_NE(r.dec.AudioWaveFormat(), nullptr);
    EXPECT_EQ(r.dec.AudioWaveFormat()->nBlockAlign, 256);
    EXPECT_EQ(r.dec.FramesPerSecond(), 30u);
    EXPECT_EQ(r.dec.TotalFrames(), video.size());
    EXPECT_EQ(r.dec.FrameDurationNs(), uint64_t{kFrameNs30});
    EXPECT_EQ(r.dec.IndexEntryCount(), form.indexed ? video.size() + audio.size() : 0u);

    VideoFrameBuf* frame = nullptr;
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr) << "frame " << i;
        EXPECT_EQ(FrameBytes(frame), ChunkBytes(rec.file, video[i], base)) << "frame " << i;
        EXPECT_EQ(frame->nFrameNum, i);
        EXPECT_EQ(frame->nTimeNs, static_cast<int64_t>(i) * kFrameNs30);
        EXPECT_EQ(frame->nRefCount, 1u);
        EXPECT_EQ(frame->nWidth, 640u);
    }
    EXPECT_EQ(r.dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(r.dec.CurrentVideoFrame(), video.size());
    EXPECT_EQ(r.dec.PositionNs(), video.size() * uint64_t{kFrameNs30});
    r.dec.ReleaseVideoBuf(frame);

    AudioFrameBuf* chunk = nullptr;
    for (size_t k = 0; k < audio.size(); ++k) {
        ASSERT_NE(r.dec.ReadAudio(&chunk), nullptr) << "audio " << k;
        EXPECT_EQ(AudioBytes(chunk), ChunkBytes(rec.file, audio[k], base)) << "audio " << k;
        EXPECT_EQ(chunk->nTimeNs, static_cast<int64_t>(k) * kSecondNs);
        EXPECT_EQ(chunk->nSampleRate, 16160u);
    }
    EXPECT_EQ(r.dec.ReadAudio(&chunk), nullptr);
    EXPECT_EQ(r.dec.TotalAudioBytes(), audio.size() * 8192u);
    r.dec.FreeAudioBuf(chunk);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AviDecRecorderForms,
    testing::Values(RecorderForm{"PcFile", "--seconds 4", false, true},
                    RecorderForm{"PcFileWithoutIndex", "--seconds 4 --no-idx1", false, false},
                    RecorderForm{"SlotInImage", "--seconds 2 --slot --slot-base 1048576", true, true}),
    [](const testing::TestParamInfo<RecorderForm>& info) { return std::string(info.param.name); });

// ReadChunk gives the chunks of both kinds in file order, with their ids.
TEST(AviDecRead, ChunksComeInFileOrder) {
    for (const char* args : {"--seconds 2", "--seconds 2 --no-idx1"}) {
        SCOPED_TRACE(args);
        const auto rec = CachedRecording(args);
        ASSERT_FALSE(rec.file.empty());
        const auto manifest = avifix::ReadManifest(rec.manifest);
        Reader r;
        ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
        MediaChunk* chunk = nullptr;
        for (const auto& line : manifest) {
            if (line.kind != "video" && line.kind != "audio") continue;
            ASSERT_NE(r.dec.ReadChunk(&chunk), nullptr);
            EXPECT_EQ(chunk->nId, line.kind == "video" ? avi::kChunkVideoDc : avi::kChunkAudio);
            EXPECT_EQ(Bytes(chunk->pData, chunk->pData + chunk->nSize), ChunkBytes(rec.file, line));
        }
        EXPECT_EQ(r.dec.ReadChunk(&chunk), nullptr);
        EXPECT_EQ(r.dec.CurrentVideoFrame(), OfKind(manifest, "video").size());
        EXPECT_EQ(r.dec.AudioChunkCount(), OfKind(manifest, "audio").size());
        r.dec.FreeChunk(chunk);
    }
}

// Skipping passes over frames and counts them; the skipped frames keep their numbers.
TEST(AviDecRead, SkippedFramesKeepTheirNumbers) {
    const auto rec = CachedRecording("--seconds 2");
    ASSERT_FALSE(rec.file.empty());
    const auto video = OfKind(avifix::ReadManifest(rec.manifest), "video");
    Reader r;
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    VideoFrameBuf* frame = nullptr;
    ASSERT_NE(r.dec.ReadVideo(&frame, 5), nullptr);
    EXPECT_EQ(frame->nFrameNum, 5u);
    EXPECT_EQ(FrameBytes(frame), ChunkBytes(rec.file, video[5]));
    EXPECT_EQ(r.dec.SkipVideo(3), 3);
    ASSERT_NE(r.dec.ReadVideoAt(frame, 0), nullptr);
    EXPECT_EQ(frame->nFrameNum, 9u);
    EXPECT_EQ(r.dec.ReadVideo(&frame, 1000), nullptr);
    r.dec.ReleaseVideoBuf(frame);
}

// A caller that aims a record at memory of its own (the player's rings) gets no byte written
// past the room it gives; a frame that does not fit is passed over, the next one that fits
// is read.
TEST(AviDecRead, CallerBuffersAreNeverOverrun) {
    const auto rec = CachedRecording("--seconds 1");
    ASSERT_FALSE(rec.file.empty());
    const auto manifest = avifix::ReadManifest(rec.manifest);
    const auto video = OfKind(manifest, "video");
    const auto audio = OfKind(manifest, "audio");
    ASSERT_GE(video.size(), 3u);

    Reader r;
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    // Room for exactly frame 1 (frame 0 is larger, or the test picks the largest first).
    uint32_t room = video[1].size;
    size_t expect = 1;
    if (video[0].size <= room) {
        room = video[0].size;
        expect = 0;
    }
    Bytes ring(room + 64, 0xA5);
    VideoFrameBuf rec1{};
    rec1.pData = ring.data();
    rec1.nDataCapacity = room;
    ASSERT_EQ(r.dec.ReadVideoAt(&rec1, 0), &rec1);
    size_t got = rec1.nFrameNum;
    EXPECT_LE(rec1.nDataSize, room);
    EXPECT_GE(got, expect);
    EXPECT_EQ(Bytes(ring.begin(), ring.begin() + rec1.nDataSize), ChunkBytes(rec.file, video[got]));
    for (size_t k = room; k < ring.size(); ++k) ASSERT_EQ(ring[k], 0xA5) << "byte " << k;
    EXPECT_EQ(rec1.nRefCount, 0u) << "the decoder does not touch a caller's count";

    Bytes audioRing(8192 + 16, 0x5A);
    AudioFrameBuf a{};
    a.pData = audioRing.data();
    a.nDataCapacity = 8192;
    ASSERT_EQ(r.dec.ReadAudioAt(&a), &a);
    EXPECT_EQ(Bytes(audioRing.begin(), audioRing.begin() + 8192), ChunkBytes(rec.file, audio[0]));
    EXPECT_EQ(audioRing[8192], 0x5A);
    // Too little room for a chunk: passed over, nothing written.
    Reader r2;
    ASSERT_EQ(r2.dec.Open(rec.file, 1), 0);
    a.nDataCapacity = 100;
    std::fill(audioRing.begin(), audioRing.end(), 0x5A);
    EXPECT_EQ(r2.dec.ReadAudioAt(&a), nullptr);
    EXPECT_EQ(audioRing[0], 0x5A);
}

// A holder that keeps a frame raises its count; the release function runs once, on the last
// release.
TEST(FrameBuf, ReleaseRunsOnTheLastRelease) {
    static int released = 0;
    VideoFrameBuf* buf = AVIDec::NewVideoFrameBuf(16);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->nRefCount, 1u);
    EXPECT_EQ(buf->nDataCapacity, 16u);
    EXPECT_EQ(buf->nPlayIndex, 0u);
    EXPECT_EQ(buf->pDecoder, nullptr);
    auto own = buf->pfnRelease;
    static void (*ownRelease)(VideoFrameBuf*) = own;
    buf->pfnRelease = [](VideoFrameBuf* b) {
        ++released;
        ownRelease(b);
    };
    AddRefFrameBuf(buf);
    ReleaseFrameBuf(buf);
    EXPECT_EQ(released, 0);
    ReleaseFrameBuf(buf);
    EXPECT_EQ(released, 1);
    ReleaseFrameBuf(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Open

TEST(AviDecOpen, RefusesWhatIsNotAnAviForm) {
    const auto dir = avifix::TempDir("avidec-open");
    struct Case {
        const char* name;
        Bytes bytes;
        int parseAll;
        int expect;
    };
    auto riff = [](const char* form, uint32_t size) {
        Bytes b(12);
        std::memcpy(b.data(), "RIFF", 4);
        avifix::PatchU32(b, 4, size);
        std::memcpy(b.data() + 8, form, 4);
        return b;
    };
    const Case cases[] = {
        {"wave form", riff("WAVE", 4), 1, 1},
        {"wave form, header only", riff("WAVE", 4), 0, 1},
        {"not riff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, 0, 1},
        {"shorter than a form header", Bytes{'R', 'I', 'F', 'F'}, 0, 1},
        {"empty file", Bytes{}, 0, 1},
        {"avi form, header only", riff("AVI ", 4), 0, 0},
        {"avi form without movie list", riff("AVI ", 4), 1, 1},
        {"continuation form, header only", riff("AVIX", 4), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "f.avi";
        avifix::WriteAll(path, c.bytes);
        Reader r;
        EXPECT_EQ(r.dec.Open(path, c.parseAll), c.expect);
        EXPECT_EQ(r.dec.IsOpen(), c.expect == 0);
        EXPECT_EQ(r.file.IsOpen(), c.expect == 0) << "a refused file is closed";
    }
}

TEST(AviDecOpen, MissingFileFailsWithTheSystemReason) {
    TraceLines trace;
    Reader r;
    EXPECT_EQ(r.dec.Open("/nonexistent/dir/x.avi", 1), 1);
    EXPECT_TRUE(trace.Contains("open /nonexistent/dir/x.avi: No such file or directory"));
    // Closed state: every operation answers null, 0 or -1.
    VideoFrameBuf* frame = nullptr;
    AudioFrameBuf* audio = nullptr;
    MediaChunk* chunk = nullptr;
    EXPECT_EQ(r.dec.VideoFormat(), nullptr);
    EXPECT_EQ(r.dec.AudioFormat(), nullptr);
    EXPECT_EQ(r.dec.AudioWaveFormat(), nullptr);
    EXPECT_EQ(r.dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(r.dec.ReadAudio(&audio), nullptr);
    EXPECT_EQ(r.dec.ReadChunk(&chunk), nullptr);
    EXPECT_EQ(r.dec.SeekVideo(10), -1);
    EXPECT_EQ(r.dec.CurrentVideoFrame(), 0u);
    EXPECT_EQ(r.dec.TotalFrames(), 0u);
    EXPECT_EQ(frame, nullptr);
}

// Opening a second file on the same reader closes the first and starts from its beginning.
TEST(AviDecOpen, ReopeningStartsAfresh) {
    const auto a = CachedRecording("--seconds 1");
    const auto b = CachedRecording("--seconds 2 --no-audio");
    ASSERT_FALSE(a.file.empty());
    ASSERT_FALSE(b.file.empty());
    Reader r;
    ASSERT_EQ(r.dec.Open(a.file, 1), 0);
    VideoFrameBuf* frame = nullptr;
    ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr);
    ASSERT_EQ(r.dec.Open(b.file, 1), 0);
    EXPECT_EQ(r.dec.TotalFrames(), 60u);
    EXPECT_EQ(r.dec.AudioFormat(), nullptr);
    EXPECT_EQ(r.dec.CurrentVideoFrame(), 0u);
    ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(frame->nFrameNum, 0u);
    EXPECT_EQ(FrameBytes(frame), ChunkBytes(b.file, OfKind(avifix::ReadManifest(b.manifest), "video")[0]));
    r.dec.ReleaseVideoBuf(frame);
}

// A recording the recorder never finished (no frame count, no index) opens, serves its first
// frame by walking the chunks, then nothing; no audio, no seek.
TEST(AviDecRead, UnfinishedRecordingServesItsFirstFrameOnly) {
    const auto rec = CachedRecording("--seconds 2 --damaged");
    ASSERT_FALSE(rec.file.empty());
    const auto video = OfKind(avifix::ReadManifest(rec.manifest), "video");
    TraceLines trace;
    Reader r;
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    EXPECT_TRUE(trace.Contains("AVIDec::avi_open_read - totoal frame == 0 index count 0"));
    EXPECT_EQ(r.dec.TotalFrames(), 0u);
    VideoFrameBuf* frame = nullptr;
    ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(FrameBytes(frame), ChunkBytes(rec.file, video[0]));
    EXPECT_EQ(r.dec.ReadVideoFrame(&frame), nullptr);
    AudioFrameBuf* audio = nullptr;
    EXPECT_EQ(r.dec.ReadAudio(&audio), nullptr);
    EXPECT_EQ(r.dec.SeekVideo(10), -1);
    r.dec.ReleaseVideoBuf(frame);
}

// An index entry that points beyond the movie data gives a frame of size 0 and reads nothing;
// the frames after it are read as usual.
TEST(AviDecRead, IndexEntryOutsideTheMovieListGivesAnEmptyFrame) {
    const auto rec = CachedRecording("--seconds 1");
    ASSERT_FALSE(rec.file.empty());
    const auto video = OfKind(avifix::ReadManifest(rec.manifest), "video");
    Bytes data = avifix::ReadAll(rec.file);
    const uint32_t movieLength = Le32(&data[504]);
    const size_t idx1 = 508 + movieLength;
    ASSERT_EQ(std::string(data.begin() + idx1, data.begin() + idx1 + 4), "idx1");
    // Entry 1 (frame 1): its offset far past the list.
    avifix::PatchU32(data, idx1 + 8 + 16 + 8, 0x7FFFFF00);
    avifix::MemFileIO mem(data);
    AVIDec dec(&mem);
    ASSERT_EQ(dec.Open("mem.avi", 1), 0);
    VideoFrameBuf* frame = nullptr;
    ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr);
    const int readsBefore = mem.reads;
    ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(frame->nDataSize, 0u);
    EXPECT_EQ(frame->nFrameNum, 1u);
    EXPECT_EQ(mem.reads, readsBefore);
    ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(FrameBytes(frame), ChunkBytes(rec.file, video[2]));
    dec.ReleaseVideoBuf(frame);
}

// ---------------------------------------------------------------------------------------------
// Seeking

struct SeekCase {
    const char* name;
    const char* args;
    uint32_t target;
    int reached;
    uint32_t dummyFrames;
    uint32_t audioCount;   // audio chunks before the seek point
    int64_t firstFrameNs;  // stamp of the first frame read after the seek
    int nextAudio;         // the audio chunk read next (-1: none), stamped audioCount seconds
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class AviDecSeek : public testing::TestWithParam<SeekCase> {};

// After the seek the first frame read is the one reached, stamped so that it starts a whole
// second in step with the next audio chunk (whose stamp is the audio count in seconds).
TEST_P(AviDecSeek, LandsOnTheSecondThatHoldsTheTarget) {
    const SeekCase& c = GetParam();
    const auto rec = CachedRecording(c.args);
    ASSERT_FALSE(rec.file.empty());
    const auto manifest = avifix::ReadManifest(rec.manifest);
    const auto video = OfKind(manifest, "video");
    const auto audio = OfKind(manifest, "audio");
    Reader r;
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    // Read a little first: the seek must not depend on where reading stood.
    VideoFrameBuf* frame = nullptr;
    ASSERT_NE(r.dec.ReadVideo(&frame, 7), nullptr);

    EXPECT_EQ(r.dec.Seek(c.target), c.reached);
    EXPECT_EQ(r.dec.DummyFrames(), c.dummyFrames);
    EXPECT_EQ(r.dec.AudioChunkCount(), c.audioCount);
    EXPECT_EQ(r.dec.CurrentVideoFrame(), static_cast<uint32_t>(c.reached));
    ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr);
    EXPECT_EQ(frame->nFrameNum, static_cast<uint32_t>(c.reached));
    EXPECT_EQ(FrameBytes(frame), ChunkBytes(rec.file, video[c.reached]));
    EXPECT_EQ(frame->nTimeNs, c.firstFrameNs);
    r.dec.ReleaseVideoBuf(frame);

    AudioFrameBuf* chunk = nullptr;
    if (c.nextAudio >= 0) {
        ASSERT_NE(r.dec.ReadAudio(&chunk), nullptr);
        EXPECT_EQ(chunk->nTimeNs, static_cast<int64_t>(c.audioCount) * kSecondNs);
        EXPECT_EQ(AudioBytes(chunk), ChunkBytes(rec.file, audio[c.nextAudio]));
    } else {
        EXPECT_EQ(r.dec.ReadAudio(&chunk), nullptr);
    }
    r.dec.FreeAudioBuf(chunk);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AviDecSeek,
    testing::Values(
        SeekCase{"MidSecond", "--seconds 4", 45, 30, 0, 1, 30 * kFrameNs30, 1},
        SeekCase{"StartOfSecond", "--seconds 4", 60, 60, 0, 2, 60 * kFrameNs30, 2},
        SeekCase{"FirstFrame", "--seconds 4", 0, 0, 0, 0, 0, 0},
        // Beyond the last frame: the last second, with video and audio both stamped 4 s on.
        SeekCase{"PastTheEnd", "--seconds 4", 500, 90, 30, 4, 120 * kFrameNs30, 3},
        // Frames 30 to 58 make the second second; frame 59 starts the third and is stamped
        // (1 + 59) frames in, 2.0 s, in step with the third audio chunk.
        SeekCase{"AfterAShortSecond", "--seconds 4 --short 1", 70, 59, 1, 2, 60 * kFrameNs30, 2},
        SeekCase{"AfterTwoShortSeconds", "--seconds 4 --short 1 --short 2", 100, 88, 2, 3, 90 * kFrameNs30, 3},
        // Without audio there is no rhythm to keep: the seek lands on the target itself.
        SeekCase{"NoAudio", "--seconds 4 --no-audio", 10, 10, 0, 0, 10 * kFrameNs30, -1},
        SeekCase{"NoAudioNearTheEnd", "--seconds 4 --no-audio", 110, 110, 0, 0, 110 * kFrameNs30, -1}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(AviDecSeekEdges, WithoutAnIndexOrWithAnEmptyOne) {
    const auto noIndex = CachedRecording("--seconds 1 --no-idx1");
    ASSERT_FALSE(noIndex.file.empty());
    Reader r;
    ASSERT_EQ(r.dec.Open(noIndex.file, 1), 0);
    EXPECT_EQ(r.dec.SeekVideo(10), -1);

    const auto rec = CachedRecording("--seconds 1");
    ASSERT_FALSE(rec.file.empty());
    Bytes data = avifix::ReadAll(rec.file);
    const size_t idx1 = 508 + Le32(&data[504]);
    avifix::PatchU32(data, idx1 + 4, 0);
    avifix::MemFileIO mem(data);
    AVIDec dec(&mem);
    ASSERT_EQ(dec.Open("mem.avi", 1), 0);
    EXPECT_EQ(dec.IndexEntryCount(), 0u);
    EXPECT_EQ(dec.SeekVideo(10), 0);
}

// Reading straight through a file whose neighbouring seconds are each one frame short gives
// every second of sound once, in order, each with its own stamp.
TEST(AviDecAudio, NoSecondOfSoundIsSkippedAfterShortSeconds) {
    const auto rec = CachedRecording("--seconds 5 --short 1 --short 2");
    ASSERT_FALSE(rec.file.empty());
    const auto audio = OfKind(avifix::ReadManifest(rec.manifest), "audio");
    ASSERT_EQ(audio.size(), 5u);
    Reader r;
    ASSERT_EQ(r.dec.Open(rec.file, 1), 0);
    VideoFrameBuf* frame = nullptr;
    AudioFrameBuf* chunk = nullptr;
    // As the player does: about a second of frames, then the next audio chunk.
    for (size_t k = 0; k < audio.size(); ++k) {
        for (int f = 0; f < 30; ++f) r.dec.ReadVideoFrame(&frame);
        ASSERT_NE(r.dec.ReadAudio(&chunk), nullptr) << "second " << k;
        EXPECT_EQ(chunk->nTimeNs, static_cast<int64_t>(k) * kSecondNs);
        EXPECT_EQ(AudioBytes(chunk), ChunkBytes(rec.file, audio[k])) << "second " << k;
    }
    EXPECT_EQ(r.dec.ReadAudio(&chunk), nullptr);
    r.dec.ReleaseVideoBuf(frame);
    r.dec.FreeAudioBuf(chunk);
}

// ---------------------------------------------------------------------------------------------
// An outside writer

// ffmpeg's own MJPEG + IMA ADPCM AVI gives the same frames (count and bytes) and the same sound
// bytes through the reader as through ffmpeg's demuxer.
TEST(AviDecOutsideWriter, FfmpegFileReadsAsFfmpegReadsIt) {
    if (!avifix::HaveTool("ffmpeg") || !avifix::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const auto dir = avifix::TempDir("avidec-ffmpeg");
    const auto file = dir / "ff.avi";
    int status = 0;
    avifix::Capture("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=16160 -t 3 -c:v mjpeg -q:v 5 -c:a adpcm_ima_wav "
                    "-block_size 256 -ac 1 " + avifix::Quote(file),
                    &status);
    ASSERT_EQ(status, 0);

    auto packets = [&](const char* stream) {
        std::vector<uint32_t> sizes;
        std::string csv = avifix::Capture("ffprobe -v error -select_streams " + std::string(stream) +
                                          " -show_entries packet=size -of csv=p=0 " + avifix::Quote(file));
        std::istringstream in(csv);
        uint32_t n;
        while (in >> n) sizes.push_back(n);
        return sizes;
    };
    auto payload = [&](const char* map) {
        const auto out = dir / (std::string("payload") + map[2] + ".bin");
        avifix::Capture("ffmpeg -v error -nostdin -y -i " + avifix::Quote(file) + " -map " + map +
                        " -c copy -f data " + avifix::Quote(out));
        return avifix::ReadAll(out);
    };
    const auto videoSizes = packets("v:0");
    const Bytes videoBytes = payload("0:v");
    const Bytes audioBytes = payload("0:a");
    ASSERT_EQ(videoSizes.size(), 75u);

    Reader r;
    ASSERT_EQ(r.dec.Open(file, 1), 0);
    EXPECT_EQ(r.dec.TotalFrames(), 75u);
    EXPECT_EQ(r.dec.FramesPerSecond(), 25u);
    VideoFrameBuf* frame = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < videoSizes.size(); ++i) {
        ASSERT_NE(r.dec.ReadVideoFrame(&frame), nullptr) << "frame " << i;
        ASSERT_EQ(frame->nDataSize, videoSizes[i]) << "frame " << i;
        ASSERT_LE(at + frame->nDataSize, videoBytes.size());
        EXPECT_TRUE(std::equal(frame->pData, frame->pData + frame->nDataSize, videoBytes.begin() + at)) << "frame " << i;
        at += frame->nDataSize;
    }
    EXPECT_EQ(r.dec.ReadVideoFrame(&frame), nullptr);
    r.dec.ReleaseVideoBuf(frame);

    Bytes sound;
    AudioFrameBuf* chunk = nullptr;
    while (r.dec.ReadAudio(&chunk)) sound.insert(sound.end(), chunk->pData, chunk->pData + chunk->nDataSize);
    r.dec.FreeAudioBuf(chunk);
    EXPECT_EQ(sound, audioBytes);
}

// One changed length in a slot must not make the reader take the zeros behind the recording
// for index entries: the index ends with its RIFF form, and a malformed index is traced once,
// not once per entry.
TEST(AviDecHostileSlot, IndexLengthBeyondTheRecordingIsCut) {
    const auto rec = CachedRecording("--seconds 2 --slot --slot-base 1048576");
    ASSERT_FALSE(rec.file.empty());
    const auto manifest = avifix::ReadManifest(rec.manifest);
    const size_t chunks = OfKind(manifest, "video").size() + OfKind(manifest, "audio").size();
    const uint32_t movieLength = Le32(avifix::ReadBytes(rec.file, kSlotBase + 504, 4).data());
    const uint64_t indexLengthAt = kSlotBase + 508 + movieLength + 4;
    const uint32_t indexLength = Le32(avifix::ReadBytes(rec.file, indexLengthAt, 4).data());
    ASSERT_EQ(indexLength, chunks * 16);

    struct Case {
        const char* name;
        uint32_t indexLength;
        bool unknownIds;  // every entry's chunk id made unknown
        size_t entries;
    };
    const Case cases[] = {
        {"index claims a MiB more", indexLength + (1u << 20), false, chunks},
        {"index claims the whole slot", 0x07FFF000, false, chunks},
        {"entries of unknown ids", indexLength, true, chunks},
    };
    const auto dir = avifix::TempDir("avidec-hostile-slot");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "slot.avi";
        std::filesystem::remove(file);
        ASSERT_EQ(std::system(("cp --sparse=always " + avifix::Quote(rec.file) + " " + avifix::Quote(file)).c_str()), 0);
        {
            std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(indexLengthAt));
            f.write(reinterpret_cast<const char*>(&c.indexLength), 4);
            for (size_t k = 0; c.unknownIds && k < chunks; ++k) {
                f.seekp(static_cast<std::streamoff>(indexLengthAt + 4 + 16 * k));
                f.write("ix00", 4);
            }
            ASSERT_TRUE(f.good());
        }
        TraceLines trace;
        Reader r(true);
        ASSERT_EQ(r.dec.Open(file, 1), 0);
        EXPECT_EQ(r.dec.IndexEntryCount(), c.entries);
        // A seek past the last frame walks the whole index.
        r.dec.SeekVideo(100000);
        EXPECT_LE(trace.lines.size(), 4u);
        size_t indexLines = 0;
        for (const std::string& l : trace.lines) indexLines += l.find("index") != std::string::npos;
        EXPECT_LE(indexLines, 2u);
        r.dec.Close();
    }
}

}  // namespace
}  // namespace avidec_test
