#pragma once
// Cards for the export job: recorder cards whose slots hold real recordings made by the fixture
// tool (several generators at a time), the chunk manifests of those recordings, sparse copies
// to patch, and an independent reader of the AVI files the job writes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/AviFixtures.h"
#include "common/FixtureTool.h"
#include "common/Json.h"
#include "common/TempDir.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "engine/sourcebox_cards.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/LittleEndian.h"
#include "storage/wdisksystem_cards.h"

namespace exporttest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One recording for a slot: the fixture tool's "avi" options (start time included).
struct Recording {
    int slot;
    std::vector<std::string> args;
};

// The manifest of one recording: chunk kind ("video", "audio", "ZTGI"...), number, data offset
// from the slot start, size.
using Chunk = avifix::ManifestLine;
using avifix::OfKind;
using avifix::ReadAll;

inline fs::path ManifestOf(const fs::path& image, int slot) {
    return image.parent_path() / ("manifest-" + std::to_string(slot));
}

inline std::string Start(int minute) { return "24,5,17,8," + std::to_string(minute) + ",0"; }

// One second at 10 frames a second, 320x240, starting at the given minute.
inline std::vector<std::string> Small(int minute, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--seconds", "1", "--fps", "10", "--size", "320x240", "--start", Start(minute)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Slots 0 to 29 a minute apart; odd slots miss one frame (9), slot 28 has its own
// sensitivities 1, 2, 3 and slot 29 no GPS data.
inline std::vector<Recording> ThirtyRecordings() {
    std::vector<Recording> recs;
    for (int i = 0; i < 30; ++i) {
        std::vector<std::string> more;
        if (i % 2) more = {"--short", "0"};
        if (i == 28) more.insert(more.end(), {"--sens", "1,2,3"});
        if (i == 29) more.push_back("--no-gps");
        recs.push_back({i, Small(i, more)});
    }
    return recs;
}

// Slots 0 to 2, ten frames and one second of sound each.
inline std::vector<Recording> ThreeRecordings() { return {{0, Small(0)}, {1, Small(1)}, {2, Small(2)}}; }

inline std::vector<Chunk> ReadManifest(const fs::path& p) { return avifix::ReadManifest(p); }

// The card with one directory entry per recording (and the card tool's `cardArgs`, such as
// lock flags), then every recording written into its slot by the fixture tool, eight generators
// at a time. Manifests lie beside the image.
inline bool MakeRecordedCard(const fs::path& image, const std::vector<Recording>& recordings,
                             std::vector<std::string> cardArgs = {}) {
    for (const Recording& r : recordings) {
        cardArgs.push_back("--recording");
        cardArgs.push_back(std::to_string(r.slot));
    }
    if (cardtest::MakeCard(image, cardtest::k8GiBSectors, cardArgs).isNull()) return false;
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < recordings.size();) {
                const Recording& r = recordings[i];
                std::vector<std::string> args = {"-", "--into-card", image.string() + ":" + std::to_string(r.slot),
                                                 "--manifest", ManifestOf(image, r.slot).string()};
                args.insert(args.end(), r.args.begin(), r.args.end());
                const auto made = testutil::RunFixtureTool("avi", args, true);
                if (made.exitCode != 0) {
                    ADD_FAILURE() << made.output;
                    ok = false;
                }
            }
        });
    for (std::thread& t : workers) t.join();
    return ok;
}

// The same card made once for every test process of the build and kept in the build tree
// (keyed by the recordings and the generators' code); its image, or an empty path. Copy it
// before changing it.
inline fs::path CachedRecordedCard(const std::vector<Recording>& recordings,
                                   const std::vector<std::string>& cardArgs = {}) {
    std::string key;
    for (const std::string& a : cardArgs) key += a + '\0';
    for (const Recording& r : recordings) {
        key += std::to_string(r.slot);
        for (const std::string& a : r.args) key += '\0' + a;
        key += '\n';
    }
    const fs::path tools = fs::path(KIV_FIXTURE_TOOL).parent_path();
    for (const char* gen : {"recavi.py", "cardimage.py"}) {
        const Bytes code = ReadAll(tools / gen);
        key.append(code.begin(), code.end());
    }
    char name[40];
    std::snprintf(name, sizeof name, "card-%016zx", std::hash<std::string>{}(key));
    const fs::path cache = testutil::FixtureCacheDir();
    const fs::path dir = cache / name;
    const testutil::FixtureLock lock(name);
    if (fs::exists(dir / "card.img")) return dir / "card.img";
    const fs::path tmp = cache / (std::string(name) + "." + std::to_string(::getpid()) + ".tmp");
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    if (!MakeRecordedCard(tmp / "card.img", recordings, cardArgs)) return {};
    std::error_code ec;
    fs::rename(tmp, dir, ec);
    fs::remove_all(tmp, ec);
    return fs::exists(dir / "card.img") ? dir / "card.img" : fs::path();
}

// Where the recording of a slot lies on the 8 GiB card, and its index.
inline uint64_t SlotAt(int slot) { return jobtest::SlotAddress(static_cast<uint32_t>(slot)); }
inline uint64_t IndexSectorAt(const fs::path& image, int slot) {
    const Bytes l = cardtest::ReadBytes(image, SlotAt(slot) + 504, 4);
    return SlotAt(slot) + Le32(l.data()) + 500;
}
// Entry k of the slot's index (the entries follow the 8 bytes before "idx1" and its header).
inline uint64_t IndexEntryAt(const fs::path& image, int slot, int k) { return IndexSectorAt(image, slot) + 16 + 16u * k; }

// The slot's AVI as a file of its own (what the recorder wrote, for outside decoders).
inline fs::path ExtractSlotAvi(const fs::path& image, int slot, const fs::path& out) {
    const Bytes head = cardtest::ReadBytes(image, SlotAt(slot), 8);
    const Bytes avi = cardtest::ReadBytes(image, SlotAt(slot), Le32(head.data() + 4) + 8);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(avi.data()),
                                               static_cast<std::streamsize>(avi.size()));
    return out;
}

// ---- The files the job writes, read without the program's own reader ----------------------

struct AviChunk {
    std::string id;
    Bytes data;
};

// The top-level chunks after the RIFF form, and the chunks of its movie list.
struct AviFile {
    Bytes bytes;
    std::vector<AviChunk> movie;
    std::vector<AviChunk> trailing;
    std::vector<avi::IndexEntry> index;
    bool parsed = false;

    explicit AviFile(const fs::path& p) : bytes(ReadAll(p)) {
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return;
        const uint64_t formEnd = 8 + uint64_t{Le32(&bytes[4])};
        if (formEnd > bytes.size()) return;
        for (uint64_t at = 12; at + 8 <= formEnd;) {
            const uint32_t size = Le32(&bytes[at + 4]);
            if (std::memcmp(&bytes[at], "LIST", 4) == 0 && std::memcmp(&bytes[at + 8], "movi", 4) == 0) {
                for (uint64_t c = at + 12; c + 8 <= at + 8 + size;) {
                    const uint32_t n = Le32(&bytes[c + 4]);
                    movie.push_back({std::string(reinterpret_cast<const char*>(&bytes[c]), 4),
                                     Bytes(bytes.begin() + c + 8, bytes.begin() + c + 8 + n)});
                    c += 8 + n + (n & 1);
                }
            } else if (std::memcmp(&bytes[at], "idx1", 4) == 0) {
                for (uint32_t k = 0; k + 16 <= size; k += 16) {
                    avi::IndexEntry e{};
                    std::memcpy(&e, &bytes[at + 8 + k], sizeof e);
                    index.push_back(e);
                }
            }
            at += 8 + size + (size & 1);
        }
        for (uint64_t at = formEnd; at + 8 <= bytes.size();) {
            const uint32_t n = Le32(&bytes[at + 4]);
            if (at + 8 + n > bytes.size()) return;
            trailing.push_back({std::string(reinterpret_cast<const char*>(&bytes[at]), 4),
                                Bytes(bytes.begin() + at + 8, bytes.begin() + at + 8 + n)});
            at += 8 + n;
        }
        parsed = true;
    }
    const AviChunk* Trailing(const std::string& id) const {
        for (const AviChunk& c : trailing)
            if (c.id == id) return &c;
        return nullptr;
    }
    std::vector<std::string> TrailingIds() const {
        std::vector<std::string> out;
        for (const AviChunk& c : trailing) out.push_back(c.id);
        return out;
    }
    // Total frames of the recorder header.
    uint32_t ZtFrames() const {
        const AviChunk* z = Trailing("zth1");
        return z && z->data.size() == 36 ? Le32(&z->data[32]) : 0;
    }
    // Video frames as the index counts them (dummy frames are repeated entries).
    uint32_t IndexedFrames() const {
        uint32_t n = 0;
        for (const avi::IndexEntry& e : index) n += e.ckid == avi::kChunkVideoDb;
        return n;
    }
};

// ffprobe's view of the two streams; frames counted by decoding the packets.
struct Probe {
    bool ok = false;
    std::string video, audio;
    int width = 0, height = 0;
    std::string rate;
    int64_t frames = -1;
    int64_t sampleRate = 0, channels = 0;
};
inline Probe ProbeFile(const fs::path& f) {
    Probe p;
    const auto r = testutil::RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                         "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,"
                                         "sample_rate,channels",
                                         "-of", "json", f.string()});
    bool parsed = false;
    const testutil::Json j = testutil::Json::Parse(r.output, &parsed);
    if (r.exitCode != 0 || !parsed) return p;
    const testutil::Json& streams = j["streams"];
    for (size_t i = 0; i < streams.size(); ++i) {
        const testutil::Json& s = streams[i];
        if (s["codec_type"].string() == "video") {
            p.video = s["codec_name"].string();
            p.width = static_cast<int>(s["width"].integer());
            p.height = static_cast<int>(s["height"].integer());
            p.rate = s["r_frame_rate"].string();
            p.frames = std::stoll(s["nb_read_frames"].string());
        } else if (s["codec_type"].string() == "audio") {
            p.audio = s["codec_name"].string();
            p.sampleRate = std::stoll(s["sample_rate"].string());
            p.channels = s["channels"].integer();
        }
    }
    p.ok = true;
    return p;
}

// What `ffmpeg -v error -i f -f null -` prints (nothing for a sound file).
inline std::string DecodeComplaints(const fs::path& f) {
    return testutil::RunCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", f.string(), "-f", "null", "-"}, true)
        .output;
}

// The sound of a file as ffmpeg decodes it: 16-bit samples.
inline std::vector<int16_t> DecodeSound(const fs::path& f, const fs::path& scratch) {
    const auto r = testutil::RunCommand({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", f.string(), "-map", "0:a",
                                         "-f", "s16le", "-acodec", "pcm_s16le", scratch.string()});
    std::vector<int16_t> out;
    if (r.exitCode != 0) return out;
    const Bytes b = ReadAll(scratch);
    out.resize(b.size() / 2);
    std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
}

// ---- The job ------------------------------------------------------------------------------

inline GroupTaskEntry ExportTask(int32_t dirIndex, int32_t first, int32_t count, const fs::path& base) {
    GroupTaskEntry t{};
    t.nDirIndex = dirIndex;
    t.nFirstIndex = first;
    t.nCount = count;
    const std::u16string text = base.u16string();
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 253), t.szBasePath);
    return t;
}

// A sparse copy of a recorded card, standing as the only card, with a source control object
// on it whose owner window records the messages.
struct ExportCard {
    explicit ExportCard(const fs::path& from) {
        cardtest::CopyImage(from, image);
        registration = std::make_unique<cardtest::ImageCard>(image);
        const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
        EXPECT_TRUE(disk);
        if (disk) ctrl.OpenSource("car2://" + std::to_string(disk->number));
        ctrl.SetNotifyWindows(owner, nullptr);
    }
    ExportCard(const ExportCard&) = delete;

    std::string VolumePath() const { return std::string("\\\\.\\") + registration->Letter() + ":"; }
    fs::path Out(const std::string& name) const { return dir / name; }

    // Runs the export of the records; the message numbers the owner window received.
    std::vector<uint32_t> Export(CSourceBoxCtx& worker, GroupTaskEntry* tasks, int32_t count) {
        worker.SetVolumePath(VolumePath());
        EXPECT_TRUE(jobtest::RunJob(worker, *owner, tasks, count, AVI_EVENT_RECORD_BY_GROUP));
        return owner->Numbers();
    }
    std::vector<uint32_t> Export(GroupTaskEntry* tasks, int32_t count) {
        CSourceBoxCtx worker(&ctrl);
        return Export(worker, tasks, count);
    }

    testutil::TempDir dir;
    fs::path image = dir / "card.img";
    std::unique_ptr<cardtest::ImageCard> registration;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
};

// The messages of an export that ended as done: start, one progress per second of sound, done.
inline std::vector<uint32_t> DoneAfter(size_t seconds) {
    std::vector<uint32_t> out = {8044};
    out.insert(out.end(), seconds, 8026);
    out.push_back(8025);
    return out;
}

}  // namespace exporttest
