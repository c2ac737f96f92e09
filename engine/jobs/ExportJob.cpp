// The export job: runs of recordings on the card copied into AVI files of at most 14
// recordings each, the video chunks as they are, the IMA ADPCM sound decoded to 16-bit PCM, and
// the recorders' GPS, G-sensor and image-quality data joined behind the movie data with their
// keys made frame numbers of the joined file. The files of a record are "<base>-<n>.avi" from
// n = 0 on, each taking the next number whose name is free: no export replaces a file, whether
// the user's, an earlier export's, another record's of the request or another program's that
// takes the name while this one writes.
//
// Everything read from the card is untrusted: the index, the chunk headers and the tail areas
// are held to the slot of the recording being exported before anything is read or written.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/output/Adpcm.h"
#include "engine/base/EngineMessages.h"
#include "engine/jobs/JobWalk.h"
#include "engine/play/PlayClock.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "platform/FileBeside.h"
#include "storage/AviFormat.h"
#include "storage/CardLayout.h"
#include "storage/LittleEndian.h"
#include "storage/ZTAVICodec.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecordingsPerFile = 14;
constexpr uint32_t kSecondBytes = 32320;  // 16160 samples of 16 bits
constexpr uint32_t kPcmSampleRate = 16160;
constexpr uint32_t kPcmMono16 = 3;          // audio format code: 16-bit, one channel
constexpr uint32_t kMjpegBytesPerPixel = 3;
constexpr uint32_t kMaxFps = 120;
constexpr int kMaxMisplacedChunks = 6;
constexpr uint32_t kStringDiskFull = 353;  // "Make sure the disk capacity is adequate !!"
// Where the slot's recording ends: the tail areas follow.
constexpr uint64_t kAviRegionEnd = slot::kIqArea;
// The most of the movie data one read brings.
constexpr uint64_t kReadAhead = 2u << 20;
static_assert(kReadAhead <= CSourceBoxCtx::kSectorBufferSize);
// Written bytes after which the disk is set to write the file out.
constexpr uint64_t kWriteBackBytes = 4u << 20;

// The tail area of each kind: where it lies, its mark, the bytes before its data, the record.
struct TailKind {
    uint64_t offset;
    uint32_t mark;
    uint32_t head;
    uint32_t record;
};

bool TailKindOf(char kind, TailKind& out) {
    switch (kind) {
        case 'g': out = {slot::kGpsArea, slot::kMarkGps, sizeof(recdata::TailHead), recdata::kGpsRecordSize}; return true;
        case 'r':
            out = {slot::kGSensorArea, slot::kMarkGSensor, sizeof(recdata::TailHead), recdata::kGSensorSampleSize};
            return true;
        case 'q': out = {slot::kIqArea, slot::kMarkIq, recdata::kIqHeadSize, 24}; return true;
        default: return false;
    }
}

// Where an index entry's chunk lies in the slot, and the bytes read for it: its sectors and one
// more. It must start on a sector and lie inside the movie list: an entry may not name bytes of
// the header sector, the index, the tail areas or another slot.
struct ChunkSpan {
    uint64_t at;
    uint64_t readSize;
    bool aligned;
    bool inside;
};

ChunkSpan SpanOf(const avi::IndexEntry& e, uint64_t listEnd) {
    ChunkSpan c{};
    c.at = slot::kIndexAfterList + uint64_t{e.dwChunkOffset};
    c.aligned = c.at % card::kSectorSize == 0;
    c.inside = c.at >= slot::kFirstChunk && c.at + avi::kChunkHeaderSize + e.dwChunkLength <= listEnd;
    c.readSize = (uint64_t{e.dwChunkLength} / card::kSectorSize + 2) * card::kSectorSize;
    return c;
}

}  // namespace

// The working state of one export: the open file of the current job record and the
// recording being copied into it.
class ExportJob {
public:
    explicit ExportJob(CSourceBoxCtx& worker) : m_w(worker) {}
    ~ExportJob() { ReleaseCodec(); }

    bool Run(GroupTaskEntry* tasks, int32_t count);

private:
    // How one recording or chunk ended.
    enum class Step {
        kNext,         // go on
        kEndRecording, // the rest of the recording's chunks are passed over
        kEndWalk,      // the record's walk ends here (stop, slot without a recording)
        kFail,         // the job fails (device, open, index out of range, oversized chunk):
                       // false to the dispatcher
        kWriteFailed,  // the output could not be written: the job ends with message 353
    };

    // `base` is the record's output base path, nullopt when the record has none that can be used.
    Step ExportRecording(FileEntry& entry, const std::optional<fs::path>& base);
    Step OpenFile(FileEntry& entry, uint64_t slotAddress, const std::optional<fs::path>& base);
    Step CollectTails(uint64_t slotAddress);
    Step ReadIndex(uint64_t slotAddress, uint64_t& listEnd);
    Step CopyChunk(uint64_t slotAddress, uint64_t listEnd, const avi::IndexEntry& e, size_t number);
    // Where in the slot the read for chunk `number` ends: the chunks of the index that follow
    // it there come with it, up to the next second's sound.
    uint64_t SecondEnd(uint64_t listEnd, size_t number) const;
    // Finishes the open file with its index and the recorder chunks, makes it durable and
    // closes it; a file that cannot be completed is removed. False when that happened.
    bool CompleteFile();
    // Closes the open file and removes it; whatever stood under its final name stays.
    void DiscardFile();
    // The record's file of number n.
    fs::path FileName(int n) const { return fs::path(m_base.native() + "-" + std::to_string(n) + ".avi"); }
    void ReleaseCodec();
    // The running flag.
    bool Running();

    // A seek and read on the device; a failure closes the device and traces the step.
    bool Read(uint64_t address, void* buffer, size_t n, int step);

    CSourceBoxCtx& m_w;
    std::unique_ptr<ZTAVICodec> m_pCodec;
    fs::path m_base;     // the record's output base path
    fs::path m_strFile;  // the final name
    std::unique_ptr<platform::WholeFile> m_pOut;  // the open file, under its temporary name
    int m_nFileNumber = 0;
    uint32_t m_nInFile = kRecordingsPerFile;  // 14: no file is open
    uint32_t m_nFrames = 0;
    uint8_t m_header[recdata::kZtHeaderSize] = {};
    recdata::GSensorHead m_gsHead{};
    recdata::IqHead m_iqHead{};
    std::vector<uint8_t> m_gps, m_gsensor, m_iq;
    uint32_t m_nGps = 0, m_nGSensor = 0, m_nIq = 0;
    // The recording being copied.
    std::vector<avi::IndexEntry> m_index;
    // The card bytes in the sector buffer while the chunks are copied, [m_nHeldAt, +m_nHeld),
    // and how far into the slot the index read reached.
    uint64_t m_nHeldAt = 0, m_nHeld = 0, m_nReadEnd = 0;
    uint64_t m_nLastVideo = 0;
    uint64_t m_nUnsent = 0;  // bytes handed to the file since its write-back was last started
    int m_nMisplaced = 0;
    std::vector<uint8_t> m_pcm = std::vector<uint8_t>(kSecondBytes);
};

bool ExportJob::Read(uint64_t address, void* buffer, size_t n, int step) {
    if (!m_w.SetDevicePointer64(address, CStoReader::kFileBegin)) {
        DebugTrace("FATSaveByGroup - !CStoReader::SetDevicePointer64 %d\n", step);
    } else if (!m_w.ReadDevice(buffer, n)) {
        DebugTrace("FATSaveByGroup - !CStoReader::ReadDevice %d\n", step);
    } else {
        return true;
    }
    m_w.Close();
    return false;
}

void ExportJob::ReleaseCodec() {
    if (m_pCodec && m_pCodec->AVIEnc::IsOpen()) CompleteFile();
    m_pCodec.reset();
}

bool ExportJob::Running() { return m_w.IsRunning(); }

bool ExportJob::Run(GroupTaskEntry* tasks, int32_t count) {
    m_w.WaitForHandle(jobwalk::kHandleWaitTrace);
    if (!m_w.CheckRecords(tasks, count, "FATSaveByGroup")) return false;
    if (m_w.m_pOwner) m_w.m_pOwner->PostToOwner(WM_ENGINE_EXPORT_START, 0);
    if (!m_w.ReleasePcVolume()) {
        m_w.Close();
        DebugTrace("fileHandle == INVALID_HANDLE_VALUE\n");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (m_w.m_vecJobList.empty()) {
            DebugTrace("FATSaveByGroup: m_fettoplay_vector.empty()\n");
            return false;
        }
        GroupTaskEntry& task = tasks[i];
        const std::optional<fs::path> base = BasePathOf(task);
        m_pCodec = std::make_unique<ZTAVICodec>();
        m_nFileNumber = 0;
        m_nInFile = kRecordingsPerFile;
        Step outcome = Step::kNext;
        jobwalk::WalkRecord(m_w.m_vecJobList, task.nFirstIndex, task.nCount, [&](FileEntry* e) {
            if (!Running()) return jobwalk::Take::kStop;
            m_w.m_pCurEntry = e;
            outcome = ExportRecording(*e, base);
            return outcome == Step::kNext ? jobwalk::Take::kNext : jobwalk::Take::kStop;
        });
        m_w.m_pCurEntry = nullptr;
        if (outcome == Step::kWriteFailed) {
            // After a failed write the file's end is undefined: no index can make it whole.
            DiscardFile();
            m_pCodec.reset();
            m_w.EndJob(false);
            if (m_w.m_pOwner) m_w.m_pOwner->PostToOwner(WM_ENGINE_MESSAGE_BOX, kStringDiskFull);
            DebugTrace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
            return true;
        }
        if (outcome == Step::kFail) {
            // The card failed under the file (a pulled card among them): it ends at whatever
            // chunk was read last, and the recorder data of its recordings may be cut short,
            // so it goes. The files completed before it stay as they are.
            DiscardFile();
            m_pCodec.reset();
            return false;
        }
        const bool completed = !m_pCodec->AVIEnc::IsOpen() || CompleteFile();
        m_pCodec.reset();
        if (!completed) {
            m_w.EndJob(false);
            if (m_w.m_pOwner) m_w.m_pOwner->PostToOwner(WM_ENGINE_MESSAGE_BOX, kStringDiskFull);
            DebugTrace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
            return true;
        }
        if (!m_w.IsRunning()) break;
    }
    m_w.EndJob(true);
    return true;
}

ExportJob::Step ExportJob::ExportRecording(FileEntry& entry, const std::optional<fs::path>& base) {
    const uint64_t slotAddress = card::FileAddress(m_w.m_nRootAddress, entry.FirstCluster());
    if (m_nInFile == kRecordingsPerFile) {
        const Step opened = OpenFile(entry, slotAddress, base);
        if (opened != Step::kNext) return opened;
    }
    if (const Step tails = CollectTails(slotAddress); tails != Step::kNext) return tails;

    uint8_t* const sector = m_w.m_pSectorBuffer.get();
    if (!Read(slotAddress, sector, card::kSectorSize, 1)) return Step::kFail;
    if (Le32(sector) != avi::kRiff) {
        DebugTrace("AVITAG!=AVI_HEADER_TAG");
        return Step::kEndWalk;
    }
    uint64_t listEnd = 0;
    if (const Step index = ReadIndex(slotAddress, listEnd); index != Step::kNext) return index;
    if (!Running()) return Step::kEndWalk;

    m_nLastVideo = 0;
    m_nMisplaced = 0;
    m_nHeld = 0;  // the sector buffer held the index sector
    for (size_t k = 0; k < m_index.size(); ++k) {
        const Step copied = CopyChunk(slotAddress, listEnd, m_index[k], k);
        if (copied == Step::kEndRecording) break;
        if (copied != Step::kNext) {
            m_index.clear();
            m_nHeld = 0;
            return copied;
        }
    }
    m_index.clear();
    m_nHeld = 0;
    if (++m_nInFile == kRecordingsPerFile) {
        if (!CompleteFile()) return Step::kWriteFailed;
        ++m_nFileNumber;
    }
    return Step::kNext;
}

ExportJob::Step ExportJob::OpenFile(FileEntry& entry, uint64_t slotAddress, const std::optional<fs::path>& base) {
    uint8_t* const sector = m_w.m_pSectorBuffer.get();
    if (!Read(slotAddress, sector, card::kSectorSize, 1)) return Step::kFail;
    const uint32_t width = Le32(sector + slot::kWidth);
    const uint32_t height = Le32(sector + slot::kHeight);
    // A rate of 0 would leave the file without a frame duration: the main header's frame
    // duration stands in, else the recorder's usual rate.
    uint32_t fps = entry.nFps;
    if (fps == 0) {
        const uint32_t us = Le32(sector + slot::kMicroSecPerFrame);
        fps = us ? (1000000 + us / 2) / us : 0;
        if (fps == 0 || fps > kMaxFps) fps = playclock::kFallbackFps;
        DebugTrace("FATSaveByGroup - frame rate 0, written as %u\n", fps);
    }
    if (!base) {
        DebugTrace("CSourceBoxCtx: AVIFileOpen - no output base path, or no valid text \n");
        return Step::kFail;
    }
    m_base = *base;
    m_strFile = jobwalk::FreeName(m_nFileNumber, [this](int n) { return FileName(n); });
    const MediaVideoFormat video{avi::kVideoFormatMjpeg, width, height, 0};
    const MediaCodecInfo codec{avi::kHandlerMjpg, avi::kHandlerMjpg, kMjpegBytesPerPixel};
    const MediaAudioFormat audio{kPcmMono16, kPcmSampleRate};
    m_pOut = std::make_unique<platform::WholeFile>(m_strFile, platform::WholeFile::AsNew{});
    if (m_pOut->IsOpen()) m_w.OnExportFileCreated(m_pOut->TempPath());
    // Written through the descriptor that created it: the temporary name is never opened again.
    if (!m_pOut->IsOpen() ||
        m_pCodec->AVIEnc::OpenDescriptor(m_pOut->Descriptor(), m_strFile, &video, &codec, fps, &audio) != 0) {
        m_pOut.reset();
        DebugTrace("CSourceBoxCtx: AVIFileOpen %s Failed \n", m_strFile.c_str());
        return Step::kFail;
    }
    std::memcpy(m_header, recdata::kZtMarkExport, 4);
    std::memcpy(m_header + 4, &entry, sizeof entry);
    m_header[recdata::kZtDirIndex] = 0;
    m_header[recdata::kZtFps] = static_cast<uint8_t>(fps);
    m_gps.clear();
    m_gsensor.clear();
    m_iq.clear();
    m_nGps = m_nGSensor = m_nIq = 0;
    m_nFrames = 0;
    m_nInFile = 0;
    m_nUnsent = 0;
    return Step::kNext;
}

ExportJob::Step ExportJob::CollectTails(uint64_t slotAddress) {
    m_nGps = m_w.ReadExtraArea(slotAddress, m_gps, m_nGps, 'g', m_nFrames);
    if (m_w.IsDeviceOpen()) m_nGSensor = m_w.ReadExtraArea(slotAddress, m_gsensor, m_nGSensor, 'r', m_nFrames);
    if (m_w.IsDeviceOpen()) m_nIq = m_w.ReadExtraArea(slotAddress, m_iq, m_nIq, 'q', m_nFrames);
    if (!m_w.IsDeviceOpen()) {
        DebugTrace("FATSaveByGroup - !CStoReader::ReadDevice 5\n");
        return Step::kFail;
    }
    // The sensitivities and the image-quality head are those of the file's first recording.
    if (m_nInFile == 0) {
        uint8_t* const sector = m_w.m_pSectorBuffer.get();
        if (!Read(slotAddress, sector, card::kSectorSize, 1)) return Step::kFail;
        m_gsHead.cSensX = sector[slot::kGSensorXyz];
        m_gsHead.cSensY = sector[slot::kGSensorXyz + 1];
        m_gsHead.cSensZ = sector[slot::kGSensorXyz + 2];
        if (!Read(slotAddress + slot::kIqArea, sector, card::kSectorSize, 5)) return Step::kFail;
        std::memcpy(&m_iqHead, sector, sizeof m_iqHead);
    }
    return Step::kNext;
}

// The index behind the movie list, held to the slot: its header sector, and the entries up to
// the first with offset 0 or the index's size.
ExportJob::Step ExportJob::ReadIndex(uint64_t slotAddress, uint64_t& listEnd) {
    uint8_t* const sector = m_w.m_pSectorBuffer.get();
    const uint64_t movieSize = Le32(sector + slot::kMovieListLength);
    const uint64_t indexAt = movieSize + slot::kMovieList;
    if (indexAt % card::kSectorSize != 0 || indexAt < slot::kFirstChunk ||
        indexAt + card::kSectorSize > kAviRegionEnd) {
        DebugTrace("FATSaveByGroup - movie list of %llu bytes outside the recording\n",
                   static_cast<unsigned long long>(movieSize));
        return Step::kFail;
    }
    if (!Read(slotAddress + indexAt, sector, card::kSectorSize, 2)) return Step::kFail;
    const uint64_t indexSize = Le32(sector + slot::kIndexHeadLength);
    const uint64_t copyBytes = (indexSize / card::kSectorSize + 1) * card::kSectorSize;
    if (indexAt + copyBytes > kAviRegionEnd) {
        DebugTrace("FATSaveByGroup - index of %llu bytes outside the recording\n",
                   static_cast<unsigned long long>(indexSize));
        return Step::kFail;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[copyBytes]);
    if (!copy) {
        DebugTrace("FATSaveByGroup - m_paviindx == NULL \n");
        return Step::kFail;
    }
    if (!Read(slotAddress + indexAt, copy.get(), copyBytes, 3)) return Step::kFail;
    m_nReadEnd = indexAt + copyBytes;
    m_index.clear();
    const uint64_t wanted = indexSize / avi::kIndexEntrySize;
    for (uint64_t at = 0; at + avi::kIndexEntrySize <= copyBytes && m_index.size() < wanted;
         at += avi::kIndexEntrySize) {
        avi::IndexEntry e{};
        std::memcpy(&e, copy.get() + at, sizeof e);
        if (e.dwChunkOffset == avi::kIdx1) continue;  // the chunk header
        if (e.dwChunkOffset == 0) break;
        m_index.push_back(e);
    }
    listEnd = slot::kIndexAfterList + movieSize;
    return Step::kNext;
}

ExportJob::Step ExportJob::CopyChunk(uint64_t slotAddress, uint64_t listEnd, const avi::IndexEntry& e,
                                     size_t number) {
    const auto [at, readSize, aligned, inside] = SpanOf(e, listEnd);
    if (!aligned || !inside) {
        if (aligned)
            DebugTrace("FATSaveByGroup - chunk at %llu outside the movie list\n", static_cast<unsigned long long>(at));
        else
            DebugTrace("FATSaveByGroup - offset_sectbl%%512!=0 \n");
        if (++m_nMisplaced > kMaxMisplacedChunks) {
            DebugTrace("FATSaveByGroup - offset_error > 5\n");
            return Step::kEndRecording;
        }
        return Step::kNext;
    }
    if (readSize > CSourceBoxCtx::kSectorBufferSize) {
        DebugTrace("FATSaveByGroup - sectorcount size > m_pSubBlk\n");
        return Step::kFail;
    }
    uint8_t* const buffer = m_w.m_pSectorBuffer.get();
    const uint64_t from = slotAddress + at;
    if (m_nHeld == 0 || from < m_nHeldAt || from + readSize > m_nHeldAt + m_nHeld) {
        // A second of chunks comes in one read, so that a card that stops answering still
        // shows at the next second. Should that larger read fail, the chunk alone is read,
        // and its failure ends the job.
        m_nHeld = 0;
        const uint64_t ahead = SecondEnd(listEnd, number) - at;
        if (ahead > readSize && m_w.SetDevicePointer64(from, CStoReader::kFileBegin) &&
            m_w.ReadDevice(buffer, ahead)) {
            m_nHeld = ahead;
        } else {
            if (!Read(from, buffer, readSize, 4)) return Step::kFail;
            m_nHeld = readSize;
        }
        m_nHeldAt = from;
    }
    uint8_t* const chunk = buffer + (from - m_nHeldAt);
    if (!Running()) return Step::kEndRecording;

    const uint32_t id = Le32(chunk);
    const uint32_t size = Le32(chunk + 4);
    const bool fits = size <= readSize - avi::kChunkHeaderSize;
    if (id == avi::kChunkVideoDc) {
        if (slotAddress + at == m_nLastVideo) {
            // Repeated by index alone: nothing is written, so this cannot fail on the disk.
            if (m_pCodec->WriteDummyVideo() != 0) {
                DebugTrace("FATSaveByGroup - no frame to repeat at index %d\n", static_cast<int>(number));
                return Step::kNext;
            }
            DebugTrace("FATSaveByGroup - WriteDummyVideo at frame index %d\n", static_cast<int>(m_nFrames));
            ++m_nFrames;
            return Step::kNext;
        }
        if (!fits) {
            DebugTrace("FATSaveByGroup - video chunk of %u bytes beyond its sectors, index %d \n", size,
                       static_cast<int>(number));
            return Step::kNext;
        }
        VideoFrameBuf frame{};
        frame.nFormat = avi::kVideoFormatMjpeg;
        frame.nDataSize = size;
        frame.nDataCapacity = size;
        frame.pData = chunk + avi::kChunkHeaderSize;
        frame.nRefCount = 1;
        if (m_pCodec->AVIEnc::WriteVideo(&frame) != 0) return Step::kWriteFailed;
        m_nUnsent += size;
        m_nLastVideo = slotAddress + at;
        ++m_nFrames;
        return Step::kNext;
    }
    if (id == avi::kChunkAudio) {
        const uint32_t made =
            fits ? AdpcmConvert(chunk + avi::kChunkHeaderSize, m_pcm.data(), adpcm::kDirectionImaToPcm, size,
                                adpcm::kBlockBytes, 1, 0, 0, kSecondBytes)
                 : 0;
        if (made != kSecondBytes) {
            std::memset(m_pcm.data(), 0, m_pcm.size());
            DebugTrace("FATSaveByGroup -audio size != 16160 at frame index %d \n", static_cast<int>(m_nFrames));
        }
        AudioFrameBuf sound{};
        sound.nFormat = kPcmMono16;
        sound.nSampleRate = kPcmSampleRate;
        sound.nDataSize = kSecondBytes;
        sound.nDataCapacity = kSecondBytes;
        sound.pData = m_pcm.data();
        // A second counts as done once it is in the file: a full disk shows before its step.
        if (m_pCodec->AVIEnc::WriteAudio(&sound) != 0 || !m_pCodec->AVIEnc::Flush()) return Step::kWriteFailed;
        // The disk takes the file while the job goes on, so that little is left for its sync.
        m_nUnsent += kSecondBytes;
        if (m_nUnsent >= kWriteBackBytes) {
            m_pOut->StartWriteBack();
            m_nUnsent = 0;
        }
        if (m_w.m_pOwner) m_w.m_pOwner->PostToOwner(WM_ENGINE_JOB_PROGRESS, 0);
        return Step::kNext;
    }
    DebugTrace("FATSaveByGroup -data error index %d \n", static_cast<int>(number));
    return Step::kNext;
}

uint64_t ExportJob::SecondEnd(uint64_t listEnd, size_t number) const {
    const ChunkSpan first = SpanOf(m_index[number], listEnd);
    uint64_t end = first.at + first.readSize;
    // Only bytes the index read showed readable, in the slot order of the index.
    for (size_t k = number; k < m_index.size(); ++k) {
        const ChunkSpan c = SpanOf(m_index[k], listEnd);
        if (!c.aligned || !c.inside || c.at < first.at || c.at + c.readSize > m_nReadEnd ||
            c.at + c.readSize - first.at > kReadAhead)
            break;
        end = std::max(end, c.at + c.readSize);
        if (m_index[k].ckid == avi::kChunkAudio) break;
    }
    return end;
}

bool ExportJob::CompleteFile() {
    ZTAVICodec& c = *m_pCodec;
    bool ok = c.AVIEnc::Finish() == 0;
    if (ok && m_nGps) ok = c.WriteGpsData(m_gps.data(), m_nGps) == 0;
    if (ok && m_nGSensor) {
        m_gsHead.dwLength = m_nGSensor;
        ok = c.WriteGSensorData(m_gsensor.data(), m_nGSensor, &m_gsHead) == 0;
    }
    if (ok && m_nIq) ok = c.WriteIQData(m_iq.data(), m_nIq, &m_iqHead) == 0;
    if (ok) {
        uint32_t words[recdata::kZtHeaderSize / 4];
        for (size_t w = 0; w < std::size(words); ++w) words[w] = Le32(m_header + 4 * w);
        words[std::size(words) - 1] = m_nFrames;
        ok = c.WriteZTHeader(words) == 0;
    }
    c.AVIEnc::Close();
    if (ok && !c.ClosedWhole()) {
        DebugTrace("FATSaveByGroup - %s could not be written to its end\n", m_strFile.c_str());
        ok = false;
    }
    if (!ok) m_pOut->SetError(EIO);
    // A name another program took while the file was written passes to the next number.
    if (m_pOut->CommitAsNew([this](int n) { return FileName(n); }, m_nFileNumber)) {
        m_strFile = m_pOut->FinalPath();
    } else {
        // A file without its index or recorder header is no recording: it goes.
        if (ok)
            DebugTrace("FATSaveByGroup - %s could not be written: %s\n", m_strFile.c_str(),
                       std::strerror(m_pOut->Error()));
        DebugTrace("FATSaveByGroup - %s not completed and removed\n", m_strFile.c_str());
        ok = false;
    }
    m_pOut.reset();
    m_gps.clear();
    m_gsensor.clear();
    m_iq.clear();
    m_nGps = m_nGSensor = m_nIq = 0;
    m_nFrames = 0;
    m_nInFile = kRecordingsPerFile;
    return ok;
}

void ExportJob::DiscardFile() {
    if (!m_pCodec->AVIEnc::IsOpen()) return;
    m_pCodec->AVIEnc::Close();
    m_pOut.reset();
    DebugTrace("FATSaveByGroup - %s removed\n", m_strFile.c_str());
    m_nInFile = kRecordingsPerFile;
}

bool CSourceBoxCtx::FATSaveByGroup(GroupTaskEntry* tasks, int32_t count) {
    ExportJob job(*this);
    return job.Run(tasks, count);
}

uint32_t CSourceBoxCtx::ReadExtraArea(uint64_t slotAddress, std::vector<uint8_t>& block, uint32_t length, char kind,
                                      uint32_t keyOffset) {
    TailKind t{};
    if (!TailKindOf(kind, t)) return length;
    uint8_t* const sector = m_pSectorBuffer.get();
    const uint64_t area = slotAddress + t.offset;
    const auto fail = [&](const char* call) -> uint32_t {
        DebugTrace("CSourceBoxCtx::ReadExtraArea - !CStoReader::%s '%c'\n", call, kind);
        Close();
        return 0;
    };
    if (!SetDevicePointer64(area, kFileBegin)) return fail("SetDevicePointer64");
    if (!ReadDevice(sector, card::kSectorSize)) return fail("ReadDevice");
    if (Le32(sector) != t.mark) return length;
    uint32_t n = Le32(sector + 4);
    // The data stay inside their area; GPS records and G-sensor samples are taken whole, so
    // that the records of the next recording stay in step.
    if (n > slot::kTailAreaSize - t.head) {
        DebugTrace("CSourceBoxCtx::ReadExtraArea - '%c' length %u cut to its area\n", kind, n);
        n = slot::kTailAreaSize - t.head;
    }
    if (kind != 'q') n -= n % t.record;
    if (n == 0) return length;
    // The head counts: the data's last bytes may lie in one more sector.
    const uint32_t bytes = (t.head + n + card::kSectorSize - 1) / card::kSectorSize * card::kSectorSize;
    if (bytes > card::kSectorSize) {
        if (!SetDevicePointer64(area, kFileBegin)) return fail("SetDevicePointer64");
        if (!ReadDevice(sector, bytes)) return fail("ReadDevice");
    }
    uint8_t* const data = sector + t.head;
    if (keyOffset != 0) {
        for (uint32_t r = 0; r < n / t.record; ++r) {
            uint8_t* key = data + r * t.record;
            // Image-quality records end at the first unused one after the first.
            if (kind == 'q' && r > 0 && Le16(key) == 0) break;
            PutLe16(key, static_cast<uint16_t>(Le16(key) + keyOffset));
        }
    }
    try {
        block.resize(size_t{length} + n);
    } catch (const std::bad_alloc&) {
        return fail("allocation");
    }
    std::memcpy(block.data() + length, data, n);
    return length + n;
}
