// The recorder's own data: header, GPS, G-sensor and image quality, read from PC files and
// from card slots (header sector and tail areas), and written into exported files.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "storage/LittleEndian.h"
#include "storage/ZTAVICodec.h"
#include "storage/ZTCardAVICodec.h"
#include "storage/ZTCardSlot.h"

namespace recorderdata_test {
namespace {

using avifix::Bytes;
using avifix::ManifestLine;

// 1 << 20 is 1048576, the --slot-base given to the slot recordings below; the slot spans 128 MiB
// from there.
constexpr uint64_t kSlotBase = 1 << 20;
constexpr uint64_t kSlotSize = 128ull << 20;

// A block of a reader and its length, released as the codec says. The length is taken after
// the reader has stored it.
struct Block {
    // Because the size is copied here, one n can serve every Block in a test; later reads
    // overwriting n don't change earlier Blocks.
    Block(uint8_t* p, const uint32_t* n) : data(p), size(*n) {}
    // Each Block must hold a pointer a reader returned, since its destructor hands it to the
    // codec's release call.
    ~Block() { ZTAVICodecInstance::DeleteData(data); }
    // No copies, so a block is never handed back twice.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // A null block compares as empty whatever size says.
    Bytes bytes() const { return data ? Bytes(data, data + size) : Bytes{}; }
    uint8_t* data;
    uint32_t size;
};

// First manifest line of the kind, or null when the recording has none.
const ManifestLine* Find(const std::vector<ManifestLine>& m, const std::string& kind) {
    for (const auto& l : m)
        if (l.kind == kind) return &l;
    return nullptr;
}

// Reads a chunk's recorded bytes straight from the file at base plus the manifest offset; a kind
// the manifest lacks gives empty bytes, matching a reader that finds nothing.
Bytes Expected(const avifix::CachedFile& rec, const std::vector<ManifestLine>& m, const std::string& kind,
               uint64_t base = 0) {
    const ManifestLine* l = Find(m, kind);
    return l ? avifix::ReadBytes(rec.file, base + l->offset, l->size) : Bytes{};
}

// ---------------------------------------------------------------------------------------------
// PC files

class RecorderDataPcFile : public testing::TestWithParam<int> {};

// The four readers find their chunks after the RIFF form, whether or not the AVI was parsed.
TEST_P(RecorderDataPcFile, ReadsEveryChunkTheRecorderWrote) {
    const auto rec = avifix::CachedRecording("--seconds 2");
    ASSERT_FALSE(rec.file.empty());
    const auto m = avifix::ReadManifest(rec.manifest);
    ZTAVICodec codec;
    MediaDecoderInstance& dec = codec;
    // The parameter is Open's second argument; 0 and 1 are named HeaderOnly and Parsed below, and
    // every reader must give the same bytes either way.
    ASSERT_EQ(dec.Open(rec.file, GetParam()), 0);

    // n starts at 99 so a reader that never stored a length would be caught.
    uint32_t n = 99;
    Block zth(codec.ReadZTHeader(&n), &n);
    ASSERT_EQ(zth.size, 36u);
    EXPECT_EQ(zth.bytes(), Expected(rec, m, "zth1"));
    EXPECT_EQ(std::string(zth.data, zth.data + 4), "0400");
    EXPECT_EQ(zth.data[recdata::kZtResolution], recdata::kRes640x480);
    EXPECT_EQ(zth.data[recdata::kZtFps], 30);
    // 60 frames: 2 seconds at the 30 fps stored just above.
    EXPECT_EQ(Le32(zth.data + recdata::kZtTotalFrames), 60u);

    Block gps(codec.ReadGpsData(&n), &n);
    // Two GPS records here, as the four-second slot recording below gives four.
    EXPECT_EQ(gps.size, 2 * recdata::kGpsRecordSize);
    EXPECT_EQ(gps.bytes(), Expected(rec, m, "gps1"));
    ASSERT_NE(gps.data, nullptr);
    const auto* first = reinterpret_cast<const recdata::GpsRecord*>(gps.data);
    EXPECT_EQ(first->cKind, 'A');
    EXPECT_EQ(first->cLatHemi, 'N');

    recdata::GSensorHead head{};
    Block gs(codec.ReadGSensorData(&n, &head), &n);
    EXPECT_EQ(gs.bytes(), Expected(rec, m, "gsr1"));
    // The returned length agrees with the length field the reader fills in the head.
    EXPECT_EQ(head.dwLength, gs.size);
    EXPECT_EQ(head.cSensX, 5);
    EXPECT_EQ(head.cSensY, 10);
    EXPECT_EQ(head.cSensZ, 20);

    recdata::IqHead iqHead{};
    Block iq(codec.ReadIQData(&n, &iqHead), &n);
    EXPECT_EQ(iq.size, 502u);
    EXPECT_EQ(iq.bytes(), Expected(rec, m, "iqd1"));
    // The head's first 12 bytes must equal the iqdh chunk as stored.
    const Bytes iqHeadBytes(reinterpret_cast<uint8_t*>(&iqHead), reinterpret_cast<uint8_t*>(&iqHead) + 12);
    EXPECT_EQ(iqHeadBytes, Expected(rec, m, "iqdh"));
    codec.FreeData(nullptr);
}

INSTANTIATE_TEST_SUITE_P(ParseAll, RecorderDataPcFile, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "Parsed" : "HeaderOnly");
                         });

// A chunk the file lacks gives null and length 0; a header that is wanted but missing is all
// zero while the data it describes are still returned.
TEST(RecorderDataPcFile, MissingChunks) {
    struct Case {
        const char* args;
        bool zth, gps, gsensor, gsensorHead, iq;
    };
    const Case cases[] = {
        {"--seconds 1 --no-zth", false, true, true, true, true},
        {"--seconds 1 --no-gps", true, false, true, true, true},
        {"--seconds 1 --no-gsensor-head", true, true, true, false, true},
        {"--seconds 1 --no-gsensor --no-iq", true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto rec = avifix::CachedRecording(c.args);
        ASSERT_FALSE(rec.file.empty());
        ZTAVICodec codec;
        ASSERT_EQ(static_cast<MediaDecoderInstance&>(codec).Open(rec.file, 0), 0);
        uint32_t n = 99;
        Block zth(codec.ReadZTHeader(&n), &n);
        EXPECT_EQ(zth.data != nullptr, c.zth);
        EXPECT_EQ(zth.size, c.zth ? 36u : 0u);
        Block gps(codec.ReadGpsData(&n), &n);
        EXPECT_EQ(gps.data != nullptr, c.gps);
        recdata::GSensorHead head;
        // Filled with 0x77 so the test can see that the reader cleared the head itself.
        std::memset(&head, 0x77, sizeof head);
        Block gs(codec.ReadGSensorData(&n, &head), &n);
        EXPECT_EQ(gs.data != nullptr, c.gsensor);
        if (!c.gsensorHead) {
            EXPECT_EQ(head.dwLength, 0u);
            // A missing head chunk leaves every checked field zero, though the G-sensor data still
            // came back.
            EXPECT_EQ(head.cSensX | head.cSensY | head.cSensZ, 0);
        }
        recdata::IqHead iqHead;
        std::memset(&iqHead, 0x77, sizeof iqHead);
        Block iq(codec.ReadIQData(&n, &iqHead), &n);
        EXPECT_EQ(iq.data != nullptr, c.iq);
        if (!c.iq) {
            // Without IQ data its head is zeroed as well, unlike the card reader below, which
            // leaves a caller's head as it was.
            EXPECT_EQ(iqHead.mark | iqHead.length, 0u);
        }
    }
}

// Lengths that reach past the file, a RIFF size past the file, and runs of empty chunks end
// the search without a read outside the file.
TEST(RecorderDataPcFile, DamagedChunkListsEndTheSearch) {
    const auto dir = avifix::TempDir("recdata-damaged");
    // Builds only the 12-byte RIFF header with the given size field; chunks follow it directly.
    auto riff = [](uint32_t size) {
        Bytes b(12);
        std::memcpy(b.data(), "RIFF", 4);
        avifix::PatchU32(b, 4, size);
        std::memcpy(b.data() + 8, "AVI ", 4);
        return b;
    };
    // Appends an 8-byte chunk header and data bytes of 0x11; the size field is set apart from the
    // data actually present so lengths can lie, and b is taken by value so calls nest.
    auto chunk = [](Bytes b, const char* id, uint32_t size, size_t data) {
        const size_t at = b.size();
        b.resize(at + 8 + data, 0x11);
        std::memcpy(&b[at], id, 4);
        avifix::PatchU32(b, at + 4, size);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
    };
    // In the one-byte case the field says 33 while 32 data bytes follow, and 0x7FFFFFFF on a JUNK
    // chunk makes the walk jump over gps1.
    const Case cases[] = {
        {"chunk found", chunk(riff(4), "gps1", 32, 32), true},
        {"length past the end of the file", chunk(riff(4), "gps1", 0xFFFFFFF0, 32), false},
        {"length one byte past the end", chunk(riff(4), "gps1", 33, 32), false},
        {"riff size past the end", chunk(riff(0xFFFFFF00), "gps1", 32, 32), false},
        {"empty chunks before it", chunk(chunk(chunk(riff(4), "JUNK", 0, 0), "JUNK", 0, 0), "gps1", 32, 32), true},
        {"another chunk's length jumps past it", chunk(chunk(riff(4), "JUNK", 0x7FFFFFFF, 0), "gps1", 32, 32), false},
        {"not riff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "f.avi";
        avifix::WriteAll(path, c.bytes);
        ZTAVICodec codec;
        // Open may already reject a damaged file; that only passes when the chunk was not meant to
        // be found.
        if (static_cast<MediaDecoderInstance&>(codec).Open(path, 0) != 0) {
            EXPECT_FALSE(c.found);
            continue;
        }
        uint32_t n = 99;
        Block gps(codec.ReadGpsData(&n), &n);
        EXPECT_EQ(gps.data != nullptr, c.found);
        // A chunk that is not found must report length 0, not its lying size field.
        EXPECT_EQ(gps.size, c.found ? 32u : 0u);
    }
}

// The export job's writers: AVI, then the recorder's chunks between finish and close; a fresh
// codec reads every one back, and the AVI still plays.
TEST(RecorderDataExport, WrittenChunksReadBack) {
    const auto src = avifix::CachedRecording("--seconds 1");
    ASSERT_FALSE(src.file.empty());
    const auto m = avifix::ReadManifest(src.manifest);
    const auto path = avifix::TempDir("recdata-export") / "base-0.avi";

    ZTAVICodec in;
    // The source is opened with 1 and serves both the chunks and the frames copied below.
    ASSERT_EQ(static_cast<MediaDecoderInstance&>(in).Open(src.file, 1), 0);
    uint32_t n = 0;
    Block gps(in.ReadGpsData(&n), &n);
    recdata::GSensorHead gsHead{};
    Block gs(in.ReadGSensorData(&n, &gsHead), &n);
    recdata::IqHead iqHead{};
    Block iq(in.ReadIQData(&n, &iqHead), &n);
    ASSERT_TRUE(gps.data && gs.data && iq.data);

    // Nine 32-bit words make the 36-byte header the reader returns, and their order is checked on
    // the way back.
    const uint32_t words[9] = {0x30303430, 0x01020304, 5, 6, 7, 8, 9, 10, 30};
    {
        ZTAVICodec out;
        MediaEncoderInstance& enc = out;
        const MediaVideoFormat vf{avi::kVideoFormatMjpeg, 640, 480, 0};
        const MediaCodecInfo codec{avi::kHandlerMjpg, avi::kHandlerMjpg, 3};
        const MediaAudioFormat af{3, 16160};
        ASSERT_EQ(enc.Open(path, &vf, &codec, 30, &af), 0);
        VideoFrameBuf* frame = nullptr;
        MediaDecoderInstance& dec = in;
        // 30 frames at 30 fps: one second, the length of the source.
        for (int i = 0; i < 30; ++i) {
            ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr);
            ASSERT_EQ(enc.WriteVideo(frame), 0);
        }
        dec.ReleaseVideoBuf(frame);
        // Finish comes before the recorder chunks are written, and Close after them.
        ASSERT_EQ(enc.Finish(), 0);
        EXPECT_EQ(out.WriteGpsData(gps.data, gps.size), 0);
        EXPECT_EQ(out.WriteGSensorData(gs.data, gs.size, &gsHead), 0);
        EXPECT_EQ(out.WriteIQData(iq.data, iq.size, &iqHead), 0);
        EXPECT_EQ(out.WriteZTHeader(words), 0);
        enc.Close();
        EXPECT_EQ(out.WriteChunk(avi::kChunkGps, 4, "abcd"), -1) << "closed writer";
    }

    ZTAVICodec back;
    ASSERT_EQ(static_cast<MediaDecoderInstance&>(back).Open(path, 1), 0);
    EXPECT_EQ(back.TotalFrames(), 30u);
    Block zth(back.ReadZTHeader(&n), &n);
    ASSERT_EQ(zth.size, 36u);
    // Each word comes back little-endian at 4 * w, in order.
    for (int w = 0; w < 9; ++w) EXPECT_EQ(Le32(zth.data + 4 * w), words[w]) << "word " << w;
    Block gps2(back.ReadGpsData(&n), &n);
    EXPECT_EQ(gps2.bytes(), gps.bytes());
    recdata::GSensorHead gsHead2{};
    Block gs2(back.ReadGSensorData(&n, &gsHead2), &n);
    EXPECT_EQ(gs2.bytes(), gs.bytes());
    // The heads come back byte for byte, not only their data.
    EXPECT_EQ(std::memcmp(&gsHead2, &gsHead, sizeof gsHead), 0);
    recdata::IqHead iqHead2{};
    Block iq2(back.ReadIQData(&n, &iqHead2), &n);
    EXPECT_EQ(iq2.bytes(), iq.bytes());
    EXPECT_EQ(std::memcmp(&iqHead2, &iqHead, sizeof iqHead), 0);

    // The ffmpeg check comes last, so without the tool every check above has still run before the
    // skip.
    if (!avifix::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    int status = 0;
    // With -v error ffmpeg prints only errors, and -f null - decodes without writing output, so
    // empty output and status 0 mean the file decoded cleanly.
    EXPECT_EQ(avifix::Capture("ffmpeg -v error -nostdin -i " + avifix::Quote(path) + " -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------------------------
// Card slots

// The slot's own file object: the byte range of the slot inside a card image.
struct Slot {
    // The file object sees only kSlotSize bytes from kSlotBase of the image; ok records the open
    // because a constructor can't use ASSERT.
    explicit Slot(const std::filesystem::path& image) : file(kSlotBase, kSlotSize) { ok = file.Open(image, "rb"); }
    avifix::WindowFileIO file;
    bool ok;
};

TEST(RecorderDataCardSlot, HeaderFromTheHeaderSectorAndTheTailAreas) {
    // Four seconds, group 7 and the start values 23,12,31,23,59,58 reappear as header bytes below;
    // the slot begins at kSlotBase.
    const auto rec = avifix::CachedRecording("--seconds 4 --slot --slot-base 1048576 --group 7 --start 23,12,31,23,59,58");
    ASSERT_FALSE(rec.file.empty());
    const auto m = avifix::ReadManifest(rec.manifest);
    Slot slot(rec.file);
    ASSERT_TRUE(slot.ok);

    uint32_t n = 0;
    Block zth(ztcard::ReadZTHeader(slot.file, &n), &n);
    ASSERT_EQ(zth.size, 36u);
    const uint8_t* h = zth.data;
    EXPECT_EQ(std::string(h, h + 4), "0040");
    EXPECT_EQ(h[recdata::kZtResolution], recdata::kRes640x480);
    EXPECT_EQ(h[recdata::kZtFps], 30);
    // The six start values land in header bytes 18 to 23 as given.
    EXPECT_EQ(Bytes(h + 18, h + 24), (Bytes{23, 12, 31, 23, 59, 58}));
    EXPECT_EQ(h[recdata::kZtGroupKey], 7);
    EXPECT_EQ(h[recdata::kZtDamaged], 0);
    // 120 frames: 4 seconds at 30 fps.
    EXPECT_EQ(Le32(h + recdata::kZtTotalFrames), 120u);
    // Size: the last index entry's end (offsets count from byte 508) plus the margin, in MiB.
    const ManifestLine* last = nullptr;
    for (const auto& l : m)
        if (l.kind == "video" || l.kind == "audio") last = &l;
    ASSERT_NE(last, nullptr);
    // The manifest offset is where the chunk's data begins; less its 8-byte header and the 508 the
    // index counts from, it becomes the last index entry's offset.
    const uint64_t lastEntryOffset = last->offset - 8 - 508;
    // Adding the 0x10200 margin, 66048, and shifting by 20 gives whole MiB rounded down: an entry
    // ending at 2000000 gives 2066048 >> 20 = 1.
    const uint32_t mib = static_cast<uint32_t>((lastEntryOffset + last->size + 0x10200) >> 20);
    EXPECT_GE(mib, 1u);
    // The size is stored as two little-endian bytes.
    EXPECT_EQ(h[recdata::kZtSizeMiB] | h[recdata::kZtSizeMiB + 1] << 8, static_cast<int>(mib));
    // These header bytes must all be zero.
    for (size_t b : {4, 10, 14, 16, 26, 30, 31}) EXPECT_EQ(h[b], 0) << "byte " << b;

    Block gps(ztcard::ReadGpsData(slot.file, &n), &n);
    EXPECT_EQ(gps.size, 4 * recdata::kGpsRecordSize);
    // Manifest offsets count from the slot's start, so kSlotBase turns them into image offsets.
    EXPECT_EQ(gps.bytes(), Expected(rec, m, "ZTGI", kSlotBase));

    recdata::GSensorHead head{};
    Block gs(ztcard::ReadGSensorData(slot.file, &n, &head), &n);
    EXPECT_EQ(gs.bytes(), Expected(rec, m, "ZTGS", kSlotBase));
    EXPECT_EQ(head.dwLength, gs.size);
    EXPECT_EQ(head.cSensX, 5);
    EXPECT_EQ(head.cSensY, 10);
    EXPECT_EQ(head.cSensZ, 20);

    // 12 bytes of head and 502 of data: the read covers two sectors.
    recdata::IqHead iqHead{};
    Block iq(ztcard::ReadIQData(slot.file, &n, &iqHead), &n);
    EXPECT_EQ(iq.size, 502u);
    EXPECT_EQ(iq.bytes(), Expected(rec, m, "ZTIQ", kSlotBase));
    EXPECT_EQ(iqHead.mark, slot::kMarkIq);
    EXPECT_EQ(iqHead.length, 502u);
    EXPECT_EQ(Bytes(iqHead.extra, iqHead.extra + 4), (Bytes{1, 2, 3, 4}));
}

TEST(RecorderDataCardSlot, EmptyRecordingIsMarkedAndHasNoSize) {
    const auto rec = avifix::CachedRecording("--frames 0 --slot --slot-base 1048576");
    ASSERT_FALSE(rec.file.empty());
    Slot slot(rec.file);
    ASSERT_TRUE(slot.ok);
    uint32_t n = 0;
    Block zth(ztcard::ReadZTHeader(slot.file, &n), &n);
    ASSERT_EQ(zth.size, 36u);
    // A recording with no frames is flagged as damaged, and its size and frame count stay 0.
    EXPECT_EQ(zth.data[recdata::kZtDamaged], 1);
    EXPECT_EQ(zth.data[recdata::kZtSizeMiB] | zth.data[recdata::kZtSizeMiB + 1], 0);
    EXPECT_EQ(Le32(zth.data + recdata::kZtTotalFrames), 0u);
}

// A tail area with another mark, a length of 0 or a length beyond the area's room holds no
// data; the caller's header stays as it was.
TEST(RecorderDataCardSlot, TailAreasWithABadHeadHoldNoData) {
    struct Case {
        const char* args;
        bool gps, gsensor, iq;
    };
    const Case cases[] = {
        {"--tail-mark ZTGI=ZTGX", false, true, true},
        {"--tail-length ZTGS=0", true, false, true},
        {"--tail-length ZTGI=32761", false, true, true},  // 8 + 32761 bytes do not fit 32 KiB
        {"--tail-length ZTIQ=0xFFFFFFFF", true, true, false},
        {"--tail-length ZTGI=32760", true, true, true},   // exactly the room
        {"--no-gps --no-gsensor --no-iq", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto rec = avifix::CachedRecording(std::string("--seconds 1 --slot --slot-base 1048576 ") + c.args);
        ASSERT_FALSE(rec.file.empty());
        Slot slot(rec.file);
        ASSERT_TRUE(slot.ok);
        uint32_t n = 99;
        Block gps(ztcard::ReadGpsData(slot.file, &n), &n);
        EXPECT_EQ(gps.data != nullptr, c.gps);
        // n is 0 exactly when no data came back, whichever tail area was bad.
        EXPECT_EQ(n == 0, !c.gps);
        recdata::GSensorHead head;
        std::memset(&head, 0x77, sizeof head);
        Block gs(ztcard::ReadGSensorData(slot.file, &n, &head), &n);
        EXPECT_EQ(gs.data != nullptr, c.gsensor);
        if (!c.gsensor) {
            // The 0x77 fill survives: nothing was written into the head.
            EXPECT_EQ(head.dwLength, 0x77777777u) << "header untouched";
        }
        recdata::IqHead iqHead;
        std::memset(&iqHead, 0x77, sizeof iqHead);
        Block iq(ztcard::ReadIQData(slot.file, &n, &iqHead), &n);
        EXPECT_EQ(iq.data != nullptr, c.iq);
        if (!c.iq) {
            EXPECT_EQ(iqHead.length, 0x77777777u) << "header untouched";
        }
    }
}

// The header sector's index fields are bounded by the slot: an implausible index leaves the
// size at 0 and the header is still returned; only a failed read gives no header.
TEST(RecorderDataCardSlot, IndexFieldsAreBoundedByTheSlot) {
    const auto rec = avifix::CachedRecording("--seconds 4 --slot");
    ASSERT_FALSE(rec.file.empty());
    // The AVI part of the slot is enough for the header.
    const Bytes avi = avifix::ReadBytes(rec.file, 0, 2 << 20);
    // The word at 504 is the movie list length; adding 500 gives the index sector's offset, which
    // the assertion checks is a multiple of 512.
    const uint32_t movieLength = Le32(&avi[504]);
    const size_t indexSector = movieLength + 500;
    ASSERT_EQ(indexSector % 512, 0u);
    struct Case {
        const char* name;
        size_t at;  // patch a little-endian word here (SIZE_MAX: nothing)
        uint32_t value;
        size_t keep;  // bytes of the slot the file object holds
        bool header;
        bool sized;
    };
    const Case cases[] = {
        {"as written", SIZE_MAX, 0, avi.size(), true, true},
        {"three index entries per frame", 48, 40, avi.size(), true, false},
        {"movie list length past the slot", 504, 0xFFFFFFF0, avi.size(), true, false},
        {"index length past the slot", indexSector + 12, 0xFFFFFFF0, avi.size(), true, false},
        {"no index mark", indexSector + 8, 0, avi.size(), true, false},
        // The last entry straddles the sector that a length rounded down would read.
        {"index length ending a sector early", indexSector + 12, 500, avi.size(), true, true},
        {"index cut off by the end of the slot", SIZE_MAX, 0, indexSector + 600, true, false},
        {"header sector cut short", SIZE_MAX, 0, 300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // keep is clamped to the bytes read; a smaller keep cuts the slot short, as if the file
        // ended there.
        Bytes bytes(avi.begin(), avi.begin() + static_cast<std::ptrdiff_t>(std::min(c.keep, avi.size())));
        if (c.at != SIZE_MAX) avifix::PatchU32(bytes, c.at, c.value);
        // An in-memory copy, so patches never reach the cached recording.
        avifix::MemFileIO mem(bytes);
        ASSERT_TRUE(mem.Open("slot", "rb"));
        uint32_t n = 99;
        Block zth(ztcard::ReadZTHeader(mem, &n), &n);
        EXPECT_EQ(zth.data != nullptr, c.header);
        if (!zth.data) {
            // A header that can't be read gives null and length 0.
            EXPECT_EQ(n, 0u);
            continue;
        }
        // Read as two little-endian bytes.
        const int size = zth.data[recdata::kZtSizeMiB] | zth.data[recdata::kZtSizeMiB + 1] << 8;
        if (c.sized) {
            EXPECT_GT(size, 0);
        } else {
            EXPECT_EQ(size, 0);
        }
    }
}

// The card codec reads nothing while its slot file is closed.
TEST(RecorderDataCardSlot, CardCodecWithoutAnOpenSlotReadsNothing) {
    auto codec = std::make_unique<ZTCardAVICodec>();
    uint32_t n = 99;
    // No slot is open, so every reader gives null, and n is reset to 0.
    EXPECT_EQ(codec->ReadZTHeader(&n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(codec->ReadGpsData(&n), nullptr);
    EXPECT_EQ(codec->ReadGSensorData(&n, nullptr), nullptr);
    EXPECT_EQ(codec->ReadIQData(&n, nullptr), nullptr);
    // Open with this name returns 1, not the 0 that means success elsewhere in these tests.
    EXPECT_EQ(static_cast<MediaDecoderInstance&>(*codec).Open("slot-0", 1), 1);
}

}  // namespace
}  // namespace recorderdata_test
