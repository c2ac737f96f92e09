// The export job: runs of card recordings joined into AVI files of at most 14 recordings, with
// the pictures as the recorder wrote them, the sound as ffmpeg decodes the recorder's ADPCM,
// the recorder data keyed by frame numbers of the joined file; damaged and hostile slots that
// must neither crash the job nor make it read outside the recording; and the job's ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/SmallFileSystem.h"
#include "common/TestFiles.h"
#include "common/TraceCapture.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/exportjob_cards.h"
#include "platform/testing/FileSystemWithoutLocks.h"
#include "storage/ZTAVICodec.h"

namespace exportjob_test {
namespace {

using namespace exporttest;
using cardtest::ReadBytes;
using cardtest::WriteBytes;
using cardtest::WriteValue;

// The recorder data of a slot's tail area as the manifest places it.
Bytes TailData(const fs::path& image, int slot, const std::string& mark) {
    for (const Chunk& c : ReadManifest(ManifestOf(image, slot)))
        if (c.kind == mark) return ReadBytes(image, SlotAt(slot) + c.offset, c.size);
    return {};
}

// A tail's records with their keys moved by the frames before them in the joined file; image-
// quality records end at the first unused one after the first.
Bytes Shifted(Bytes data, size_t record, uint32_t by, bool stopAtUnused) {
    for (size_t r = 0; (r + 1) * record <= data.size(); ++r) {
        uint8_t* key = &data[r * record];
        if (stopAtUnused && r > 0 && Le16(key) == 0) break;
        const uint16_t k = static_cast<uint16_t>(Le16(key) + by);
        key[0] = static_cast<uint8_t>(k);
        key[1] = static_cast<uint8_t>(k >> 8);
    }
    return data;
}

bool HaveTools() { return testutil::HaveProgram("ffmpeg") && testutil::HaveProgram("ffprobe"); }

// ---------------------------------------------------------------------------------------------
// Thirty recordings exported as one run

class ThirtyExported : public testing::Test {
protected:
    static constexpr int kRecordings = 30;
    static uint32_t FramesOf(int slot) { return slot % 2 ? 9 : 10; }

    static void SetUpTestSuite() {
        if (!HaveTools()) return;
        s = new Shared;
        s->origin = CachedRecordedCard(ThirtyRecordings());
        s->made = !s->origin.empty();
        if (!s->made) return;
        s->card = std::make_unique<ExportCard>(s->origin);
        s->before = cardtest::FingerprintOf(s->card->image);
        s->task = ExportTask(0, 0, kRecordings, s->card->Out("B"));
        s->messages = s->card->Export(&s->task, 1);
    }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }
    void SetUp() override {
        if (!s) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(s->made);
    }

    static fs::path File(int n) { return s->card->Out("B-" + std::to_string(n) + ".avi"); }
    // The slots of file n, and the frames before each in the file.
    static std::vector<int> SlotsOf(int n) {
        std::vector<int> out;
        for (int i = 14 * n; i < std::min(kRecordings, 14 * n + 14); ++i) out.push_back(i);
        return out;
    }

    struct Shared {
        testutil::TempDir dir;  // scratch files
        fs::path origin;
        bool made = false;
        std::unique_ptr<ExportCard> card;
        cardtest::Fingerprint before;
        GroupTaskEntry task{};
        std::vector<uint32_t> messages;
    };
    static inline Shared* s = nullptr;
};

TEST_F(ThirtyExported, GiveFilesOfFourteenFourteenAndTwo) {
    EXPECT_EQ(s->messages, DoneAfter(kRecordings));
    EXPECT_EQ(s->task.nFirstIndex, 0);
    EXPECT_EQ(s->task.nCount, 0);
    EXPECT_FALSE(fs::exists(File(3)));
    EXPECT_EQ(cardtest::FingerprintOf(s->card->image), s->before) << "the export wrote to the card";
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(File(n).string());
        uint32_t frames = 0;
        for (int slot : SlotsOf(n)) frames += FramesOf(slot);
        const AviFile f(File(n));
        ASSERT_TRUE(f.parsed);
        EXPECT_EQ(f.ZtFrames(), frames);
        EXPECT_EQ(f.IndexedFrames(), frames);
        const Probe p = ProbeFile(File(n));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.video, "mjpeg");
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_EQ(p.rate, "10/1");
        EXPECT_EQ(p.frames, frames);
        EXPECT_EQ(p.audio, "pcm_s16le");
        EXPECT_EQ(p.sampleRate, 16160);
        EXPECT_EQ(p.channels, 1);
        EXPECT_EQ(DecodeComplaints(File(n)), "");
        // The recorder chunks, in their order, after the movie data and its index.
        EXPECT_EQ(f.TrailingIds(), (std::vector<std::string>{"gps1", "gsrh", "gsr1", "iqdh", "iqd1", "zth1"}));
    }
}

// The recorder header of each file is the directory entry of its own first recording.
TEST_F(ThirtyExported, HeaderOfEachFileIsItsFirstRecordingsEntry) {
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const int first = SlotsOf(n).front();
        const AviFile f(File(n));
        const AviChunk* z = f.Trailing("zth1");
        ASSERT_TRUE(z);
        ASSERT_EQ(z->data.size(), 36u);
        const uint8_t* h = z->data.data();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "0400");
        EXPECT_EQ(h[4], 'P');
        EXPECT_EQ(h[15], 0);   // no resolution code for 320x240
        EXPECT_EQ(h[16], 0);   // directory index cleared
        EXPECT_EQ(h[17], 10);  // frames per second
        EXPECT_EQ(Bytes(h + 18, h + 24), (Bytes{24, 5, 17, 8, static_cast<uint8_t>(first), 0}));
        const uint32_t cluster = uint32_t{Le16(h + 24)} << 16 | Le16(h + 30);
        EXPECT_EQ(cluster, card::kFirstSlotCluster + first * card::kSlotClusters);
        EXPECT_EQ(h[28], 3);  // group
    }
}

TEST_F(ThirtyExported, PicturesAreCopiedUnchanged) {
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        std::vector<Bytes> source;
        for (int slot : SlotsOf(n))
            for (const Chunk& c : OfKind(ReadManifest(ManifestOf(s->origin, slot)), "video"))
                source.push_back(ReadBytes(s->origin, SlotAt(slot) + c.offset, c.size));
        std::vector<Bytes> written;
        for (const AviChunk& c : AviFile(File(n)).movie)
            if (c.id == "00db") written.push_back(c.data);
        ASSERT_EQ(written.size(), source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            ASSERT_GE(written[i].size(), source[i].size());
            EXPECT_TRUE(std::equal(source[i].begin(), source[i].end(), written[i].begin())) << "frame " << i;
            // Only zeros round a frame up to whole words.
            EXPECT_LT(written[i].size() - source[i].size(), 4u);
            EXPECT_TRUE(std::all_of(written[i].begin() + source[i].size(), written[i].end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

// Every key of a file is a frame number of the joined file; every byte of the image-quality
// data arrives, the last ones of each area included.
TEST_F(ThirtyExported, RecorderDataAreJoinedWithShiftedKeys) {
    struct Kind {
        const char* chunk;
        const char* mark;
        size_t record;
        bool stopAtUnused;
    };
    const Kind kinds[] = {{"gps1", "ZTGI", 32, false}, {"gsr1", "ZTGS", 8, false}, {"iqd1", "ZTIQ", 24, true}};
    for (int n = 0; n < 3; ++n) {
        const AviFile f(File(n));
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.chunk) + " of file " + std::to_string(n));
            Bytes expected;
            uint32_t frames = 0;
            for (int slot : SlotsOf(n)) {
                const Bytes shifted = Shifted(TailData(s->origin, slot, k.mark), k.record, frames, k.stopAtUnused);
                expected.insert(expected.end(), shifted.begin(), shifted.end());
                frames += FramesOf(slot);
            }
            const AviChunk* c = f.Trailing(k.chunk);
            ASSERT_TRUE(c);
            EXPECT_EQ(c->data, expected);
        }
        if (n == 0) {
            EXPECT_EQ(f.Trailing("iqd1")->data.size(), 14u * 502);
        }
    }
    // Sensitivities and the image-quality head come from the file's first recording only.
    const AviFile last(File(2));
    ASSERT_TRUE(last.Trailing("gsrh"));
    const Bytes& gsrh = last.Trailing("gsrh")->data;
    ASSERT_EQ(gsrh.size(), 7u);
    EXPECT_EQ(Le32(gsrh.data()), last.Trailing("gsr1")->data.size());
    EXPECT_EQ(Bytes(gsrh.begin() + 4, gsrh.end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(last.Trailing("iqdh")->data, ReadBytes(s->origin, SlotAt(28) + slot::kIqArea, 12));
    const AviFile first(File(0));
    EXPECT_EQ(Bytes(first.Trailing("gsrh")->data.begin() + 4, first.Trailing("gsrh")->data.end()), (Bytes{5, 10, 20}));
}

// ffmpeg decodes the recorder's ADPCM with the rounded nibble expansion, the recorder and the
// job with the shift-sum one: each second must have exactly its length and every block's
// first sample (stored whole in the block header), and the rest stays within the small drift
// of the two expansions.
TEST_F(ThirtyExported, EachSecondOfSoundIsFfmpegsDecodeOfTheSource) {
    constexpr size_t kSecond = 16160, kBlock = 505;
    for (int n = 0; n < 3; ++n) {
        const AviFile f(File(n));
        std::vector<size_t> sizes;
        for (const AviChunk& c : f.movie)
            if (c.id == "01wb") sizes.push_back(c.data.size());
        EXPECT_EQ(sizes, std::vector<size_t>(SlotsOf(n).size(), 2 * kSecond));
        const std::vector<int16_t> written = DecodeSound(File(n), s->dir / "written.pcm");
        ASSERT_EQ(written.size(), kSecond * SlotsOf(n).size());
        for (size_t j = 0; j < SlotsOf(n).size(); ++j) {
            const int slot = SlotsOf(n)[j];
            SCOPED_TRACE("slot " + std::to_string(slot));
            const std::vector<int16_t> source =
                DecodeSound(ExtractSlotAvi(s->origin, slot, s->dir / "source.avi"), s->dir / "source.pcm");
            ASSERT_EQ(source.size(), kSecond);
            const int16_t* w = written.data() + j * kSecond;
            int maxDiff = 0;
            double sumDiff = 0;
            for (size_t i = 0; i < kSecond; ++i) {
                if (i % kBlock == 0) {
                    ASSERT_EQ(w[i], source[i]) << "block " << i / kBlock;
                }
                const int d = std::abs(w[i] - source[i]);
                maxDiff = std::max(maxDiff, d);
                sumDiff += d;
            }
            EXPECT_LE(maxDiff, 64);
            EXPECT_LE(sumDiff / kSecond, 12.0);
        }
    }
}

// The play list lists the exported files as recordings, and the reader hands out every frame
// and second of each.
TEST_F(ThirtyExported, PlayListAndReaderReadTheFilesBack) {
    MediaPlayCtrl player(nullptr, nullptr, nullptr);
    ASSERT_EQ(player.LoadFileList(s->card->dir.path()), 3);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const ZTFileInfo& info = player.FileList()[n];
        EXPECT_EQ(info.fileInfo.path.filename(), File(n).filename());
        EXPECT_EQ(info.info[ztinfo::kStartTime + 4], SlotsOf(n).front());
        ZTAVICodec codec;
        ASSERT_EQ(codec.AVIDec::Open(File(n), 1), 0);
        const uint32_t frames = AviFile(File(n)).ZtFrames();
        EXPECT_EQ(codec.TotalFrames(), frames);
        EXPECT_EQ(codec.FramesPerSecond(), 10u);
        uint32_t read = 0;
        VideoFrameBuf* buf = nullptr;
        while (codec.ReadVideo(&buf, 0)) ++read;
        codec.ReleaseVideoBuf(buf);
        EXPECT_EQ(read, frames);
        std::vector<uint32_t> seconds;
        AudioFrameBuf* sound = nullptr;
        while (codec.ReadAudio(&sound)) seconds.push_back(sound->nDataSize);
        codec.FreeAudioBuf(sound);
        EXPECT_EQ(seconds, std::vector<uint32_t>(SlotsOf(n).size(), 32320));
        uint32_t length = 0;
        uint8_t* gps = codec.ReadGpsData(&length);
        EXPECT_EQ(length, (n == 2 ? 1u : 14u) * 32);
        codec.FreeData(gps);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile slots

// Three recordings of ten frames and one second of sound each, made once for all the cases.
class DamagedSlots : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveTools()) return;
        s_origin = CachedRecordedCard(ThreeRecordings());
        s_made = true;
    }
    void SetUp() override {
        if (!s_made) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_FALSE(s_origin.empty());
    }
    static const fs::path& Origin() { return s_origin; }
    static uint64_t ChunkHeaderAt(const fs::path& image, int slot, const std::string& kind, int number) {
        for (const Chunk& c : ReadManifest(ManifestOf(Origin(), slot)))
            if (c.kind == kind && c.number == static_cast<uint32_t>(number)) return SlotAt(slot) + c.offset - 8;
        ADD_FAILURE() << "no " << kind << " " << number;
        return 0;
    }
    static void MoveEntry(const fs::path& image, int slot, int k, int64_t by) {
        const uint64_t at = IndexEntryAt(image, slot, k) + 8;
        WriteValue<uint32_t>(image, at, static_cast<uint32_t>(Le32(ReadBytes(image, at, 4).data()) + by));
    }
    static void SetEntryOffset(const fs::path& image, int slot, int k, uint32_t offset) {
        WriteValue<uint32_t>(image, IndexEntryAt(image, slot, k) + 8, offset);
    }

    static inline fs::path s_origin;
    static inline bool s_made = false;
};

struct DamageCase {
    const char* name;
    std::function<void(const fs::path&)> patch;
    uint32_t frames;                  // in the file, dummy frames included
    uint32_t pictures;                // picture chunks written
    size_t seconds;                   // sound chunks written (progress messages)
    std::function<void(const AviFile&)> check;
};

TEST_F(DamagedSlots, ExportWhatTheSlotHoldsAndNothingOutsideIt) {
    // The keys of the second recording's GPS record follow the first recording's frames.
    const auto secondKeyAt = [](uint16_t key) {
        return [key](const AviFile& f) {
            const AviChunk* g = f.Trailing("gps1");
            ASSERT_TRUE(g);
            ASSERT_GE(g->data.size(), 64u);
            EXPECT_EQ(Le16(&g->data[32]), key);
        };
    };
    const std::vector<DamageCase> cases = {
        {"consecutive entries of one chunk give dummy frames",
         [](const fs::path& img) {
             const uint32_t first = Le32(ReadBytes(img, IndexEntryAt(img, 0, 0) + 8, 4).data());
             SetEntryOffset(img, 0, 1, first);
             SetEntryOffset(img, 0, 2, first);
         },
         30, 28, 3, secondKeyAt(10)},
        {"six misaligned offsets pass over six chunks",
         [](const fs::path& img) {
             for (int k = 1; k <= 6; ++k) MoveEntry(img, 0, k, 4);
         },
         24, 24, 3, secondKeyAt(4)},
        {"the seventh misaligned offset ends the recording",
         [](const fs::path& img) {
             for (int k = 1; k <= 7; ++k) MoveEntry(img, 0, k, 4);
         },
         21, 21, 2, secondKeyAt(1)},
        {"entries outside the movie list are passed over",
         [](const fs::path& img) {
             SetEntryOffset(img, 0, 2, static_cast<uint32_t>(slot::kGpsArea - 508));     // the GPS area
             SetEntryOffset(img, 0, 3, static_cast<uint32_t>(slot::kSlotSize));          // the next slot
             SetEntryOffset(img, 0, 4, 0xFFFFFE04u);                                     // far beyond
         },
         27, 27, 3, secondKeyAt(7)},
        {"an audio chunk of the wrong size gives a second of silence",
         [](const fs::path& img) { WriteValue<uint32_t>(img, ChunkHeaderAt(img, 1, "audio", 0) + 4, 8000); }, 30, 30, 3,
         [](const AviFile& f) {
             std::vector<const AviChunk*> sound;
             for (const AviChunk& c : f.movie)
                 if (c.id == "01wb") sound.push_back(&c);
             ASSERT_EQ(sound.size(), 3u);
             EXPECT_TRUE(std::all_of(sound[1]->data.begin(), sound[1]->data.end(), [](uint8_t b) { return b == 0; }));
             EXPECT_FALSE(std::all_of(sound[0]->data.begin(), sound[0]->data.end(), [](uint8_t b) { return b == 0; }));
         }},
        {"chunk sizes beyond what was read",
         [](const fs::path& img) {
             WriteValue<uint32_t>(img, ChunkHeaderAt(img, 0, "video", 3) + 4, 0x7FFFFFF0u);
             WriteValue<uint32_t>(img, ChunkHeaderAt(img, 2, "audio", 0) + 4, 0xFFFFFFFFu);
         },
         29, 29, 3,
         [](const AviFile& f) {
             const AviChunk* last = nullptr;
             for (const AviChunk& c : f.movie)
                 if (c.id == "01wb") last = &c;
             ASSERT_TRUE(last);
             EXPECT_EQ(last->data, Bytes(32320, 0));
         }},
        {"tail lengths are held to their areas",
         [](const fs::path& img) {
             WriteValue<uint32_t>(img, SlotAt(0) + slot::kGpsArea + 4, 0xFFFFFFFFu);
             WriteValue<uint32_t>(img, SlotAt(0) + slot::kGSensorArea + 4, 0x10001u);
             WriteValue<uint32_t>(img, SlotAt(0) + slot::kIqArea + 4, 0xFFFFFFFFu);
         },
         30, 30, 3,
         [](const AviFile& f) {
             EXPECT_EQ(f.Trailing("gps1")->data.size(), (0x8000u - 8) / 32 * 32 + 2 * 32);
             EXPECT_EQ(f.Trailing("gsr1")->data.size(), (0x8000u - 8) + 2 * 80);
             EXPECT_EQ(f.Trailing("iqd1")->data.size(), (0x8000u - 12) + 2 * 502);
         }},
        {"a frame rate of 0 is taken from the frame duration",
         [](const fs::path& img) { WriteValue<uint8_t>(img, SlotAt(0) + slot::kVideoRate, 0); }, 30, 30, 3,
         [](const AviFile& f) { EXPECT_EQ(f.Trailing("zth1")->data[17], 10); }},
        {"a file without GPS data has no GPS chunk but its header",
         [](const fs::path& img) {
             for (int slot = 0; slot < 3; ++slot) cardtest::WriteText(img, SlotAt(slot) + slot::kGpsArea, "XXXX");
         },
         30, 30, 3,
         [](const AviFile& f) {
             EXPECT_EQ(f.TrailingIds(), (std::vector<std::string>{"gsrh", "gsr1", "iqdh", "iqd1", "zth1"}));
         }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExportCard card(Origin());
        c.patch(card.image);
        GroupTaskEntry task = ExportTask(0, 0, 3, card.Out("B"));
        EXPECT_EQ(card.Export(&task, 1), DoneAfter(c.seconds));
        const AviFile f(card.Out("B-0.avi"));
        ASSERT_TRUE(f.parsed);
        EXPECT_EQ(f.ZtFrames(), c.frames);
        EXPECT_EQ(f.IndexedFrames(), c.frames);
        size_t pictures = 0;
        for (const AviChunk& m : f.movie) pictures += m.id == "00db";
        EXPECT_EQ(pictures, c.pictures);
        // ffmpeg counts a chunk once however many index entries repeat it.
        const Probe p = ProbeFile(card.Out("B-0.avi"));
        EXPECT_EQ(p.frames, c.pictures);
        EXPECT_EQ(p.rate, "10/1");
        EXPECT_EQ(DecodeComplaints(card.Out("B-0.avi")), "");
        c.check(f);
    }
}

// What a folder's files hash to, by name (a link: what it names).
std::map<std::string, std::string> Md5s(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const std::string& name : testutil::FolderEntries(folder)) {
        const fs::path p = folder / name;
        if (fs::is_symlink(p)) out[name] = "-> " + fs::read_symlink(p).string();
        else if (fs::is_directory(p)) out[name] = "a folder";
        else out[name] = testutil::RunCommand({"md5sum", p.string()}).output.substr(0, 32);
    }
    return out;
}

// Which recordings the records name, and where they go: each file takes the next number of its
// base whose name is free, so no export replaces a file, whether the user's, an earlier
// request's or one of its own request's; a request handed over again adds its files anew.
TEST_F(DamagedSlots, RecordsNameTheirRunsAndFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> standing;                   // files of the user's before
        std::vector<std::vector<GroupTaskEntry>> requests;   // base paths relative to the folder
        std::vector<std::pair<std::string, uint32_t>> files;  // file, frames
    };
    const std::vector<Case> cases = {
        {"an empty folder", {}, {{ExportTask(0, 0, 3, "A")}}, {{"A-0.avi", 30}}},
        {"the first name taken by another file", {"A-0.avi"}, {{ExportTask(0, 0, 1, "A")}}, {{"A-1.avi", 10}}},
        {"names taken before and between the free ones",
         {"A-0.avi", "A-2.avi"},
         {{ExportTask(0, 0, 1, "A"), ExportTask(1, 1, 1, "A"), ExportTask(2, 2, 1, "A")}},
         {{"A-1.avi", 10}, {"A-3.avi", 10}, {"A-4.avi", 10}}},
        {"a folder and a link under names", {"A-0.avi/", "A-1.avi@"}, {{ExportTask(0, 0, 1, "A")}}, {{"A-2.avi", 10}}},
        // Two recordings of one second (a locked and an unlocked one) share the window's base.
        {"two requests of two same-second recordings",
         {},
         {{ExportTask(0, 0, 1, "G2024-05-17-08-00-00")}, {ExportTask(1, 1, 1, "G2024-05-17-08-00-00")}},
         {{"G2024-05-17-08-00-00-0.avi", 10}, {"G2024-05-17-08-00-00-1.avi", 10}}},
        {"two runs each start at file number 0",
         {},
         {{ExportTask(0, 0, 1, "A"), ExportTask(1, 1, 2, "C")}},
         {{"A-0.avi", 10}, {"C-0.avi", 20}}},
        {"two runs of one base path keep a file each",
         {},
         {{ExportTask(0, 0, 1, "A"), ExportTask(1, 1, 2, "A")}},
         {{"A-0.avi", 10}, {"A-1.avi", 20}}},
        {"a run of another base path between them",
         {},
         {{ExportTask(1, 1, 2, "A"), ExportTask(0, 0, 1, "B"), ExportTask(2, 2, 1, "A")}},
         {{"A-0.avi", 20}, {"A-1.avi", 10}, {"B-0.avi", 10}}},
        {"the same request twice",
         {},
         {{ExportTask(0, 0, 1, "A"), ExportTask(1, 1, 2, "A")}, {ExportTask(0, 0, 1, "A"), ExportTask(1, 1, 2, "A")}},
         {{"A-0.avi", 10}, {"A-1.avi", 20}, {"A-2.avi", 10}, {"A-3.avi", 20}}},
        {"first 0 and count 0 export the first recording", {}, {{ExportTask(0, 0, 0, "A")}}, {{"A-0.avi", 10}}},
        {"a run past the list's end stops there", {}, {{ExportTask(2, 2, 5, "A")}}, {{"A-0.avi", 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportCard card(Origin());
        const fs::path folder = card.Out("backup");
        fs::create_directories(folder);
        for (const std::string& name : c.standing) {
            if (name.back() == '/') fs::create_directories(folder / name);
            else if (name.back() == '@') fs::create_symlink(folder / "elsewhere", folder / name.substr(0, name.size() - 1));
            else testutil::WriteTextFile(folder / name, "the user's own " + name + "\n");
        }
        const std::map<std::string, std::string> before = Md5s(folder);
        size_t seconds = 0;
        for (const std::vector<GroupTaskEntry>& request : c.requests) {
            std::vector<GroupTaskEntry> tasks;
            for (const GroupTaskEntry& t : request) {
                const fs::path base = folder / fs::path(t.szBasePath);
                tasks.push_back(ExportTask(t.nDirIndex, t.nFirstIndex, t.nCount, base));
            }
            card.owner->Clear();
            const std::vector<uint32_t> messages = card.Export(tasks.data(), static_cast<int32_t>(tasks.size()));
            EXPECT_EQ(messages.back(), 8025u);
            seconds += messages.size() - 2;
        }
        std::map<std::string, std::string> after = Md5s(folder);
        for (const auto& [name, md5] : before) {
            EXPECT_EQ(after[name], md5) << name;
            after.erase(name);
        }
        ASSERT_EQ(after.size(), c.files.size());
        uint32_t frames = 0;
        for (const auto& [name, n] : c.files) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(after.count(name));
            EXPECT_EQ(AviFile(folder / name).ZtFrames(), n);
            EXPECT_EQ(ProbeFile(folder / name).frames, n);
            EXPECT_EQ(DecodeComplaints(folder / name), "");
            frames += n;
        }
        EXPECT_EQ(seconds, frames / 10);
    }
}

// A worker that does what a test asks the moment the export has created a file and written
// nothing to it yet.
class CreatedFileWorker : public CSourceBoxCtx {
public:
    CreatedFileWorker(ZTCtrl* owner, std::function<void(CreatedFileWorker&, const fs::path&)> onCreated)
        : CSourceBoxCtx(owner), m_onCreated(std::move(onCreated)) {}
    using CMyThread::ClearRunning;

protected:
    void OnExportFileCreated(const fs::path& temp) override { m_onCreated(*this, temp); }

private:
    std::function<void(CreatedFileWorker&, const fs::path&)> m_onCreated;
};

constexpr char kProgramFolder[] = "KIV_EXPORT_PROGRAM_FOLDER";

// Two programs export three recordings each into one folder at once, where a file of the
// user's holds the first name: both keep their files, under the next two numbers, and the
// user's file stays byte for byte. Each program is a copy of this test program running this
// test (the folder in its environment). Both start their exports once both have their cards
// ready; once its file is made each waits until the other's is made too (or already
// committed), so that both write under the same first free name and meet at the commit.
TEST_F(DamagedSlots, TwoProgramsAtOnceKeepTheirFiles) {
    if (const char* given = std::getenv(kProgramFolder)) {
        const fs::path folder = given;
        const auto waitFor = [](const std::function<bool()>& met, std::chrono::seconds most) {
            const auto deadline = std::chrono::steady_clock::now() + most;
            while (!met() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        const auto count = [&](const fs::path& where, const std::string& prefix) {
            int n = 0;
            for (const std::string& name : testutil::FolderEntries(where)) n += name.rfind(prefix, 0) == 0;
            return n;
        };
        ExportCard card(Origin());
        // Ready marks stay, so neither program can miss the other's.
        testutil::WriteTextFile(folder.parent_path() / ("ready." + std::to_string(::getpid())), "");
        waitFor([&] { return count(folder.parent_path(), "ready.") >= 2; }, std::chrono::seconds(120));
        CreatedFileWorker worker(&card.ctrl, [&](CreatedFileWorker&, const fs::path&) {
            waitFor([&] { return count(folder, ".B-1.avi.tmp") >= 2 || fs::exists(folder / "B-1.avi"); },
                    std::chrono::seconds(15));
        });
        GroupTaskEntry task = ExportTask(0, 0, 3, folder / "B");
        EXPECT_EQ(card.Export(worker, &task, 1), DoneAfter(3));
        return;
    }
    testutil::TempDir dir;
    const fs::path folder = dir / "backup";
    fs::create_directories(folder);
    testutil::WriteTextFile(folder / "B-0.avi", "the user's own file\n");
    const std::map<std::string, std::string> before = Md5s(folder);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    testutil::CommandResult runs[2];
    std::vector<std::thread> programs;
    for (testutil::CommandResult& run : runs)
        programs.emplace_back([&] {
            run = testutil::RunCommand({"env", std::string(kProgramFolder) + "=" + folder.string(), self,
                                        "--gtest_filter=DamagedSlots.TwoProgramsAtOnceKeepTheirFiles"},
                                       true);
        });
    for (std::thread& t : programs) t.join();
    for (const testutil::CommandResult& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
    EXPECT_EQ(testutil::FolderEntries(folder), (std::vector<std::string>{"B-0.avi", "B-1.avi", "B-2.avi"}));
    EXPECT_EQ(Md5s(folder)["B-0.avi"], before.at("B-0.avi"));
    for (const char* name : {"B-1.avi", "B-2.avi"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AviFile(folder / name).ZtFrames(), 30u);
        EXPECT_EQ(ProbeFile(folder / name).frames, 30);
        EXPECT_EQ(DecodeComplaints(folder / name), "");
    }
}

// ---------------------------------------------------------------------------------------------
// The ends of a job that cannot go on

// A record whose file cannot be made, for want of its folder or of a base path that names a
// file, fails the job with no file written anywhere.
TEST_F(DamagedSlots, FileThatCannotBeOpenedFailsTheJob) {
    struct Case {
        const char* name;
        std::function<GroupTaskEntry(const ExportCard&)> task;
        const char* traced;
    };
    const std::vector<Case> cases = {
        {"folder missing", [](const ExportCard& c) { return ExportTask(0, 0, 3, c.Out("missing") / "B"); },
         "AVIFileOpen"},
        {"no base path", [](const ExportCard&) { return ExportTask(0, 0, 3, fs::path()); }, "no output base path"},
        {"unpaired surrogate",
         [](const ExportCard& c) {
             GroupTaskEntry t = ExportTask(0, 0, 3, c.Out("B"));
             *std::find(std::begin(t.szBasePath), std::end(t.szBasePath), u'\0') = u'\xD800';
             return t;
         },
         "no valid text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportCard card(Origin());
        GroupTaskEntry task = c.task(card);
        testutil::TraceCapture trace;
        EXPECT_EQ(card.Export(&task, 1), (std::vector<uint32_t>{8044, 8032}));
        EXPECT_TRUE(trace.Contains(c.traced));
        for (const auto& e : fs::directory_iterator(card.dir.path())) EXPECT_EQ(e.path().filename(), "card.img");
        EXPECT_FALSE(fs::exists("-0.avi"));
    }
}

// A card that fails in the middle of a file: the job fails, the file it was writing is
// removed, and the file of the record before stays whole.
TEST_F(DamagedSlots, DeviceFailureRemovesTheOpenFileAndKeepsTheFinishedOnes) {
    // The third slot's tail areas lie beyond the card's end, though its entry's file, 1 MiB
    // long, lies on it (and the directory ends before the slots behind it).
    testutil::TempDir cut;
    cardtest::CopyImage(Origin(), cut / "cut.img");
    cardtest::WriteText(cut / "cut.img", jobtest::EntryAddress(3), std::string(1, '\0'));
    cardtest::WriteValue<uint32_t>(cut / "cut.img", jobtest::EntryAddress(2) + 28, 1u << 20);
    fs::resize_file(cut / "cut.img", SlotAt(2) + (1u << 20));
    ExportCard card(cut / "cut.img");
    GroupTaskEntry tasks[] = {ExportTask(0, 0, 1, card.Out("A")), ExportTask(1, 1, 2, card.Out("B"))};
    CSourceBoxCtx worker(&card.ctrl);
    EXPECT_EQ(card.Export(worker, tasks, 2), (std::vector<uint32_t>{8044, 8026, 8026, 8032}));
    EXPECT_FALSE(worker.IsDeviceOpen());
    EXPECT_FALSE(fs::exists(card.Out("B-0.avi")));
    const AviFile f(card.Out("A-0.avi"));
    ASSERT_TRUE(f.parsed);
    EXPECT_EQ(f.ZtFrames(), 10u);
    EXPECT_EQ(f.TrailingIds().back(), "zth1");
    EXPECT_EQ(ProbeFile(card.Out("A-0.avi")).frames, 10);
    EXPECT_EQ(DecodeComplaints(card.Out("A-0.avi")), "");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(card.dir.path()))
        if (e.path().filename() != "card.img") left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"A-0.avi"});
}

// An index or a movie list that cannot lie in its slot cannot be read: the job fails with its
// error message alone, the file being written goes and the files finished before it stay.
TEST_F(DamagedSlots, IndexOutOfRangeFailsTheJob) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> patch;
        std::vector<uint32_t> messages;
        std::vector<fs::path> left;
        const char* traced;
    };
    const std::vector<Case> cases = {
        {"index of the second run's first recording",
         [](const fs::path& img) { WriteValue<uint32_t>(img, IndexSectorAt(img, 1) + 12, 0xFFFFFFF0u); },
         {8044, 8026, 8032}, {"A-0.avi"}, "index of 4294967280 bytes outside the recording"},
        {"movie list of the second run's second recording",
         [](const fs::path& img) { WriteValue<uint32_t>(img, SlotAt(2) + 504, 0xFFFFFF00u); },
         {8044, 8026, 8026, 8032}, {"A-0.avi"}, "movie list of 4294967040 bytes outside the recording"},
        {"movie list of the first run's only recording",
         [](const fs::path& img) { WriteValue<uint32_t>(img, SlotAt(0) + 504, 0xFFFFFF00u); }, {8044, 8032}, {},
         "movie list of 4294967040 bytes outside the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportCard card(Origin());
        c.patch(card.image);
        testutil::TraceCapture trace;
        GroupTaskEntry tasks[] = {ExportTask(0, 0, 1, card.Out("A")), ExportTask(1, 1, 2, card.Out("B"))};
        EXPECT_EQ(card.Export(tasks, 2), c.messages);
        EXPECT_TRUE(trace.Contains(c.traced));
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(card.dir.path()))
            if (e.path().filename() != "card.img") left.push_back(e.path().filename());
        EXPECT_EQ(left, c.left);
        if (!c.left.empty()) {
            EXPECT_EQ(AviFile(card.Out("A-0.avi")).ZtFrames(), 10u);
        }
    }
}

// Exporting again where an earlier export lies: the disk fills, the job ends with its one
// message, and the earlier file and a file of the user's stay byte for byte; nothing is left
// half written.
TEST_F(DamagedSlots, FullDiskKeepsTheEarlierExportAndTheFolder) {
    ExportCard card(Origin());
    GroupTaskEntry one = ExportTask(0, 0, 1, card.Out("one"));
    ASSERT_EQ(card.Export(&one, 1), DoneAfter(1));
    const uint64_t oneFile = fs::file_size(card.Out("one-0.avi"));
    // Room for the earlier file, the user's and most of a second one-recording file, not for
    // the three recordings.
    const fs::path small = card.Out("small");
    testutil::SmallFileSystem mounted(small, 2 * oneFile + 4096);
    if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
    fs::copy_file(card.Out("one-0.avi"), small / "B-0.avi");
    { std::ofstream(small / "notes.txt") << "the user's own file\n"; }
    const Bytes earlier = ReadAll(small / "B-0.avi");
    const Bytes notes = ReadAll(small / "notes.txt");

    ExportCard again(Origin());
    GroupTaskEntry task = ExportTask(0, 0, 3, small / "B");
    const std::vector<uint32_t> messages = again.Export(&task, 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), 8045u);
    EXPECT_EQ(again.owner->Count(8045), 1u);
    EXPECT_EQ(again.owner->Messages().back().lParam, 353);
    EXPECT_EQ(again.owner->Count(8032), 0u);
    EXPECT_EQ(ReadAll(small / "B-0.avi"), earlier);
    EXPECT_EQ(ReadAll(small / "notes.txt"), notes);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"B-0.avi", "notes.txt"}));
}

// A full disk: the job ends as done, asks the window for message 353 after its end message,
// and leaves no file that is not a whole recording.
TEST_F(DamagedSlots, FullDiskEndsTheJobWithTheMessageAndNoBrokenFile) {
    ExportCard card(Origin());
    const fs::path small = card.Out("small");
    testutil::SmallFileSystem mounted(small, 48 * 1024);
    if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
    GroupTaskEntry task = ExportTask(0, 0, 3, small / "B");
    EXPECT_EQ(card.Export(&task, 1), (std::vector<uint32_t>{8044, 8025, 8045}));
    EXPECT_EQ(card.owner->Messages().back().lParam, 353);
    EXPECT_TRUE(fs::is_empty(small));
}

// Where the file system has no locks, the export is written, beside an earlier one too, and the
// folder holds nothing else afterwards.
TEST_F(DamagedSlots, ExportIsWrittenWhereTheFileSystemHasNoLocks) {
    ExportCard card(Origin());
    const fs::path folder = card.Out("backup");
    fs::create_directories(folder);
    const platform::FileSystemWithoutLocks noLocks;
    for (int request = 0; request < 2; ++request) {
        card.owner->Clear();
        GroupTaskEntry task = ExportTask(0, 0, 3, folder / "B");
        EXPECT_EQ(card.Export(&task, 1), DoneAfter(3));
        const std::string name = "B-" + std::to_string(request) + ".avi";
        EXPECT_EQ(testutil::FolderEntries(folder).size(), size_t(request) + 1);
        EXPECT_EQ(testutil::FolderEntries(folder).back(), name);
        EXPECT_EQ(AviFile(folder / name).ZtFrames(), 30u);
        EXPECT_EQ(ProbeFile(folder / name).frames, 30);
    }
    EXPECT_GT(noLocks.Refused(), 0);
}

std::vector<fs::path> Left(const fs::path& folder) {
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "card.img") left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    return left;
}

// A stop while a file is being written: the cut file stays, whole as a file, under the first
// free name, and an earlier complete export of the name stays byte for byte beside it. Neither
// leaves a temporary file, and the job ends as done.
TEST_F(DamagedSlots, StoppedExportStaysBesideAnEarlierFile) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "beside an earlier export" : "where none stood");
        ExportCard card(Origin());
        Bytes before;
        if (earlier) {
            GroupTaskEntry first = ExportTask(0, 0, 3, card.Out("B"));
            ASSERT_EQ(card.Export(&first, 1), DoneAfter(3));
            before = ReadAll(card.Out("B-0.avi"));
        }
        ExportCard again(Origin());
        CreatedFileWorker worker(&again.ctrl, [](CreatedFileWorker& w, const fs::path&) { w.ClearRunning(); });
        GroupTaskEntry task = ExportTask(0, 0, 3, card.Out("B"));
        EXPECT_EQ(again.Export(worker, &task, 1), (std::vector<uint32_t>{8044, 8025}));
        const std::string cutName = earlier ? "B-1.avi" : "B-0.avi";
        const std::vector<fs::path> left =
            earlier ? std::vector<fs::path>{"B-0.avi", "B-1.avi"} : std::vector<fs::path>{"B-0.avi"};
        EXPECT_EQ(Left(card.dir.path()), left);
        if (earlier) {
            EXPECT_EQ(ReadAll(card.Out("B-0.avi")), before);
        }
        const AviFile cut(card.Out(cutName));
        ASSERT_TRUE(cut.parsed);
        EXPECT_EQ(cut.ZtFrames(), 0u);
    }
}

// A link put at the temporary name after the file was made, before its first byte: the export
// writes through the descriptor it made the file with, so the file the link names stays as it
// was, and the link does not become the export.
TEST_F(DamagedSlots, LinkAtTheTemporaryNameIsNotWrittenThrough) {
    ExportCard card(Origin());
    const fs::path victim = card.Out("victim");
    { std::ofstream(victim) << "someone else's file\n"; }
    const Bytes before = ReadAll(victim);
    CreatedFileWorker worker(&card.ctrl, [&](CreatedFileWorker&, const fs::path& temp) {
        fs::remove(temp);
        fs::create_symlink(victim, temp);
    });
    GroupTaskEntry task = ExportTask(0, 0, 1, card.Out("B"));
    const std::vector<uint32_t> messages = card.Export(worker, &task, 1);
    EXPECT_EQ(ReadAll(victim), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(card.Out("B-0.avi"))));
    // The file could not take its name: the job ends with the disk message.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), 8045u);
}

TEST(ExportJob, SideBySideRecordingIsExportedWhole) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path origin =
        CachedRecordedCard({{0, {"--frames", "2", "--fps", "2", "--size", "1280x480", "--start", Start(0)}}});
    ASSERT_FALSE(origin.empty());
    ExportCard card(origin);
    GroupTaskEntry task = ExportTask(0, 0, 1, card.Out("B"));
    EXPECT_EQ(card.Export(&task, 1), DoneAfter(1));
    const Probe p = ProbeFile(card.Out("B-0.avi"));
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.frames, 2);
    const AviFile f(card.Out("B-0.avi"));
    ASSERT_TRUE(f.Trailing("zth1"));
    EXPECT_EQ(f.Trailing("zth1")->data[15], recdata::kRes1280x480);
}

}  // namespace
}  // namespace exportjob_test
