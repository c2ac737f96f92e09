// The repair job: recordings whose recorder stopped before finishing them keep their chunks in
// their slot but have no index and no frame counts. The job walks each such slot's chunks,
// writes a new index where the slot's header says it belongs, stretches short seconds of
// video at high frame rates to whole seconds, sets the frame and audio counts of the header
// sector and clears the G-sensor and GPS tail areas.
//
// Everything in a slot comes from the card: every recording of the job is checked and walked
// once without writing before the first byte is written, so a slot whose header would send
// the index over its header sector, its image-quality data or the next recording fails the
// job with the card unchanged.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "storage/AviFormat.h"
#include "storage/LittleEndian.h"

namespace {

// The G-sensor and the GPS tail areas lie side by side up to the slot's end.
constexpr uint64_t kClearedTailBytes = 2 * uint64_t{slot::kTailAreaSize};
static_assert(slot::kGSensorArea + kClearedTailBytes == slot::kSlotSize);
static_assert(slot::kGpsArea == slot::kGSensorArea + slot::kTailAreaSize);

constexpr uint32_t kEntriesPerSector = slot::kSectorSize / avi::kIndexEntrySize;
// The recorder's index entries carry this flag word, video and audio alike.
constexpr uint32_t kEntryFlags = 0x10;
// The first index sector starts with the movie list's last 8 bytes, an empty "00dc" chunk
// header of this size, then "idx1" and the index length.
constexpr uint32_t kIndexLeadSize = 16;
// Seconds of video are stretched to whole seconds only above this frame rate.
constexpr uint32_t kStretchAboveFps = 20;
// The audio length counts 32 IMA ADPCM blocks (one second of 16160 Hz sound) per 30 frames,
// whatever the frame rate.
constexpr uint64_t kAudioBlocksPerSecond = 32;
constexpr uint64_t kFramesPerAudioSecond = 30;
// Video entries of the current second wait for its audio chunk here. A second of more video
// than the highest frame rate a header byte can give is never stretched, so a longer run
// moves into the index early without changing the result.
constexpr size_t kPendingEntries = 255;

uint64_t RoundUpToSector(uint64_t n) { return (n + slot::kSectorSize - 1) / slot::kSectorSize * slot::kSectorSize; }

}  // namespace

class RepairJob {
public:
    explicit RepairJob(CSourceBoxCtx& box) : m_box(box) {}
    bool Run(GroupTaskEntry* tasks, int32_t count);

private:
    enum class Result { kOk, kPassedOver, kRefused, kDeviceFailed };

    // A damaged recording's slot, checked, and what the checking walk found.
    struct Slot {
        FileEntry* entry = nullptr;
        uint64_t address = 0;     // the slot's header sector
        uint64_t indexHead = 0;   // the index header sector; no chunk reaches into it
        uint32_t entries = 0;     // index entries the walk makes
        uint32_t videoEntries = 0;
        uint32_t Frames() const { return videoEntries + 1; }
        uint64_t IndexEnd() const {
            return indexHead + RoundUpToSector(uint64_t{kIndexLeadSize} + uint64_t{entries} * avi::kIndexEntrySize);
        }
    };

    Result Check(FileEntry* entry, Slot& slot);
    // Walks the slot's chunks; with write set it writes the index sector by sector.
    Result Walk(Slot& slot, bool write);
    bool Repair(Slot& slot);

    // The steps of the walk.
    void AddVideo(const avi::IndexEntry& e);
    void CloseSecond(const avi::IndexEntry& audio);
    void Emit(const avi::IndexEntry& e);
    void EmitPending();
    void EmitStretched();
    bool FlushBlock(bool last);

    bool Read(uint64_t address, void* buffer, size_t n);
    void SendProgress();

    CSourceBoxCtx& m_box;

    // Walk state of the recording being walked.
    uint8_t m_nFps = 0;
    std::array<avi::IndexEntry, kPendingEntries> m_pending{};
    size_t m_nPending = 0;
    uint32_t m_nVideoInSecond = 0;
    std::array<avi::IndexEntry, kEntriesPerSector> m_block{};
    size_t m_nBlock = 0;
    bool m_bFirstBlock = true;
    uint64_t m_nIndexSector = 0;
    uint64_t m_nIndexLimit = 0;
    uint64_t m_nEntries = 0;
    uint64_t m_nVideoEntries = 0;
    bool m_bWrite = false;
    bool m_bWriteFailed = false;
    const Slot* m_pSlot = nullptr;
};

bool RepairJob::Read(uint64_t address, void* buffer, size_t n) {
    if (m_box.ReadCard(address, buffer, n)) return true;
    DebugTrace("CSourceBoxCtx::RepairByGroup - read at %llx failed\n", static_cast<unsigned long long>(address));
    m_box.Close();
    return false;
}

void RepairJob::SendProgress() {
    // A window that is gone, or no longer takes messages, answers at once with 0. A stop gives
    // up the wait: the window's thread may be the one stopping the job, and cannot answer.
    if (m_box.m_pOwner) m_box.m_pOwner->SendToOwner(WM_ENGINE_JOB_PROGRESS, 0, m_box.StopToken());
}

RepairJob::Result RepairJob::Check(FileEntry* entry, Slot& slot) {
    const auto refuse = [&](const char* why) {
        DebugTrace("CSourceBoxCtx::RepairByGroup - directory index %u: %s\n", entry->nDirIndex, why);
        return Result::kRefused;
    };
    slot.entry = entry;
    if (!entry->bDamaged) {
        DebugTrace("CSourceBoxCtx::RepairByGroup - directory index %u is not damaged\n", entry->nDirIndex);
        return Result::kPassedOver;
    }
    // Slots are fixed runs of clusters: one that starts elsewhere overlaps two of them.
    const uint32_t cluster = entry->FirstCluster();
    if (cluster < card::kFirstSlotCluster || (cluster - card::kFirstSlotCluster) % card::kSlotClusters != 0)
        return refuse("first cluster is not the start of a slot");
    slot.address = card::FileAddress(m_box.m_nRootAddress, cluster);
    uint64_t driveSize = 0;
    if (!m_box.GetDriveSize(driveSize)) {
        m_box.Close();
        return Result::kDeviceFailed;
    }
    if (slot.address > driveSize || driveSize - slot.address < slot::kSlotSize) return refuse("slot lies past the card's end");

    uint8_t* const sector = m_box.m_pSectorBuffer.get();
    if (!Read(slot.address, sector, slot::kSectorSize)) return Result::kDeviceFailed;
    if (Le32(sector + slot::kRiffMark) != avi::kRiff || Le32(sector + slot::kMovieList) != avi::kList ||
        Le32(sector + slot::kIndexAfterList) != avi::kListMovi)
        return refuse("header sector is not a recording's");
    // The index header sector begins at M + 500: after the header sector, on a sector, with
    // room for itself below the image-quality area.
    const uint64_t movieLength = Le32(sector + slot::kMovieListLength);
    const uint64_t indexHead = movieLength + slot::kMovieList;
    if (indexHead < slot::kFirstChunk || indexHead % slot::kSectorSize != 0 ||
        indexHead + slot::kSectorSize > slot::kIqArea)
        return refuse("movie list length puts the index outside the slot's chunk area");
    slot.indexHead = slot.address + indexHead;
    m_nFps = entry->nFps;

    const Result walked = Walk(slot, false);
    if (walked != Result::kOk) return walked;
    if (slot.IndexEnd() > slot.address + slot::kIqArea) return refuse("index would reach the image-quality area");
    return Result::kOk;
}

void RepairJob::Emit(const avi::IndexEntry& e) {
    m_block[m_nBlock++] = e;
    ++m_nEntries;
    if (m_nBlock == kEntriesPerSector) FlushBlock(false);
}

void RepairJob::EmitPending() {
    for (size_t i = 0; i < m_nPending; ++i) Emit(m_pending[i]);
    m_nPending = 0;
}

// v entries of a second become f: each output place takes the current entry, which moves on
// once its counter falls behind a sum that grows by v / (f - v) otherwise.
void RepairJob::EmitStretched() {
    const uint32_t f = m_nFps;
    const size_t v = m_nPending;
    const double step = static_cast<double>(v) / static_cast<double>(f - v);
    double sum = 0;
    size_t in = 0;
    uint32_t counter = 1;
    for (uint32_t k = 0; k < f; ++k) {
        Emit(m_pending[in]);
        if (counter < sum) {
            in = std::min(in + 1, v - 1);
            ++counter;
        } else {
            sum += step;
        }
    }
    m_nVideoEntries += f - v;
    m_nPending = 0;
}

void RepairJob::AddVideo(const avi::IndexEntry& e) {
    if (m_nPending == kPendingEntries) EmitPending();
    m_pending[m_nPending++] = e;
    ++m_nVideoInSecond;
    ++m_nVideoEntries;
}

void RepairJob::CloseSecond(const avi::IndexEntry& audio) {
    const uint32_t v = m_nVideoInSecond;
    if (m_nFps > kStretchAboveFps && v >= 1 && v < m_nFps && m_nPending == v)
        EmitStretched();
    else
        EmitPending();
    Emit(audio);
    m_nVideoInSecond = 0;
}

// Writes the collected block to the next index sector (in the checking walk only counts it).
// The first block holds the index header in its first 16 bytes.
bool RepairJob::FlushBlock(bool last) {
    if (m_nBlock == 0 && !(last && m_bFirstBlock)) return true;
    if (m_bWrite && !m_bWriteFailed) {
        uint8_t sector[slot::kSectorSize] = {};
        const size_t lead = m_bFirstBlock ? 1 : 0;
        if (m_bFirstBlock) {
            PutLe32(sector, avi::kChunkVideoDc);
            PutLe32(sector + 4, kIndexLeadSize);
            PutLe32(sector + slot::kIndexHeadMark, avi::kIdx1);
            PutLe32(sector + slot::kIndexHeadLength, m_pSlot->entries * avi::kIndexEntrySize);
        }
        std::memcpy(sector + lead * avi::kIndexEntrySize, m_block.data() + lead,
                    (m_nBlock - lead) * avi::kIndexEntrySize);
        // The checking walk bounded the index; a slot that changed since is not followed.
        if (m_nIndexSector + slot::kSectorSize > m_nIndexLimit || !m_box.WriteCard(m_nIndexSector, sector, sizeof sector)) {
            DebugTrace("CSourceBoxCtx::RepairByGroup - index sector at %llx not written\n",
                       static_cast<unsigned long long>(m_nIndexSector));
            m_bWriteFailed = true;
        }
    }
    m_nIndexSector += slot::kSectorSize;
    m_bFirstBlock = false;
    m_block = {};
    m_nBlock = 0;
    return !m_bWriteFailed;
}

RepairJob::Result RepairJob::Walk(Slot& slot, bool write) {
    m_pSlot = &slot;
    m_bWrite = write;
    m_bWriteFailed = false;
    m_nPending = 0;
    m_nVideoInSecond = 0;
    m_block = {};
    m_nBlock = 1;  // the index header's place
    m_bFirstBlock = true;
    m_nIndexSector = slot.indexHead;
    m_nIndexLimit = slot.address + slot::kIqArea;
    m_nEntries = 0;
    m_nVideoEntries = 0;

    uint8_t* const sector = m_box.m_pSectorBuffer.get();
    const uint64_t movi = slot.address + slot::kIndexAfterList;
    uint64_t pos = slot.address + slot::kFirstChunk;
    while (pos + avi::kChunkHeaderSize <= slot.indexHead) {
        if (!Read(pos, sector, slot::kSectorSize)) return Result::kDeviceFailed;
        const uint32_t id = Le32(sector);
        const uint32_t size = Le32(sector + 4);
        const uint64_t span = RoundUpToSector(uint64_t{avi::kChunkHeaderSize} + size);
        if ((id != avi::kChunkVideoDc && id != avi::kChunkAudio) || span > slot.indexHead - pos) break;
        const avi::IndexEntry e{id, kEntryFlags, static_cast<uint32_t>(pos - movi), size};
        if (id == avi::kChunkVideoDc)
            AddVideo(e);
        else
            CloseSecond(e);
        if (m_bWriteFailed) return Result::kDeviceFailed;
        pos += span;
    }
    if (write) DebugTrace("Not Find AVI_HEADER_VIDEO AND AVI_HEADER_AUDIO\n");
    // An unfinished second: its last video chunk may be cut short, so it is left out.
    if (m_nPending > 0) {
        --m_nPending;
        --m_nVideoEntries;
        EmitPending();
    }
    if (!FlushBlock(true)) return Result::kDeviceFailed;

    if (write) {
        if (m_nEntries != slot.entries || m_nVideoEntries != slot.videoEntries) {
            DebugTrace("CSourceBoxCtx::RepairByGroup - directory index %u changed during the job\n",
                       slot.entry->nDirIndex);
            return Result::kDeviceFailed;
        }
    } else {
        slot.entries = static_cast<uint32_t>(m_nEntries);
        slot.videoEntries = static_cast<uint32_t>(m_nVideoEntries);
    }
    return Result::kOk;
}

bool RepairJob::Repair(Slot& slot) {
    m_box.m_pCurEntry = slot.entry;
    m_nFps = slot.entry->nFps;
    uint8_t* const buffer = m_box.m_pSectorBuffer.get();
    std::memset(buffer, 0, kClearedTailBytes);
    if (!m_box.WriteCard(slot.address + slot::kGSensorArea, buffer, kClearedTailBytes)) return false;
    if (Walk(slot, true) != Result::kOk) return false;

    uint8_t header[slot::kSectorSize];
    if (!Read(slot.address, header, sizeof header)) return false;
    const uint32_t frames = slot.Frames();
    PutLe32(header + slot::kTotalFrames, frames);
    PutLe32(header + slot::kVideoStreamLength, frames);
    PutLe32(header + slot::kAudioStreamLength,
            static_cast<uint32_t>(uint64_t{frames} * kAudioBlocksPerSecond / kFramesPerAudioSecond));
    // The recorder closes the RIFF form at the movie list's end when it stops early; the form
    // must take in the new index for readers to find it.
    const uint64_t formEnd = slot.indexHead + kIndexLeadSize + uint64_t{slot.entries} * avi::kIndexEntrySize - slot.address;
    const uint64_t formSize = formEnd - avi::kChunkHeaderSize;
    if (Le32(header + slot::kRiffLength) < formSize) PutLe32(header + slot::kRiffLength, static_cast<uint32_t>(formSize));
    return m_box.WriteCard(slot.address, header, sizeof header);
}

bool RepairJob::Run(GroupTaskEntry* tasks, int32_t count) {
    if (!tasks) count = 0;
    SendProgress();
    if (!m_box.ReleasePcVolume()) return false;

    // The recordings the records name, in list order, then record order: one progress step
    // for each time one is named, one repair however often.
    std::vector<FileEntry*> named;
    for (FileEntry* e : m_box.m_vecJobList)
        for (int32_t i = 0; i < count; ++i)
            if (tasks[i].nDirIndex == e->nDirIndex) named.push_back(e);

    // Nothing is written before every one of them has been checked.
    std::vector<Slot> slots;
    for (auto it = named.begin(); it != named.end(); ++it) {
        if (std::find(named.begin(), it, *it) != it) continue;
        Slot s;
        switch (Check(*it, s)) {
            case Result::kOk: slots.push_back(s); break;
            case Result::kPassedOver: break;
            case Result::kRefused:
            case Result::kDeviceFailed: return false;
        }
    }

    // A request that names no damaged recording has nothing done for it: that is no success.
    if (slots.empty()) {
        DebugTrace("CSourceBoxCtx::RepairByGroup - no damaged recording among the %d records\n", count);
        return false;
    }
    for (auto it = named.begin(); it != named.end(); ++it) {
        const auto slot = std::find_if(slots.begin(), slots.end(), [e = *it](const Slot& s) { return s.entry == e; });
        if (slot != slots.end() && std::find(named.begin(), it, *it) == it && !Repair(*slot)) return false;
        SendProgress();
    }
    m_box.m_pCurEntry = nullptr;
    if (!m_box.FlushWrites()) return false;

    if (m_box.m_pOwner) m_box.m_pOwner->PostToOwner(WM_ENGINE_REPAIR_DONE, 0);
    m_box.EndJob(false);
    return true;
}

bool CSourceBoxCtx::RepairByGroup(GroupTaskEntry* tasks, int32_t count) { return RepairJob(*this).Run(tasks, count); }
