// Snapshot files: the EXIF GPS form and the plain form, read back by exiftool and decoded by
// ffmpeg, from frames laid out as the recorder writes them (start marker, 16-byte APP0, no
// Huffman tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/FixtureTool.h"
#include "common/Json.h"
#include "common/SmallFileSystem.h"
#include "common/TempDir.h"
#include "engine/output/Snapshot.h"
#include "storage/LittleEndian.h"

namespace snapshot_test {
namespace {

namespace fs = std::filesystem;
using enginetest::Bytes;
using enginetest::ReadAll;

// Checks the two snapshot file forms, EXIF GPS and plain, against frames laid out as the recorder
// writes them. SetUp has ffmpeg make one real JPEG, and MakeFrames cuts its Huffman table segment
// out to get the recorder frame. The tests then check the writers' bytes directly, read the GPS
// tags back with exiftool, and decode both forms with ffmpeg to compare pixels against the
// untouched JPEG. Other tests cover refused frames, a full small file system, name suffixes and
// degree truncation. These helpers write files and read JPEG fields.
void WriteFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// JPEG segment lengths are big-endian; the caller must keep at + 1 inside b.
uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A JPEG made by ffmpeg with the standard Huffman tables, and the same picture as a recorder
// frame: its Huffman table segment taken out.
struct Frames {
    Bytes complete;
    Bytes recorder;
    Bytes dht;  // the segment taken out
};

// Returns empty vectors if ffmpeg fails or no DHT segment comes before the scan, and SetUp's
// non-empty assert then stops the test.
Frames MakeFrames(const testutil::TempDir& dir, int width, int height) {
    Frames f;
    const fs::path jpg = dir / ("frame" + std::to_string(width) + ".jpg");
    const auto made = testutil::RunCommand(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30", "-frames:v", "1",
         "-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-huffman", "default", "-q:v", "3", "-f", "mjpeg",
         jpg.string()});
    if (made.exitCode != 0) return f;
    f.complete = ReadAll(jpg);
    // Walks segments from just past the 2-byte start marker, and each span is the marker pair plus
    // a length field that counts itself.
    size_t p = 2;
    while (p + 4 <= f.complete.size()) {
        const uint8_t marker = f.complete[p + 1];
        const size_t span = 2 + Be16(f.complete, p + 2);
        // Only the first table segment is cut out, and its bytes are kept so tests can check that
        // the writers put back the same segment.
        if (marker == 0xC4) {
            f.dht.assign(f.complete.begin() + p, f.complete.begin() + p + span);
            f.recorder = f.complete;
            f.recorder.erase(f.recorder.begin() + p, f.recorder.begin() + p + span);
            break;
        }
        // After the scan header comes entropy-coded data, which cannot be walked by length, so the
        // search ends there.
        if (marker == 0xDA) break;
        p += span;
    }
    return f;
}

// The picture a JPEG file decodes to, as RGB bytes.
Bytes Decode(const fs::path& jpg) {
    // ffmpeg writes raw RGB24 beside the JPEG, and a failed decode returns empty, which can never
    // equal a real picture.
    const fs::path raw = jpg.string() + ".rgb";
    const auto r = testutil::RunCommand({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", jpg.string(), "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", raw.string()});
    if (r.exitCode != 0) return {};
    return ReadAll(raw);
}

// The GPS fix state comes from the shared fixture helper, and each test sets its own position and
// speed on top of it.
DisplayFrame FrameRecord(const Bytes& jpeg, double latitude, double longitude, double speed) {
    DisplayFrame f = enginetest::FrameRecord(jpeg, 0, kGpsFix);
    f.nSpeedLabel = 0;
    f.dLatitude = latitude;
    f.dLongitude = longitude;
    f.dSpeed = speed;
    return f;
}

class SnapshotFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(m_dir.ok());
        m_frames = MakeFrames(m_dir, 1280, 480);
        ASSERT_FALSE(m_frames.recorder.empty());
        // Checked here so that every test starts from a frame the writers accept, as
        // FramesTheWritersCannotTakeAreRefused relies on.
        ASSERT_TRUE(snapshot::IsRecorderFrame(m_frames.recorder.data(), m_frames.recorder.size()));
    }
    testutil::TempDir m_dir;
    Frames m_frames;
};

TEST_F(SnapshotFiles, ExifFormIsLaidOutAsTheRecorderToolsExpect) {
    const Bytes out = snapshot::ExifGpsJpeg(FrameRecord(m_frames.recorder, -48.123, 121.5, 18.52));
    // The writer swaps the frame's own head for its EXIF head and copies the rest, so the size is
    // the head size plus the frame minus the frame head.
    ASSERT_EQ(out.size(), snapshot::kExifHeadSize + m_frames.recorder.size() - snapshot::kFrameHeadSize);
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 2, 0, 0, 0, 0, 0, 0,
                        0xFF, 0xE1, 0, 180, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x25, 0x88, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0, 7, 0};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + head.size()), head);
    // GPS directory: tag, type, count and value or offset of each entry.
    struct Entry {
        size_t at;
        uint16_t tag, type;
        uint32_t count, value;
    };
    // Types follow TIFF: 1 is byte, 2 ASCII, 5 rational. The version 0x00000202 read little-endian
    // is 2 2 0 0, and the rational offsets count from the II header at byte 30, so offset 116
    // lands at byte 146.
    const Entry entries[] = {
        {58, 0x0000, 1, 4, 0x00000202}, {70, 0x0001, 2, 2, 'S'}, {82, 0x0002, 5, 3, 116},
        {94, 0x0003, 2, 2, 'E'},        {106, 0x0004, 5, 3, 140}, {118, 0x000C, 2, 2, 'K'},
        {130, 0x000D, 5, 1, 164},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.at);
        EXPECT_EQ(out[e.at] | out[e.at + 1] << 8, e.tag);
        EXPECT_EQ(out[e.at + 2] | out[e.at + 3] << 8, e.type);
        EXPECT_EQ(Le32(out.data() + e.at + 4), e.count);
        EXPECT_EQ(Le32(out.data() + e.at + 8), e.value);
    }
    // Zero next-directory offset: the GPS directory is the last one.
    EXPECT_EQ(Le32(out.data() + 142), 0u);
    // From -48.123, 121.5 and 18.52: latitude 48/1 7/1 22/1 and longitude 121/1 30/1 0/1,
    // truncated as DegreesMinutesSecondsAreTruncated shows, then speed 185/10, cut to tenths.
    const uint32_t rationals[] = {48, 1, 7, 1, 22, 1, 121, 1, 30, 1, 0, 1, 185, 10};
    for (size_t i = 0; i < std::size(rationals); ++i) EXPECT_EQ(Le32(out.data() + 146 + 4 * i), rationals[i]) << i;
    // ffmpeg's own segment of the standard tables, byte for byte.
    EXPECT_EQ(Bytes(out.begin() + snapshot::kExifDht, out.begin() + snapshot::kExifHeadSize), m_frames.dht);
    EXPECT_EQ(Bytes(out.begin() + snapshot::kExifHeadSize, out.end()),
              Bytes(m_frames.recorder.begin() + snapshot::kFrameHeadSize, m_frames.recorder.end()));
}

TEST_F(SnapshotFiles, ExiftoolReadsBackThePosition) {
    if (!testutil::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    struct Case {
        double latitude, longitude, speed;
        const char* latRef;
        const char* lonRef;
        double latRead, lonRead, speedRead;
    };
    // Expected readings follow truncation: 25.0353 reads as 25 + 2/60 + 7/3600, 50.96 km/h as
    // 50.9, and a zero coordinate gets the S and W references.
    const Case cases[] = {
        {-48.123, 121.5, 18.52, "S", "E", 48 + 7 / 60.0 + 22 / 3600.0, 121.5, 18.5},
        {25.0353, -11.5, 0.0, "N", "W", 25 + 2 / 60.0 + 7 / 3600.0, 11.5, 0},
        {0.0, 0.0, 50.96, "S", "W", 0, 0, 50.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        const fs::path file = m_dir / "gps.jpg";
        ASSERT_TRUE(snapshot::WriteExifGpsJpeg(FrameRecord(m_frames.recorder, c.latitude, c.longitude, c.speed), file));
        // -n makes exiftool print numbers rather than degree strings, so they can be compared with
        // EXPECT_NEAR.
        const auto read = testutil::RunCommand({"exiftool", "-j", "-n", "-GPS:all", file.string()});
        ASSERT_EQ(read.exitCode, 0) << read.output;
        bool ok = false;
        const testutil::Json json = testutil::Json::Parse(read.output, &ok);
        ASSERT_TRUE(ok) << read.output;
        const testutil::Json& tags = json[0];
        EXPECT_EQ(tags["GPSLatitudeRef"].string(), c.latRef) << read.output;
        EXPECT_EQ(tags["GPSLongitudeRef"].string(), c.lonRef);
        EXPECT_NEAR(tags["GPSLatitude"].number(), c.latRead, 1e-6);
        EXPECT_NEAR(tags["GPSLongitude"].number(), c.lonRead, 1e-6);
        EXPECT_EQ(tags["GPSSpeedRef"].string(), "K");
        EXPECT_NEAR(tags["GPSSpeed"].number(), c.speedRead, 1e-9);
        EXPECT_EQ(tags["GPSVersionID"].string(), "2 2 0 0");
    }
}

// Pixel equality with the full JPEG proves the table segment put back is the one the recorder
// frame needs to decode.
TEST_F(SnapshotFiles, BothFormsDecodeToTheFramesPicture) {
    const fs::path original = m_dir / "original.jpg";
    WriteFile(original, m_frames.complete);
    const Bytes expected = Decode(original);
    ASSERT_EQ(expected.size(), 1280u * 480u * 3u);

    const fs::path exif = m_dir / "exif.jpg";
    const fs::path plain = m_dir / "plain.jpg";
    ASSERT_TRUE(snapshot::WriteExifGpsJpeg(FrameRecord(m_frames.recorder, 22.5, 114.1, 60), exif));
    ASSERT_TRUE(snapshot::SaveJPEG(m_frames.recorder.data(), static_cast<uint32_t>(m_frames.recorder.size()), plain));
    EXPECT_TRUE(Decode(exif) == expected);
    EXPECT_TRUE(Decode(plain) == expected);

    const Bytes p = ReadAll(plain);
    // The plain form is its own JFIF head plus the same table segment in front of the frame body.
    ASSERT_EQ(p.size(), snapshot::kPlainHeadSize + m_frames.recorder.size() - snapshot::kFrameHeadSize);
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 20), head);
    EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + snapshot::kPlainHeadSize), m_frames.dht);
}

// Each broken frame must be refused by both writers and the in-memory builder, and no file may be
// left on disk.
TEST_F(SnapshotFiles, FramesTheWritersCannotTakeAreRefused) {
    Bytes noApp0 = m_frames.complete;
    noApp0.erase(noApp0.begin() + 2, noApp0.begin() + 20);  // start marker, then the comment
    Bytes noStart = m_frames.recorder;
    // Turns the start marker into an end marker.
    noStart[1] = 0xD9;
    Bytes longApp0 = m_frames.recorder;
    // The APP0 length's low byte, so the head is no longer the 16-byte layout.
    longApp0[5] = 17;
    // Shorter than the start marker plus a 16-byte APP0.
    const Bytes shortFrame(m_frames.recorder.begin(), m_frames.recorder.begin() + 19);
    const Bytes* refused[] = {&noApp0, &noStart, &longApp0, &shortFrame};
    for (const Bytes* b : refused) {
        const fs::path file = m_dir / "refused.jpg";
        EXPECT_TRUE(snapshot::ExifGpsJpeg(FrameRecord(*b, 1, 1, 1)).empty());
        EXPECT_FALSE(snapshot::WriteExifGpsJpeg(FrameRecord(*b, 1, 1, 1), file));
        EXPECT_FALSE(snapshot::SaveJPEG(b->data(), static_cast<uint32_t>(b->size()), file));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(snapshot::SaveJPEG(nullptr, 100, m_dir / "null.jpg"));
    // A file that cannot be created.
    EXPECT_FALSE(snapshot::SaveJPEG(m_frames.recorder.data(), static_cast<uint32_t>(m_frames.recorder.size()),
                                    m_dir / "no-such-folder" / "x.jpg"));
}

// A full disk: neither form leaves a cut picture, an earlier picture of the name stays as it
// was, and errno says why for the trace.
TEST_F(SnapshotFiles, FullDiskLeavesTheEarlierPictureAndNoCutOne) {
    const fs::path small = m_dir / "small";
    testutil::SmallFileSystem mounted(small, 64 * 1024);
    if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
    // The earlier picture is written before the filler takes the rest of the room, so only the new
    // write lacks space.
    const Bytes earlier(3000, 0x5A);
    WriteFile(small / "shot.jpg", earlier);
    {
        // What room is left goes to a file of the user's.
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        // Writes until a write or flush fails, which means the 64 KiB file system is full.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    // Any extra entry would be a partial or temporary file left by the failed write.
    const auto onlyTheUsersFiles = [&] {
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        return left == std::vector<fs::path>{"filler", "shot.jpg"};
    };
    // Cleared first so that ENOSPC must come from the writer's own failure.
    errno = 0;
    EXPECT_FALSE(snapshot::SaveJPEG(m_frames.recorder.data(), static_cast<uint32_t>(m_frames.recorder.size()),
                                    small / "shot.jpg"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadAll(small / "shot.jpg"), earlier);
    EXPECT_TRUE(onlyTheUsersFiles());
    errno = 0;
    EXPECT_FALSE(snapshot::WriteExifGpsJpeg(FrameRecord(m_frames.recorder, 22.5, 114.1, 60), small / "shot.jpg"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadAll(small / "shot.jpg"), earlier);
    EXPECT_TRUE(onlyTheUsersFiles());
    // With room again the new picture replaces the earlier one.
    fs::remove(small / "filler");
    ASSERT_TRUE(snapshot::SaveJPEG(m_frames.recorder.data(), static_cast<uint32_t>(m_frames.recorder.size()),
                                   small / "shot.jpg"));
    EXPECT_NE(ReadAll(small / "shot.jpg"), earlier);
}

TEST(SnapshotNames, JpgIsKeptOtherwiseAppended) {
    struct Case {
        const char* requested;
        const char* file;
    };
    const Case cases[] = {
        {"/tmp/shot", "/tmp/shot.jpg"},
        {"/tmp/shot.jpg", "/tmp/shot.jpg"},
        {"/tmp/shot.JPG", "/tmp/shot.JPG.jpg"},
        {"/tmp/a.jpg.old", "/tmp/a.jpg.old"},
        {".jpg", ".jpg.jpg"},
        {"x.jpg", "x.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(snapshot::FileName(c.requested), fs::path(c.file)) << c.requested;
}

TEST(SnapshotNames, DegreesMinutesSecondsAreTruncated) {
    struct Case {
        double v;
        uint32_t d, m, s;
    };
    // The sign is dropped and each part is truncated: 0.123 * 60 = 7.38 gives 7, then 0.38 * 60 =
    // 22.8 gives 22, and 25.99999 gives 25 59 59 rather than rounding up to 26.
    const Case cases[] = {{-48.123, 48, 7, 22}, {48.123, 48, 7, 22}, {121.5, 121, 30, 0},
                          {0.0, 0, 0, 0},        {25.99999, 25, 59, 59}};
    for (const Case& c : cases) {
        const snapshot::Dms dms = snapshot::ToDms(c.v);
        EXPECT_EQ(dms.degrees, c.d) << c.v;
        EXPECT_EQ(dms.minutes, c.m) << c.v;
        EXPECT_EQ(dms.seconds, c.s) << c.v;
    }
}

}  // namespace
}  // namespace snapshot_test
