// The AVI writer: its files are read by outside readers (ffprobe, ffmpeg) and by the reader,
// with the layout the export job relies on, with continuation forms, and failures reported.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "platform/Trace.h"
#include "storage/AviDec.h"
#include "storage/AviEnc.h"
#include "storage/DiskFileIO.h"
#include "storage/LittleEndian.h"

namespace avienc_test {
namespace {

using avifix::Bytes;

constexpr uint32_t kRate = 16160;
constexpr MediaVideoFormat kMjpeg640{avi::kVideoFormatMjpeg, 640, 480, 0};
constexpr MediaCodecInfo kMjpegCodec{avi::kHandlerMjpg, avi::kHandlerMjpg, 3};
constexpr MediaAudioFormat kPcm16Mono{3, kRate};

// Real JPEG pictures, taken from a recording of the generator.
std::vector<Bytes> Pictures(size_t count) {
    const auto rec = avifix::CachedRecording("--seconds 2 --no-audio");
    std::vector<Bytes> out;
    for (const auto& l : avifix::OfKind(avifix::ReadManifest(rec.manifest), "video")) {
        if (out.size() == count) break;
        out.push_back(avifix::ReadBytes(rec.file, l.offset, l.size));
    }
    return out;
}

// One second of 16-bit mono sound.
Bytes Tone(int second) {
    Bytes out(kRate * 2);
    for (uint32_t i = 0; i < kRate; ++i) {
        auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (440 + 100 * second) * i / kRate));
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
    return out;
}

VideoFrameBuf Frame(const Bytes& b) {
    VideoFrameBuf f{};
    f.pData = const_cast<uint8_t*>(b.data());
    f.nDataSize = static_cast<uint32_t>(b.size());
    return f;
}

AudioFrameBuf Sound(const Bytes& b) {
    AudioFrameBuf a{};
    a.pData = const_cast<uint8_t*>(b.data());
    a.nDataSize = static_cast<uint32_t>(b.size());
    return a;
}

struct Writer {
    DiskFileIO file;
    AVIEnc enc{&file};
};

struct Reader {
    DiskFileIO file;
    AVIDec dec{&file};
};

std::string Probe(const std::filesystem::path& f, const std::string& what) {
    return avifix::Capture("ffprobe -v error " + what + " -of default=nw=1 " + avifix::Quote(f));
}

// The frames a reader gets back: each written frame padded with zeros to a multiple of 4.
Bytes Padded(const Bytes& b) {
    Bytes out = b;
    out.resize((b.size() + 3) / 4 * 4, 0);
    return out;
}

bool HaveFfmpeg() { return avifix::HaveTool("ffmpeg") && avifix::HaveTool("ffprobe"); }

// The reader gives back exactly the frames written, in order, then nothing.
void ExpectFramesBack(AVIDec& dec, const std::vector<Bytes>& written) {
    VideoFrameBuf* frame = nullptr;
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr) << "frame " << i;
        EXPECT_EQ(Bytes(frame->pData, frame->pData + frame->nDataSize), Padded(written[i])) << "frame " << i;
    }
    EXPECT_EQ(dec.ReadVideoFrame(&frame), nullptr);
    dec.ReleaseVideoBuf(frame);
}

// ---------------------------------------------------------------------------------------------

// Two seconds of MJPEG and PCM with one repeated frame: ffprobe sees both streams and the
// frame count, ffmpeg decodes it without a word, and the reader gets the same frames back.
TEST(AviEncOutsideReaders, ExportLikeFileIsReadEverywhere) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const auto pictures = Pictures(60);
    ASSERT_EQ(pictures.size(), 60u);
    const auto path = avifix::TempDir("avienc-readers") / "export.avi";
    std::vector<Bytes> written;
    {
        Writer w;
        ASSERT_EQ(w.enc.Open(path, &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 0);
        for (int s = 0; s < 2; ++s) {
            for (int f = 0; f < 30; ++f) {
                const Bytes& pic = pictures[s * 30 + f];
                VideoFrameBuf frame = Frame(pic);
                ASSERT_EQ(w.enc.WriteVideo(&frame), 0);
                written.push_back(pic);
                if (s == 1 && f == 10) {
                    ASSERT_EQ(w.enc.WriteDummyVideo(), 0);
                    written.push_back(pic);
                }
            }
            const Bytes tone = Tone(s);
            AudioFrameBuf audio = Sound(tone);
            ASSERT_EQ(w.enc.WriteAudio(&audio), 0);
        }
        EXPECT_EQ(w.enc.Finish(), 0);
        w.enc.Close();
        EXPECT_FALSE(w.enc.IsOpen());
    }

    const std::string video = Probe(path, "-select_streams v:0 -count_packets -show_entries "
                                          "stream=codec_name,width,height,nb_frames,nb_read_packets");
    EXPECT_NE(video.find("codec_name=mjpeg"), std::string::npos) << video;
    EXPECT_NE(video.find("width=640"), std::string::npos) << video;
    EXPECT_NE(video.find("height=480"), std::string::npos) << video;
    EXPECT_NE(video.find("nb_frames=61"), std::string::npos) << video;
    // ffmpeg's demuxer keeps one index entry per chunk position, so the repeated frame is one
    // packet to it; the header's count includes it.
    EXPECT_NE(video.find("nb_read_packets=60"), std::string::npos) << video;
    const std::string audio = Probe(path, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels");
    EXPECT_NE(audio.find("codec_name=pcm_s16le"), std::string::npos) << audio;
    EXPECT_NE(audio.find("sample_rate=16160"), std::string::npos) << audio;
    EXPECT_NE(audio.find("channels=1"), std::string::npos) << audio;
    int status = 0;
    const std::string complaints =
        avifix::Capture("ffmpeg -v error -nostdin -i " + avifix::Quote(path) + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(complaints, "");

    Reader r;
    ASSERT_EQ(r.dec.Open(path, 1), 0);
    EXPECT_EQ(r.dec.TotalFrames(), 61u);
    EXPECT_EQ(r.dec.FramesPerSecond(), 30u);
    EXPECT_EQ(r.dec.FrameDurationNs(), 33333000u);
    ASSERT_NE(r.dec.AudioFormat(), nullptr);
    EXPECT_EQ(r.dec.AudioFormat()->nFormat, 3u);
    ExpectFramesBack(r.dec, written);
    AudioFrameBuf* chunk = nullptr;
    for (int s = 0; s < 2; ++s) {
        ASSERT_NE(r.dec.ReadAudio(&chunk), nullptr);
        EXPECT_EQ(Bytes(chunk->pData, chunk->pData + chunk->nDataSize), Tone(s));
    }
    r.dec.FreeAudioBuf(chunk);
}

// ---------------------------------------------------------------------------------------------
// Layout

struct Layout {
    bool audio;
    uint32_t movieList;  // file offset of "LIST" size "movi"
    uint32_t odmlList;
    uint32_t streams;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << (l.audio ? "video and audio" : "video only"); }

class AviEncLayout : public testing::TestWithParam<Layout> {};

// The first chunk follows the movie list header with index offset 4; a 1001-byte frame is a
// 1004-byte chunk whose 3 added bytes are zeros (never what follows the frame in its buffer),
// and the next chunk lies 1012 bytes further; the main header counts the streams.
TEST_P(AviEncLayout, ChunksAndHeaderPieces) {
    const Layout& l = GetParam();
    avifix::MemFileIO mem;
    AVIEnc enc(&mem);
    ASSERT_EQ(enc.Open("mem.avi", &kMjpeg640, &kMjpegCodec, 30, l.audio ? &kPcm16Mono : nullptr), 0);
    // A frame buffer holding more than the frame: the bytes after it must not reach the file.
    Bytes buffer(1100, 0xFF);
    for (size_t i = 0; i < 1001; ++i) buffer[i] = static_cast<uint8_t>(i);
    VideoFrameBuf frame{};
    frame.pData = buffer.data();
    frame.nDataSize = 1001;
    ASSERT_EQ(enc.WriteVideo(&frame), 0);
    frame.nDataSize = 8;
    ASSERT_EQ(enc.WriteVideo(&frame), 0);
    ASSERT_EQ(enc.Finish(), 0);
    enc.Close();

    const Bytes& f = mem.data();
    const uint32_t first = l.movieList + 12;
    ASSERT_GT(f.size(), first + 1012 + 8 + 8 + 32);
    EXPECT_EQ(std::string(f.begin() + l.movieList, f.begin() + l.movieList + 4), "LIST");
    EXPECT_EQ(std::string(f.begin() + l.movieList + 8, f.begin() + l.movieList + 12), "movi");
    EXPECT_EQ(std::string(f.begin() + l.odmlList + 8, f.begin() + l.odmlList + 12), "odml");
    EXPECT_EQ(Le32(&f[56]), l.streams);
    EXPECT_EQ(Le32(&f[48]), 2u) << "total frames";
    EXPECT_EQ(std::string(f.begin() + first, f.begin() + first + 4), "00db");
    EXPECT_EQ(Le32(&f[first + 4]), 1004u);
    EXPECT_TRUE(std::equal(f.begin() + first + 8, f.begin() + first + 8 + 1001, buffer.begin()));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f[first + 8 + 1001 + k], 0) << "rounding byte " << k;
    const uint32_t second = first + 1012;
    EXPECT_EQ(std::string(f.begin() + second, f.begin() + second + 4), "00db");
    EXPECT_EQ(Le32(&f[second + 4]), 8u);
    const uint32_t idx1 = second + 16;
    EXPECT_EQ(std::string(f.begin() + idx1, f.begin() + idx1 + 4), "idx1");
    EXPECT_EQ(Le32(&f[idx1 + 4]), 32u);
    EXPECT_EQ(Le32(&f[idx1 + 8 + 4]), avi::kIndexFlagsVideo);
    EXPECT_EQ(Le32(&f[idx1 + 8 + 8]), 4u) << "first chunk's offset counts from the letters movi";
    EXPECT_EQ(Le32(&f[idx1 + 8 + 16 + 8]), 4u + 1012u);
    EXPECT_EQ(Le32(&f[idx1 + 8 + 16 + 12]), 8u);
    EXPECT_EQ(Le32(&f[44]) & avi::kAvifHasIndex, avi::kAvifHasIndex);
    EXPECT_EQ(Le32(&f[4]), idx1 + 8 + 32 - 8) << "RIFF size";
}

INSTANTIATE_TEST_SUITE_P(Streams, AviEncLayout,
                         testing::Values(Layout{true, 320, 296, 2},
                                         // Without audio the OpenDML list follows the video list.
                                         Layout{false, 228, 204, 1}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.audio ? "VideoAndAudio" : "VideoOnly");
                         });

TEST(AviEncDummy, BeforeAnyFrameChangesNothing) {
    avifix::MemFileIO mem;
    AVIEnc enc(&mem);
    ASSERT_EQ(enc.Open("mem.avi", &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 0);
    const Bytes tone = Tone(0);
    AudioFrameBuf audio = Sound(tone);
    ASSERT_EQ(enc.WriteAudio(&audio), 0);
    const Bytes before = mem.data();
    EXPECT_EQ(enc.WriteDummyVideo(), -1) << "an audio entry is no frame to repeat";
    EXPECT_EQ(enc.TotalVideoFrames(), 0u);
    EXPECT_EQ(mem.data(), before);
    ASSERT_EQ(enc.Finish(), 0);
    enc.Close();
    EXPECT_EQ(Le32(&mem.data()[48]), 0u);
}

// ---------------------------------------------------------------------------------------------
// Continuation forms

// Movie data beyond the form limit go on in "AVIX" forms: no idx1 then, the main header counts
// the frames of the first form, the OpenDML header all of them; outside readers and the reader
// get every frame.
TEST(AviEncContinuation, FramesBeyondTheFirstFormAreReadEverywhere) {
    const auto pictures = Pictures(60);
    ASSERT_EQ(pictures.size(), 60u);
    const auto path = avifix::TempDir("avienc-avix") / "long.avi";
    uint32_t continuations = 0;
    {
        Writer w;
        w.enc.SetMaxMovieData(150000);
        ASSERT_EQ(w.enc.Open(path, &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 0);
        for (int s = 0; s < 2; ++s) {
            for (int f = 0; f < 30; ++f) {
                VideoFrameBuf frame = Frame(pictures[s * 30 + f]);
                ASSERT_EQ(w.enc.WriteVideo(&frame), 0);
            }
            const Bytes tone = Tone(s);
            AudioFrameBuf audio = Sound(tone);
            ASSERT_EQ(w.enc.WriteAudio(&audio), 0);
        }
        continuations = w.enc.ContinuationCount();
        EXPECT_EQ(w.enc.WriteDummyVideo(), -1) << "a continuation has no index to repeat a frame by";
        ASSERT_EQ(w.enc.Finish(), 0);
        w.enc.Close();
    }
    ASSERT_GE(continuations, 2u);

    const Bytes f = avifix::ReadAll(path);
    const std::string text(f.begin(), f.end());
    EXPECT_EQ(text.find("idx1"), std::string::npos);
    // Walk the top-level forms: the first "AVI ", then the continuations.
    uint64_t pos = 0;
    uint32_t forms = 0, avix = 0;
    while (pos + 12 <= f.size()) {
        ASSERT_EQ(std::string(f.begin() + pos, f.begin() + pos + 4), "RIFF") << "at " << pos;
        const std::string form(f.begin() + pos + 8, f.begin() + pos + 12);
        EXPECT_EQ(form, forms == 0 ? "AVI " : "AVIX");
        if (form == "AVIX") {
            ++avix;
            EXPECT_EQ(std::string(f.begin() + pos + 12, f.begin() + pos + 16), "LIST");
            EXPECT_EQ(Le32(&f[pos + 16]) + 12, Le32(&f[pos + 4]));
        }
        pos += 8 + Le32(&f[pos + 4]);
        ++forms;
    }
    EXPECT_EQ(pos, f.size()) << "the forms cover the file";
    EXPECT_EQ(avix, continuations);
    const uint32_t firstForm = Le32(&f[48]);
    EXPECT_GT(firstForm, 0u);
    EXPECT_LT(firstForm, 60u);
    EXPECT_EQ(Le32(&f[316]), 60u) << "dmlh counts every frame";
    EXPECT_EQ(Le32(&f[140]), firstForm) << "video stream length";

    Reader r;
    ASSERT_EQ(r.dec.Open(path, 1), 0);
    EXPECT_EQ(r.dec.MovieListCount(), 1u + continuations);
    ExpectFramesBack(r.dec, pictures);

    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const std::string video = Probe(path, "-select_streams v:0 -count_packets -show_entries stream=nb_read_packets");
    EXPECT_NE(video.find("nb_read_packets=60"), std::string::npos) << video;
    int status = 0;
    EXPECT_EQ(avifix::Capture("ffmpeg -v error -nostdin -i " + avifix::Quote(path) + " -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(AviEncFailures, AreReportedNotHidden) {
    std::vector<std::string> lines;
    platform::SetTraceSink([&](std::string_view l) { lines.emplace_back(l); });
    const auto pictures = Pictures(1);
    ASSERT_EQ(pictures.size(), 1u);
    VideoFrameBuf frame = Frame(pictures[0]);

    {  // A full disk: the frame write fails with the system reason on standard error.
        avifix::MemFileIO mem;
        mem.writeLimit = 332 + 100;
        AVIEnc enc(&mem);
        ASSERT_EQ(enc.Open("full.avi", &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 0);
        EXPECT_EQ(enc.WriteVideo(&frame), -1);
        bool reported = false;
        for (const auto& l : lines) reported |= l.rfind("write full.avi: ", 0) == 0;
        EXPECT_TRUE(reported);
        enc.Close();
    }
    {  // The header itself cannot be written.
        avifix::MemFileIO mem;
        mem.writeLimit = 100;
        AVIEnc enc(&mem);
        EXPECT_EQ(enc.Open("tiny.avi", &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 1);
        EXPECT_FALSE(enc.IsOpen());
    }
    platform::SetTraceSink(nullptr);

    const auto dir = avifix::TempDir("avienc-fail");
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    const Case cases[] = {
        {"empty path", {}},
        {"folder that does not exist", dir / "no" / "such" / "x.avi"},
        {"path longer than 255 characters", dir / (std::string(300, 'a') + ".avi")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        EXPECT_EQ(w.enc.Open(c.path, &kMjpeg640, &kMjpegCodec, 30, &kPcm16Mono), 1);
        EXPECT_FALSE(w.enc.IsOpen());
        EXPECT_EQ(w.enc.WriteVideo(&frame), -1);
        EXPECT_EQ(w.enc.WriteDummyVideo(), -1);
    }
    // A stream the file does not have takes no chunks.
    avifix::MemFileIO mem;
    AVIEnc enc(&mem);
    ASSERT_EQ(enc.Open("v.avi", &kMjpeg640, &kMjpegCodec, 30, nullptr), 0);
    const Bytes tone = Tone(0);
    AudioFrameBuf audio = Sound(tone);
    EXPECT_EQ(enc.WriteAudio(&audio), -1);
}

}  // namespace
}  // namespace avienc_test
