// The repair job on card images whose slots hold recordings the recorder never finished: the
// index it writes, the stretching of short seconds, the header fields, the cleared tails, and
// that it changes nothing else, and nothing at all when a slot's header is hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/play/MediaPlayCtrl.h"
#include "engine/repairjob_cards.h"
#include "storage/AviDec.h"
#include "storage/AviFormat.h"
#include "storage/LittleEndian.h"
#include "storage/WDiskSystem.h"

namespace repairjob_test {
namespace {

using namespace jobtest;
using namespace repairtest;
using avifix::Bytes;
using cardtest::CopyImage;
using cardtest::FingerprintOf;
using cardtest::ReadBytes;
using cardtest::WriteBytes;

constexpr uint64_t kVideoLengthAt = 140;
constexpr uint64_t kAudioLengthAt = 408;

uint32_t U32At(const std::filesystem::path& image, uint64_t address) {
    const Bytes b = ReadBytes(image, address, 4);
    return b.size() == 4 ? Le32(b.data()) : 0xDEADBEEF;
}

// What the repair of one slot must give.
struct Expected {
    uint32_t slot;
    // Per second (0-based): the input positions whose entry appears once more in the
    // stretched second.
    std::map<int, std::vector<int>> repeats;
    uint32_t frames;
    uint32_t audioLength;
};

std::vector<int> Times(int n, int value) { return std::vector<int>(n, value); }

// The repair of every damaged slot of the card. The stretched seconds follow the spreading
// rule: 28 entries at 30 frames a second repeat d0 and d13; 20 at 25 repeat d0, d3, d7, d11
// and d15.
const std::vector<Expected>& Repairs() {
    static const std::vector<Expected> table = {
        // 30 and 28 frames, then 3 of an unfinished second: two of them are listed.
        {1, {{1, {0, 13}}}, 30 + 30 + 2 + 1, 67},
        // 15 frames a second are never stretched.
        {2, {}, 15 + 13 + 1, 30},
        {3, {{1, {0, 3, 7, 11, 15}}}, 25 + 25 + 1, 54},
        // Ends right after an audio chunk: everything is listed.
        {4, {}, 30 + 30 + 1, 65},
        // A second far longer than the pending entries hold is listed whole.
        {5, {}, 300 + 1, 321},
        {6, {}, 30 + 259 + 1, 309},
        // No chunk at all: an empty index.
        {7, {}, 1, 1},
        {8, {{0, {0}}, {1, {0, 2, 4, 6, 9, 11, 14, 16, 18}}, {2, Times(29, 0)}}, 30 + 30 + 30 + 1, 97},
    };
    return table;
}

const Expected& RepairOf(uint32_t slot) {
    for (const Expected& e : Repairs())
        if (e.slot == slot) return e;
    ADD_FAILURE() << "no repair of slot " << slot;
    return Repairs().front();
}

avi::IndexEntry EntryOf(const ManifestLine& chunk) {
    // Manifest offsets are of the chunk's data; index offsets of its header from "movi".
    const uint32_t id = chunk.kind == "video" ? avi::kChunkVideoDc : avi::kChunkAudio;
    return {id, 0x10, static_cast<uint32_t>(chunk.offset - 8 - slot::kIndexAfterList), chunk.size};
}

// The index the repair must write, from the chunks the fixture wrote.
std::vector<avi::IndexEntry> ExpectedIndex(const std::vector<ManifestLine>& manifest, const Expected& e) {
    std::vector<avi::IndexEntry> out, second;
    int number = 0;
    for (const ManifestLine& chunk : manifest) {
        if (chunk.kind == "video") {
            second.push_back(EntryOf(chunk));
        } else if (chunk.kind == "audio") {
            const auto it = e.repeats.find(number);
            std::vector<int> extra = it == e.repeats.end() ? std::vector<int>{} : it->second;
            for (int i = 0; i < static_cast<int>(second.size()); ++i)
                for (int k = 0; k <= static_cast<int>(std::count(extra.begin(), extra.end(), i)); ++k)
                    out.push_back(second[i]);
            out.push_back(EntryOf(chunk));
            second.clear();
            ++number;
        }
    }
    if (!second.empty()) second.pop_back();
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

uint32_t MovieLength(const std::filesystem::path& image, uint32_t s) {
    return U32At(image, SlotAddress(s) + slot::kMovieListLength);
}

// Writes into an image what the repair of one slot must write there.
void ApplyRepair(const std::filesystem::path& image, const Expected& e, const std::vector<avi::IndexEntry>& index) {
    const uint64_t s = SlotAddress(e.slot);
    Bytes header = ReadBytes(image, s, 512);
    avifix::PatchU32(header, slot::kTotalFrames, e.frames);
    avifix::PatchU32(header, kVideoLengthAt, e.frames);
    avifix::PatchU32(header, kAudioLengthAt, e.audioLength);
    // The RIFF form takes in the index that now follows the movie list.
    const uint32_t form = MovieLength(image, e.slot) + 508 + static_cast<uint32_t>(index.size() * 16);
    avifix::PatchU32(header, 4, std::max(form, Le32(header.data() + 4)));
    WriteBytes(image, s, header.data(), header.size());
    Bytes sectors(16 + index.size() * 16);
    sectors.resize((sectors.size() + 511) / 512 * 512);
    std::memcpy(sectors.data(), "00dc", 4);
    avifix::PatchU32(sectors, 4, 16);
    std::memcpy(sectors.data() + 8, "idx1", 4);
    avifix::PatchU32(sectors, 12, static_cast<uint32_t>(index.size() * 16));
    if (!index.empty()) std::memcpy(sectors.data() + 16, index.data(), index.size() * 16);
    WriteBytes(image, s + MovieLength(image, e.slot) + slot::kMovieList, sectors.data(), sectors.size());
    const Bytes zero(2 * slot::kTailAreaSize, 0);
    WriteBytes(image, s + slot::kGSensorArea, zero.data(), zero.size());
}

std::vector<GroupTaskEntry> TasksFor(std::initializer_list<int32_t> dirIndices) {
    std::vector<GroupTaskEntry> tasks;
    for (int32_t d : dirIndices) tasks.push_back(Task(d, 0, 0));
    return tasks;
}

std::vector<uint32_t> Progress(size_t n) { return std::vector<uint32_t>(n, WM_ENGINE_JOB_PROGRESS); }
std::vector<uint32_t> Then(std::vector<uint32_t> a, std::initializer_list<uint32_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------

TEST(RepairJob, RebuildsTheIndexAndCountsOfEveryDamagedSlot) {
    RepairCard rc;
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath(rc.VolumePath());
    std::vector<GroupTaskEntry> tasks;
    for (const Expected& e : Repairs()) tasks.push_back(Task(static_cast<int32_t>(e.slot), 0, 0));
    const std::vector<GroupTaskEntry> given = tasks;
    ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), static_cast<int32_t>(tasks.size()), AVI_EVENT_REPAIR_BY_GROUP));
    EXPECT_EQ(rc.owner->Numbers(),
              Then(Progress(1 + Repairs().size()), {WM_ENGINE_REPAIR_DONE, WM_ENGINE_JOB_DONE}));
    // The records are only read.
    EXPECT_EQ(std::memcmp(tasks.data(), given.data(), tasks.size() * sizeof tasks[0]), 0);

    const auto expectedImage = rc.dir / "expected.img";
    CopyImage(Base().image, expectedImage);
    for (const Expected& e : Repairs()) {
        SCOPED_TRACE("slot " + std::to_string(e.slot));
        const uint64_t s = SlotAddress(e.slot);
        const auto& manifest = Base().manifests.at(e.slot);
        const std::vector<avi::IndexEntry> index = ExpectedIndex(manifest, e);
        ASSERT_EQ(index.size() - std::count_if(index.begin(), index.end(),
                                               [](const auto& x) { return x.ckid == avi::kChunkAudio; }),
                  e.frames - 1);

        // The index header sector starts where the movie list's length says.
        const uint64_t head = s + MovieLength(rc.image, e.slot) + slot::kMovieList;
        ASSERT_EQ(head % 512, 0u);
        const Bytes lead = ReadBytes(rc.image, head, 16);
        EXPECT_EQ(std::string(lead.begin(), lead.begin() + 4), "00dc");
        EXPECT_EQ(Le32(lead.data() + 4), 16u);
        EXPECT_EQ(std::string(lead.begin() + 8, lead.begin() + 12), "idx1");
        EXPECT_EQ(Le32(lead.data() + 12), index.size() * 16);

        const Bytes got = ReadBytes(rc.image, head + 16, index.size() * 16);
        for (size_t i = 0; i < index.size(); ++i) {
            avi::IndexEntry entry{};
            std::memcpy(&entry, got.data() + i * 16, 16);
            EXPECT_EQ(std::memcmp(&entry, &index[i], 16), 0) << "entry " << i;
            // Every entry names a chunk of its own id and size.
            const Bytes chunk = ReadBytes(rc.image, s + slot::kIndexAfterList + entry.dwChunkOffset, 8);
            EXPECT_EQ(Le32(chunk.data()), entry.ckid) << "entry " << i;
            EXPECT_EQ(Le32(chunk.data() + 4), entry.dwChunkLength) << "entry " << i;
        }

        EXPECT_EQ(U32At(rc.image, s + slot::kTotalFrames), e.frames);
        EXPECT_EQ(U32At(rc.image, s + kVideoLengthAt), e.frames);
        EXPECT_EQ(U32At(rc.image, s + kAudioLengthAt), e.audioLength);
        const Bytes tails = ReadBytes(rc.image, s + slot::kGSensorArea, 2 * slot::kTailAreaSize);
        EXPECT_TRUE(std::all_of(tails.begin(), tails.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(ReadBytes(rc.image, s + slot::kIqArea, slot::kTailAreaSize),
                  ReadBytes(Base().image, s + slot::kIqArea, slot::kTailAreaSize));
        ApplyRepair(expectedImage, e, index);
    }
    // Not one byte more.
    EXPECT_EQ(ContentOf(rc.image), ContentOf(expectedImage));
}

TEST(RepairJob, RepairedRecordingsArePlayable) {
    RepairCard rc;
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath(rc.VolumePath());
    std::vector<GroupTaskEntry> tasks = TasksFor({1, 3});
    ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 2, AVI_EVENT_REPAIR_BY_GROUP));

    // A new scan no longer finds them damaged.
    CSourceBoxCtx rescan(&rc.ctrl);
    ASSERT_NE(rescan.ScanCard(), nullptr);
    std::map<int, const FileEntry*> by;
    for (const FileEntry* e : rescan.ScanList()) by[e->nDirIndex] = e;
    EXPECT_EQ(by.at(1)->nTotalFrames, 63u);
    EXPECT_EQ(by.at(1)->bDamaged, 0);
    EXPECT_EQ(by.at(3)->nTotalFrames, 51u);
    EXPECT_EQ(by.at(2)->bDamaged, 1);

    // The play list of the card lists them with their frames.
    WDiskSystem disk;
    ASSERT_EQ(disk.Init(static_cast<char16_t>(rc.registration->Letter())), 0);
    MediaPlayCtrl player(nullptr, &disk, nullptr);
    player.SetSourceType(MediaPlayCtrl::kSourceCard);
    ASSERT_GT(player.LoadFileList(std::filesystem::path()), 0);
    std::map<int, uint32_t> frames;
    for (const ZTFileInfo& f : player.FileList()) {
        uint32_t n = 0;
        std::memcpy(&n, f.info + recdata::kZtTotalFrames - ztinfo::kMark, 4);
        frames[f.info[ztinfo::kDirIndex]] = n;
    }
    disk.Close();
    EXPECT_EQ(frames.at(1), 63u);
    EXPECT_EQ(frames.at(3), 51u);

    // The slot reads through its new index: every frame of the stretched second, repeats
    // included, is the picture of the chunk its entry names.
    const auto& manifest = Base().manifests.at(3);
    const std::vector<avi::IndexEntry> index = ExpectedIndex(manifest, RepairOf(3));
    avifix::WindowFileIO file(SlotAddress(3), slot::kSlotSize);
    AVIDec dec(&file);
    ASSERT_EQ(dec.Open(rc.image, 1), 0);
    EXPECT_EQ(dec.TotalFrames(), 51u);
    EXPECT_EQ(dec.IndexEntryCount(), index.size());
    VideoFrameBuf* frame = nullptr;
    uint32_t n = 0;
    for (const avi::IndexEntry& entry : index) {
        if (entry.ckid != avi::kChunkVideoDc) continue;
        ASSERT_NE(dec.ReadVideoFrame(&frame), nullptr) << "frame " << n;
        ASSERT_EQ(frame->nDataSize, entry.dwChunkLength) << "frame " << n;
        EXPECT_EQ(Bytes(frame->pData, frame->pData + frame->nDataSize),
                  ReadBytes(rc.image, SlotAddress(3) + slot::kIndexAfterList + entry.dwChunkOffset + 8,
                            entry.dwChunkLength))
            << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, 50u);
    if (frame) dec.ReleaseVideoBuf(frame);
}

TEST(RepairJob, RepairsOnlyTheDamagedRecordingsTheRecordsName) {
    RepairCard rc;
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath(rc.VolumePath());
    // The finished recording in slot 0 would lose its recorder data; slot 2 is named twice;
    // no recording has directory index 40.
    std::vector<GroupTaskEntry> tasks = TasksFor({0, 2, 40, 2});
    ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 4, AVI_EVENT_REPAIR_BY_GROUP));
    // The start, then one step per record that names a recording.
    EXPECT_EQ(rc.owner->Numbers(), Then(Progress(4), {WM_ENGINE_REPAIR_DONE, WM_ENGINE_JOB_DONE}));
    const auto expected = rc.dir / "expected.img";
    CopyImage(Base().image, expected);
    ApplyRepair(expected, RepairOf(2), ExpectedIndex(Base().manifests.at(2), RepairOf(2)));
    EXPECT_EQ(ContentOf(rc.image), ContentOf(expected));
}

// The directory entry of slot 59, past the 59 slots of the card, names a slot of its own.
void AddEntry(const std::filesystem::path& image, uint32_t cluster) {
    uint8_t entry[32] = {'P', 'I', 'C', 'T', '0', '0', '6', '0', 'A', 'V', 'I', 0x20};
    entry[20] = static_cast<uint8_t>(cluster >> 16);
    entry[21] = static_cast<uint8_t>(cluster >> 24);
    entry[26] = static_cast<uint8_t>(cluster);
    entry[27] = static_cast<uint8_t>(cluster >> 8);
    entry[31] = static_cast<uint8_t>(slot::kSlotSize >> 24);  // the size of one slot
    WriteBytes(image, EntryAddress(59), entry, sizeof entry);
}

void CopyHeaderTo(const std::filesystem::path& image, uint64_t address) {
    const Bytes header = ReadBytes(image, SlotAddress(4), 512);
    WriteBytes(image, address, header.data(), header.size());
}

TEST(RepairJob, HostileSlotHeaderFailsTheJobWithNothingWritten) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> patch;
        int32_t dirIndex;
    };
    const auto setLength = [](uint32_t m) {
        return [m](const std::filesystem::path& p) { cardtest::WriteValue(p, SlotAddress(4) + slot::kMovieListLength, m); };
    };
    const uint32_t m = MovieLength(Base().image, 4);
    const uint32_t iq = static_cast<uint32_t>(slot::kIqArea);
    const std::vector<Case> cases = {
        {"index header not on a sector", setLength(m + 4), 4},
        {"index over the header sector", setLength(0), 4},
        {"index right after the header sector's list head", setLength(4), 4},
        {"index in the image-quality area", setLength(iq - 500), 4},
        {"index past the slot", setLength(0x7FFFFFFF - 511), 4},
        {"length that wraps", setLength(0xFFFFFFFF), 4},
        // Room for 31 entries below the image-quality area, and the recording needs 62.
        {"index too long for the room left", setLength(iq - 512 - 500), 4},
        {"no movie list",
         [](const auto& p) { cardtest::WriteText(p, SlotAddress(4) + slot::kIndexAfterList, "junk"); }, 4},
        {"slot inside another slot",
         [](const auto& p) {
             AddEntry(p, card::kFirstSlotCluster + 4 * card::kSlotClusters + 2048);
             CopyHeaderTo(p, SlotAddress(4) + 2048ull * card::kClusterSize);
         },
         59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairCard rc;
        c.patch(rc.image);
        const auto before = FingerprintOf(rc.image);
        CSourceBoxCtx worker(&rc.ctrl);
        worker.SetVolumePath(rc.VolumePath());
        // A sound recording earlier in the job list is not repaired either.
        std::vector<GroupTaskEntry> tasks = TasksFor({1, c.dirIndex});
        ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 2, AVI_EVENT_REPAIR_BY_GROUP));
        const auto messages = rc.owner->Messages();
        ASSERT_EQ(rc.owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_ERROR}));
        EXPECT_EQ(messages.back().lParam, kEngineJobFailed);
        EXPECT_EQ(FingerprintOf(rc.image), before);
    }
}

// A chunk whose size runs past the chunk area ends the walk there, however large the size:
// the first second is listed, and the steps never go backwards or past the index.
TEST(RepairJob, ChunkRunningPastTheChunkAreaEndsTheWalk) {
    const auto& manifest = Base().manifests.at(4);
    ASSERT_GE(manifest.size(), 32u);
    const ManifestLine& cut = manifest[31];  // the second second's first video chunk
    ASSERT_EQ(cut.kind, "video");
    const uint64_t s = SlotAddress(4);
    const uint64_t room = MovieLength(Base().image, 4) + slot::kMovieList - (cut.offset - 8);
    for (const uint32_t size : {0xFFFFFFF8u, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(room - 8 + 1)}) {
        SCOPED_TRACE(size);
        RepairCard rc;
        cardtest::WriteValue(rc.image, s + cut.offset - 4, size);
        const auto patched = rc.dir / "patched.img";
        CopyImage(rc.image, patched);
        CSourceBoxCtx worker(&rc.ctrl);
        worker.SetVolumePath(rc.VolumePath());
        std::vector<GroupTaskEntry> tasks = TasksFor({4});
        ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 1, AVI_EVENT_REPAIR_BY_GROUP));
        EXPECT_EQ(rc.owner->Numbers(), Then(Progress(2), {WM_ENGINE_REPAIR_DONE, WM_ENGINE_JOB_DONE}));
        const std::vector<ManifestLine> firstSecond(manifest.begin(), manifest.begin() + 31);
        ApplyRepair(patched, {4, {}, 31, 33}, ExpectedIndex(firstSecond, {}));
        EXPECT_EQ(ContentOf(rc.image), ContentOf(patched));
    }
}

TEST(RepairJob, FailedWriteEndsTheJobWithTheError) {
    const uint64_t s = SlotAddress(1);
    const uint64_t indexHead = s + MovieLength(Base().image, 1) + slot::kMovieList;
    const std::vector<std::pair<const char*, uint64_t>> cases = {
        {"tail areas", s + slot::kGSensorArea},
        {"first index sector", indexHead},
        {"second index sector", indexHead + 512},
        {"header sector", s},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        RepairCard rc;
        FailingWriteWorker worker(&rc.ctrl, address);
        worker.SetVolumePath(rc.VolumePath());
        std::vector<GroupTaskEntry> tasks = TasksFor({1, 2});
        ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 2, AVI_EVENT_REPAIR_BY_GROUP));
        EXPECT_EQ(rc.owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_ERROR}));
        // The header sector, written last, still marks the recording damaged.
        EXPECT_EQ(U32At(rc.image, s + slot::kTotalFrames), 0u);
        EXPECT_EQ(U32At(rc.image, SlotAddress(2) + slot::kTotalFrames), 0u);
    }
}

TEST(RepairJob, FailsWithoutTheCardsVolume) {
    RepairCard rc;
    const auto before = FingerprintOf(rc.image);
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath("\\\\.\\Q:");
    std::vector<GroupTaskEntry> tasks = TasksFor({1});
    ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 1, AVI_EVENT_REPAIR_BY_GROUP));
    EXPECT_EQ(rc.owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_ERROR}));
    EXPECT_EQ(FingerprintOf(rc.image), before);
}

// The progress step waits for the window; a window that is gone or no longer takes messages
// answers at once, and the job runs to its end.
TEST(RepairJob, WindowThatIsGoneDoesNotHoldTheJob) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed window" : "no window");
        RepairCard rc;
        if (closed)
            rc.owner->Close();
        else
            rc.ctrl.SetNotifyWindows(nullptr, nullptr);
        CSourceBoxCtx worker(&rc.ctrl);
        worker.SetVolumePath(rc.VolumePath());
        std::vector<GroupTaskEntry> tasks = TasksFor({1});
        worker.SetGroupRequest(tasks.data(), 1, AVI_EVENT_REPAIR_BY_GROUP);
        ASSERT_TRUE(worker.Start());
        worker.WaitForJobEnd();
        worker.Close();
        EXPECT_TRUE(rc.owner->Messages().empty());
        EXPECT_EQ(U32At(rc.image, SlotAddress(1) + slot::kTotalFrames), 63u);
    }
}

// The progress step is handled by the window before the job goes on.
TEST(RepairJob, ProgressStepWaitsForTheWindow) {
    RepairCard rc;
    std::vector<uint32_t> framesSeen;
    rc.owner->SetSendHandler([&](const platform::Message& m) -> intptr_t {
        EXPECT_EQ(m.message, WM_ENGINE_JOB_PROGRESS);
        EXPECT_EQ(m.wParam, reinterpret_cast<uintptr_t>(&rc.ctrl));
        framesSeen.push_back(U32At(rc.image, SlotAddress(1) + slot::kTotalFrames));
        return 0;
    });
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath(rc.VolumePath());
    std::vector<GroupTaskEntry> tasks = TasksFor({1});
    ASSERT_TRUE(RunJob(worker, *rc.owner, tasks.data(), 1, AVI_EVENT_REPAIR_BY_GROUP));
    // Before the first write, and after the recording's last.
    EXPECT_EQ(framesSeen, (std::vector<uint32_t>{0, 63}));
}

TEST(RepairJob, OnALoopDevice) {
    testutil::TempDir dir;
    const auto image = dir / "card.img";
    CopyImage(Base().image, image);
    const auto expected = dir / "expected.img";
    CopyImage(Base().image, expected);
    ApplyRepair(expected, RepairOf(1), ExpectedIndex(Base().manifests.at(1), RepairOf(1)));
    {
        auto card = LoopJobCard::Attach(image);
        if (!card) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        std::vector<GroupTaskEntry> tasks = TasksFor({1});
        ASSERT_TRUE(card->Run(tasks.data(), 1, AVI_EVENT_REPAIR_BY_GROUP));
        EXPECT_EQ(card->owner->Numbers(), Then(Progress(2), {WM_ENGINE_REPAIR_DONE, WM_ENGINE_JOB_DONE}));
    }
    EXPECT_EQ(ContentOf(image), ContentOf(expected));
}

}  // namespace
}  // namespace repairjob_test
