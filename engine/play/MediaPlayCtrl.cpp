/*
 * Builds the play list of ZT recordings from a PC folder, chosen files or the card directory and
 * hands it to the PlayCtrl base; loads the current file's GPS, G-sensor and start-time data; and
 * turns the player's frame and event hooks into display frames, sound output and owner messages.
 * Each source type has three codecs: current, spare and lookup. The first two are given to the
 * player. The lookup codec is used only under m_lookupMutex, to test headers and read other list
 * entries. A list load sorts and groups the entries through OrderRecordings and then publishes
 * their paths in that same order, so a play list index is also an m_vecFileList index.
 */
#include "engine/play/MediaPlayCtrl.h"

#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include "engine/output/ChannelBuffers.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/output/VideoCtx.h"
#include "engine/source/ZTCtrl.h"
#include "storage/WDiskSystem.h"

namespace fs = std::filesystem;

namespace {

// Header test results.
constexpr int kHeaderAccepted = 0;
constexpr int kHeaderNotOpened = 1;
constexpr int kHeaderMissing = 2;
constexpr int kHeaderShort = 3;

constexpr size_t kEntryNameBytes = 11;  // 8 name and 3 extension bytes of a directory entry

// The directory entry's name bytes up to the first zero, never past the 11 name bytes (the
// lock and index bytes follow them), as 8-bit text of the system code page (Latin-1 here).
std::string EntryName(const DirFileEntry& e) {
    char bytes[kEntryNameBytes];
    std::memcpy(bytes, e.name, sizeof e.name);
    std::memcpy(bytes + sizeof e.name, e.ext, sizeof e.ext);
    std::string utf8;
    for (size_t i = 0; i < kEntryNameBytes && bytes[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // For c from 0x80 to 0xFF, c >> 6 is 2 or 3, so the lead byte is 0xC2 or 0xC3.
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

bool EndsWithAvi(const std::string& name) {
    // Names shorter than four characters cannot carry the extension; the lowercasing below also
    // accepts ".AVI".
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".avi";
}

}  // namespace

MediaPlayCtrl::MediaPlayCtrl(ZTCtrl* ctrl, WDiskSystem* card, DSoundPlayer* sound)
    : m_pCtrl(ctrl), m_pCard(card), m_pSound(sound) {
    // All three card roles open through the same card file system.
    for (auto& codec : m_codecs.card) codec = std::make_unique<ZTCardAVICodec>(card);
    if (m_pSound) m_pSound->Create();
    // The type starts as kSourceFiles, so the player begins with the PC file codecs; m_pMaker
    // follows the current decoder until OnFileOpened picks one.
    m_pMaker = Maker(m_nSourceType, kCurrent);
    SetDecoders(Decoder(m_nSourceType, kCurrent), Decoder(m_nSourceType, kSpare));
}

MediaPlayCtrl::~MediaPlayCtrl() {
    // No hook may run once the codecs go.
    Shutdown();
    // The lookup codecs are closed under the lookup lock, because a KML job may be reading through
    // one.
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    Decoder(kSourceFiles, kLookup)->Close();
    Decoder(kSourceCard, kLookup)->Close();
}

MediaDecoderInstance* MediaPlayCtrl::Decoder(int32_t type, Role role) {
    // The decoder and the maker of a role are the same codec object, seen through two interfaces;
    // any type other than kSourceCard selects the file codecs.
    if (type == kSourceCard) return m_codecs.card[role].get();
    return &m_codecs.files[role];
}

ZTAVICodecInstance* MediaPlayCtrl::Maker(int32_t type, Role role) {
    if (type == kSourceCard) return m_codecs.card[role].get();
    return &m_codecs.files[role];
}

int MediaPlayCtrl::SetSourceType(int32_t type) {
    // The player lets go of the old pair before the list and type change, and the new pair is
    // installed only after them.
    ReleaseDecoders();
    {
        // A KML job reads the list and the source type on its worker under the lookup lock.
        std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
        m_vecFileList.clear();
        m_nReadCursor = 0;
        // Every value other than 2 is stored as PC files.
        m_nSourceType = type == kSourceCard ? kSourceCard : kSourceFiles;
    }
    m_pMaker = Maker(m_nSourceType, kCurrent);
    return SetDecoders(Decoder(m_nSourceType, kCurrent), Decoder(m_nSourceType, kSpare));
}

// ---------------------------------------------------------------------------------------------
// Play list building

int MediaPlayCtrl::TestHeader(const fs::path& path, uint8_t* info) {
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    MediaDecoderInstance* dec = Decoder(m_nSourceType, kLookup);
    ZTAVICodecInstance* maker = Maker(m_nSourceType, kLookup);
    // A lookup left open by an earlier GetDecoderByIndex is closed before reuse.
    dec->Close();
    if (dec->Open(path, 0) != 0) return kHeaderNotOpened;
    uint32_t length = 0;
    uint8_t* header = maker->ReadZTHeader(&length);
    int result = kHeaderAccepted;
    if (!header) {
        result = kHeaderMissing;
    } else if (m_nSourceType == kSourceCard ? length != recdata::kZtHeaderSize : length < recdata::kZtHeaderSize) {
        result = kHeaderShort;
    } else {
        // info[0] receives header[kMark], so info holds the header's bytes from kMark to
        // kZtHeaderSize.
        std::memcpy(info, header + ztinfo::kMark, recdata::kZtHeaderSize - ztinfo::kMark);
    }
    maker->FreeData(header);
    // Closed again, so a rejected or accepted file never stays open in the lookup codec.
    dec->Close();
    return result;
}

int MediaPlayCtrl::ScanFolder(const fs::path& folder, std::vector<ListFileInfo>& out) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened gives 0 and an empty out.
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the scan; the entries found so far are kept.
        if (ec) break;
        const fs::directory_entry& entry = *it;
        if (!EndsWithAvi(entry.path().filename().string())) continue;
        std::error_code e2;
        // Only regular files count; a failed status check makes both tests false and skips the
        // entry.
        if (entry.is_directory(e2) || !entry.is_regular_file(e2)) continue;
        const uintmax_t size = entry.file_size(e2);
        if (e2) continue;
        // The stored path is folder plus the file name, not the iterator's path.
        out.push_back({folder / entry.path().filename(), static_cast<uint64_t>(size)});
    }
    return static_cast<int>(out.size());
}

int MediaPlayCtrl::LoadFileList(const fs::path& folder) {
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    m_vecFileList.clear();
    m_nReadCursor = 0;
    // The card source ignores the folder argument.
    if (m_nSourceType == kSourceCard) return LoadCard();
    return LoadFolder(folder);
}

int MediaPlayCtrl::LoadFileList(const std::vector<fs::path>& paths) {
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    m_vecFileList.clear();
    m_nReadCursor = 0;
    // For the card source the list is emptied and 0 returned without publishing, so the player's
    // play list is left as it was.
    if (m_nSourceType != kSourceFiles) return 0;
    std::error_code ec;
    // The file system says what a path is: a folder named like a file is still a folder.
    if (paths.size() == 1 && fs::is_directory(paths[0], ec)) return LoadFolder(paths[0]);
    return LoadFiles(paths);
}

int MediaPlayCtrl::LoadFolder(const fs::path& folder) {
    std::vector<ListFileInfo> found;
    // An empty folder skips the scan, so LoadFiles gets no paths and Publish clears the play list.
    if (!folder.empty()) ScanFolder(folder, found);
    std::vector<fs::path> paths;
    for (const ListFileInfo& f : found) paths.push_back(f.path);
    return LoadFiles(paths);
}

// The caller holds m_lookupMutex; TestHeader can lock it again because it is recursive.
int MediaPlayCtrl::LoadFiles(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) continue;
        ZTFileInfo entry{};
        const int r = TestHeader(path, entry.info);
        if (r == kHeaderMissing) {
            DebugTrace("MediaPlayCtrl::LoadFileList - %s doesn't have ZT AVI header \n", path.string().c_str());
            continue;
        }
        if (r == kHeaderShort) {
            DebugTrace("MediaPlayCtrl::LoadFileList - %s is Old ZT AVI Header Format \n", path.string().c_str());
            continue;
        }
        // Files that could not be opened are skipped without a trace, and so are 1280x480
        // recordings.
        if (r != kHeaderAccepted || entry.info[ztinfo::kResolution] == recdata::kRes1280x480) continue;
        // Whole MiB, rounded down and kept to 16 bits, stored low byte first: a 300 MiB file
        // (0x12C) gives bytes 0x2C, 0x01.
        const uint16_t mib = static_cast<uint16_t>(static_cast<uint64_t>(size) >> 20);
        entry.info[ztinfo::kSizeMiB] = static_cast<uint8_t>(mib);
        entry.info[ztinfo::kSizeMiB + 1] = static_cast<uint8_t>(mib >> 8);
        entry.info[ztinfo::kLockFlags] = 0;
        // All files on the PC form one group.
        entry.info[ztinfo::kGroupKey] = 0;
        entry.info[ztinfo::kGroupKey + 1] = 0;
        entry.fileInfo = {path, static_cast<uint64_t>(size)};
        m_vecFileList.push_back(std::move(entry));
    }
    return Publish();
}

int MediaPlayCtrl::LoadCard() {
    // Without a card file system an empty list is published, which clears the play list.
    if (!m_pCard) return Publish();
    for (const DirFileEntry& e : m_pCard->GetFileEntries()) {
        const std::string name = EntryName(e);
        ZTFileInfo entry{};
        // The decoded entry name is the path the card codec opens.
        const int r = TestHeader(fs::u8path(name), entry.info);
        if (r == kHeaderMissing || r == kHeaderShort) {
            DebugTrace("MediaPlayCtrl::LoadFileList - %s is not ZT AVI format \n", name.c_str());
            continue;
        }
        if (r != kHeaderAccepted) continue;
        // The card file system keeps the list index in byte 12 and the lock flags in byte 11.
        entry.info[ztinfo::kDirIndex] = e.reserved;
        entry.info[ztinfo::kLockFlags] = e.attribute;
        // The size comes from the directory entry, not from reading the file.
        entry.fileInfo = {fs::u8path(name), e.fileSize};
        m_vecFileList.push_back(std::move(entry));
    }
    return Publish();
}

int MediaPlayCtrl::Publish() {
    const auto infoOf = [](const ZTFileInfo& f) { return f.info; };
    // On the card, equal start times keep directory order; PC files fall back to path order.
    if (m_nSourceType == kSourceCard) {
        OrderRecordings(m_vecFileList, infoOf, [](const ZTFileInfo& a, const ZTFileInfo& b) {
            return a.info[ztinfo::kDirIndex] < b.info[ztinfo::kDirIndex];
        });
    } else {
        OrderRecordings(m_vecFileList, infoOf, [](const ZTFileInfo& a, const ZTFileInfo& b) {
            return a.fileInfo.path < b.fileInfo.path;
        });
    }
    if (m_vecFileList.empty()) {
        // An empty source leaves no play list behind: a later index cannot open an old file.
        ClearPlayList();
        return 0;
    }
    std::vector<ListFileInfo> list;
    list.reserve(m_vecFileList.size());
    // Paths go over in the sorted order, so play list index i names m_vecFileList[i].
    for (const ZTFileInfo& f : m_vecFileList) list.push_back(f.fileInfo);
    SetPlayList(list);
    return static_cast<int>(m_vecFileList.size());
}

ZTFileInfo* MediaPlayCtrl::GetFirstFileInfo(int* out) {
    // On an empty list out is left unwritten.
    if (m_vecFileList.empty()) return nullptr;
    m_nReadCursor = 0;
    if (out) *out = 0;
    return &m_vecFileList[0];
}

ZTFileInfo* MediaPlayCtrl::GetNextFileInfo(const ZTFileInfo* previous) {
    if (m_vecFileList.empty()) return nullptr;
    // The usual walk passes back the entry the cursor points at, so no search is needed.
    if (m_nReadCursor < m_vecFileList.size() && previous == &m_vecFileList[m_nReadCursor]) {
        ++m_nReadCursor;
    } else {
        // Otherwise previous is searched for: with three entries and previous at index 1, the
        // cursor becomes 2 and entry 2 is returned. An unknown pointer leaves the cursor at the
        // end and gives null.
        m_nReadCursor = m_vecFileList.size();
        for (size_t i = 0; i < m_vecFileList.size(); ++i) {
            if (&m_vecFileList[i] == previous) {
                m_nReadCursor = i + 1;
                break;
            }
        }
    }
    return m_nReadCursor < m_vecFileList.size() ? &m_vecFileList[m_nReadCursor] : nullptr;
}

ZTAVICodecInstance* MediaPlayCtrl::GetDecoderByIndex(uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    MediaDecoderInstance* dec = Decoder(m_nSourceType, kLookup);
    // Closed even when the index is out of range, so a null result always leaves the lookup codec
    // closed.
    dec->Close();
    if (index >= m_vecFileList.size()) return nullptr;
    if (dec->Open(m_vecFileList[index].fileInfo.path, 1) != 0) return nullptr;
    // The returned maker is the lookup codec itself; it stays valid only until the next lookup
    // call or ReleaseDecoder, so callers hold LockLookup() while reading.
    return Maker(m_nSourceType, kLookup);
}

void MediaPlayCtrl::ReleaseDecoder() {
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    Decoder(m_nSourceType, kLookup)->Close();
}

std::vector<_GpsValEntry> MediaPlayCtrl::CollectGpsTrack(int32_t first, int32_t count) {
    std::vector<_GpsValEntry> track;
    if (!m_pCtrl || count < 1) return track;
    // GetDecoderByIndex takes the same recursive lock again inside this loop.
    std::lock_guard<std::recursive_mutex> lock(m_lookupMutex);
    for (int32_t i = 0; i < count; ++i) {
        // The index is computed in 64 bits, so first + i cannot overflow; negative indices are
        // skipped, so first = -1 and count = 3 read only entries 0 and 1.
        const int64_t index = int64_t{first} + i;
        ZTAVICodecInstance* maker = index >= 0 ? GetDecoderByIndex(static_cast<uint32_t>(index)) : nullptr;
        if (!maker) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %d \n", i);
            continue;
        }
        uint32_t length = 0;
        uint8_t* data = maker->ReadGpsData(&length);
        const std::vector<_GpsValEntry> entries = gps::ConvertRecords(data, length);
        maker->FreeData(data);
        track.insert(track.end(), entries.begin(), entries.end());
    }
    // The last entry opened is closed again before the track is returned.
    Decoder(m_nSourceType, kLookup)->Close();
    return track;
}

// ---------------------------------------------------------------------------------------------
// The current file's recorder data. Each read holds the player's decoder lock: at a file
// switch the reader thread is already reading the same codec.

int MediaPlayCtrl::LoadGPS() {
    // Without a source control object the old matches are kept and -1 is returned.
    if (!m_pCtrl) return -1;
    std::vector<_GpsValEntry> entries;
    if (m_pMaker) {
        uint32_t length = 0;
        uint8_t* data;
        {
            // The decoder lock is held only for the read; the conversion and the free run after it
            // is released.
            EventMutexLock dl(DecoderLock());
            data = m_pMaker->ReadGpsData(&length);
        }
        entries = gps::ConvertRecords(data, length);
        m_pMaker->FreeData(data);
    }
    // With no maker, the matcher is reset to an empty track.
    m_gps.Reset(std::move(entries));
    return 0;
}

int MediaPlayCtrl::LoadGSensorData() {
    if (!m_pCtrl) return -1;
    // The old samples are dropped before the read, so a failure never leaves the previous file's
    // data behind.
    m_pGSensor.reset();
    uint32_t length = 0;
    recdata::GSensorHead head{};
    uint8_t* data = nullptr;
    if (m_pMaker) {
        EventMutexLock dl(DecoderLock());
        data = m_pMaker->ReadGSensorData(&length, &head);
    }
    // No data gives an empty set, and the owner gets a count of 0.
    if (!data || length == 0) {
        if (m_pMaker) m_pMaker->FreeData(data);
        m_pGSensor = GSensorData::Empty();
        m_pCtrl->PostToOwner(WM_ENGINE_GSENSOR_COUNT, 0, m_pGSensor);
        return 0;
    }
    int result = 0;
    try {
        m_pGSensor = GSensorData::FromRecorder(data, length, head);
    } catch (const std::bad_alloc&) {
        m_pGSensor = GSensorData::Empty();
        result = -1;
    }
    m_pMaker->FreeData(data);
    const auto bytes = static_cast<intptr_t>(m_pGSensor->Bytes());
    // The shared pointer goes with the message, so the owner keeps the samples alive after the
    // next load replaces them.
    m_pCtrl->PostToOwner(WM_ENGINE_GSENSOR_COUNT, bytes, m_pGSensor);
    if (result == 0) m_pCtrl->PostToOwner(WM_ENGINE_GSENSOR_DATA, bytes, m_pGSensor);
    return result;
}

int MediaPlayCtrl::LoadStartTime() {
    m_pHeader.reset();
    uint32_t length = 0;
    uint8_t* header = nullptr;
    if (m_pMaker) {
        EventMutexLock dl(DecoderLock());
        header = m_pMaker->ReadZTHeader(&length);
    }
    // Only a header of exactly kZtHeaderSize bytes is kept; anything else sets the start time to 0
    // and returns -1.
    if (header && length == recdata::kZtHeaderSize) {
        m_pHeader = std::make_unique<uint8_t[]>(length);
        std::memcpy(m_pHeader.get(), header, length);
        m_pMaker->FreeData(header);
        m_nStartTime = RecordingStartTime(m_pHeader.get() + recdata::kZtStartTime);
        return 0;
    }
    if (m_pMaker) m_pMaker->FreeData(header);
    m_nStartTime = 0;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The player's hooks

int MediaPlayCtrl::OnVideoFrame(VideoFrameBuf* r) {
    if (!r || !r->pData) return 0;
    DisplayFrame& f = m_frame;
    if (m_pVideoArea) {
        // A frame over kVideoFrameMax is dropped, so one copy never runs past the area that
        // OnFileOpened checked.
        if (r->nDataSize > kVideoFrameMax) return 0;  // no recorder frame is that large
        // The write pointer moves through the area as a ring: a copy starting at offset 0xBF000
        // with 0x20000 bytes ends past kVideoAreaLimit (0xC0000), so the next frame is written
        // from the start.
        std::memcpy(m_pVideoWrite, r->pData, r->nDataSize);
        f.pData = m_pVideoWrite;
        m_pVideoWrite += r->nDataSize;
        if (m_pVideoWrite >= m_pVideoArea + kVideoAreaLimit) m_pVideoWrite = m_pVideoArea;
    } else {
        f.pData = r->pData;
    }
    f.nSize = r->nDataSize;
    f.nType = kDisplayFrameVideo;
    // Seconds from the file's start are added to its start time and truncated: 2.5e9 ns adds 2.
    f.nTime = m_nStartTime + r->nTimeNs / 1000000000;
    f.nGpsKey = r->nFrameNum;
    if (m_pCtrl) f.nSpeedLabel = m_pCtrl->GetSpeedLabel();

    // The matcher reports the GPS state for this frame and keeps the last known fix, which the
    // frame carries when no new fix lines up.
    f.nGpsStatus = m_gps.OnFrame(r->nFrameNum);
    const gps::CarriedFix& fix = m_gps.Carried();
    f.dLatitude = fix.latitude;
    f.dLongitude = fix.longitude;
    f.dSpeed = fix.speed;
    f.dDirection = fix.direction;
    if (m_pCtrl) m_pCtrl->SetGpsFixKnown(fix.known);

    if (m_pRender) m_pRender->RenderFrame(f);
    // Kept so that a seek to the frame just shown is ignored.
    m_nLastFrame = r->nFrameNum;
    return 0;
}

int MediaPlayCtrl::OnAudioFrame(AudioFrameBuf* a, uint32_t* latency) {
    // Zeroed first, so every early return reports no latency.
    if (latency) *latency = 0;
    if (!a || !a->pData) return -1;
    DisplayFrame& rec = m_audio;
    if (m_pAudioArea) {
        // An oversized audio frame is refused with -1 rather than copied.
        if (a->nDataSize > kAudioFrameMax) return -1;
        std::memcpy(m_pAudioWrite, a->pData, a->nDataSize);
        rec.pData = m_pAudioWrite;
        m_pAudioWrite += a->nDataSize;
        if (m_pAudioWrite >= m_pAudioArea + kAudioAreaLimit) m_pAudioWrite = m_pAudioArea;
    } else {
        rec.pData = a->pData;
    }
    rec.nSize = a->nDataSize;
    rec.nType = kDisplayFrameAudio;
    if (m_pCtrl) rec.nSpeedLabel = m_pCtrl->GetSpeedLabel();
    // Audio time stays in nanoseconds, unlike the video frame's seconds.
    rec.nTime = a->nTimeNs;
    return m_pSound ? m_pSound->Process(&rec, latency) : 0;
}

// Reports false when there is no sound player.
bool MediaPlayCtrl::OnSoundQueued(int64_t* queuedNs) { return m_pSound && m_pSound->QueuedNs(queuedNs); }

void MediaPlayCtrl::StopSound() {
    if (m_pSound) m_pSound->Stop();
}

// A file became the current one: its codec, the window's buffers, the sound format and its
// recorder data.
void MediaPlayCtrl::OnFileOpened(MediaDecoderInstance* dec) {
    // Reads go to the codec the player opened: its spare one, otherwise the current one.
    m_pMaker = dec == Decoder(m_nSourceType, kSpare) ? Maker(m_nSourceType, kSpare)
                                                     : Maker(m_nSourceType, kCurrent);
    if (m_pCtrl) {
        if (m_pRender) {
            m_pRender->ForgetFrame();
            m_pCtrl->ClearOsdMessage();
        }
        // The channel areas are taken only at the first open and then kept for later files.
        if (!m_bBuffersTaken) {
            ChannelBufferInfo info{};
            CVBuffer2* video = m_pCtrl->VideoBuffer(0);
            // A ring is used only where a largest frame still fits past its limit.
            m_pVideoArea = m_pVideoWrite =
                video && video->DataSize() >= kVideoAreaLimit + kVideoFrameMax && video->OpenAndClear(&info)
                    ? info.pData
                    : nullptr;
            // The info filled by the video open is cleared before it is used for audio.
            info = {};
            CABuffer2* audio = m_pCtrl->AudioBuffer(0);
            m_pAudioArea = m_pAudioWrite =
                audio && audio->DataSize() >= kAudioAreaLimit + kAudioFrameMax && audio->OpenAndClear(&info)
                    ? info.pData
                    : nullptr;
            m_bBuffersTaken = true;
        }
        const avi::WaveFormat* wave = dec ? dec->AudioWaveFormat() : nullptr;
        // The format tag goes in the low 16 bits and the channel count in the high 16 bits: tag 1
        // with 2 channels gives 0x00020001.
        if (wave && wave->wFormatTag != 0 && m_pSound)
            m_pSound->SetFormat(uint32_t{wave->wFormatTag} | uint32_t{wave->nChannels} << 16,
                                wave->nSamplesPerSec, wave->wBitsPerSample);
        // The old context is told to forget its frame before channel 0's context is taken again.
        m_pRender = m_pCtrl->VideoCtx(0);
        // A fix of the recording before must not be carried into this one.
        m_pCtrl->SetGpsFixKnown(false);
    }
    // The GPS matcher, the G-sensor data and the start time are all reloaded from m_pMaker as set
    // above; the last-frame mark is reset so the first seek in this file is not taken as a repeat.
    LoadGPS();
    LoadGSensorData();
    LoadStartTime();
    m_nLastFrame = 0;
}

int MediaPlayCtrl::OnPlayEvent(int event, intptr_t arg) {
    switch (event) {
        case PLAY_EVENT_OPENED:
            OnFileOpened(reinterpret_cast<MediaDecoderInstance*>(arg));
            return 0;
        case PLAY_EVENT_CLOSED:
            if (m_pCtrl) m_pCtrl->ClearOsdMessage();
            if (m_pRender) m_pRender->ForgetFrame();
            // A count of 0 goes to the owner only when samples were loaded.
            if (m_pGSensor && m_pCtrl) m_pCtrl->PostToOwner(WM_ENGINE_GSENSOR_COUNT, 0, GSensorData::Empty());
            return 0;
        case PLAY_EVENT_PAUSED:
        case PLAY_EVENT_STOPPED:
        case 12:
            StopSound();
            return 0;
        case PLAY_EVENT_END:
            if (m_pCtrl) m_pCtrl->PostToOwner(WM_ENGINE_LIST_END, 0);
            StopSound();
            return 0;
        case PLAY_EVENT_SEEK: {
            // The argument points at the frame number that was reached, as a signed 32-bit value.
            const auto reached = static_cast<uint32_t>(*reinterpret_cast<const int32_t*>(arg));
            if (reached == m_nLastFrame) return 0;
            // The matcher finds the fix for the new position, and the known flag follows it.
            m_frame.nGpsStatus = m_gps.AfterSeek(reached);
            if (m_pCtrl) {
                m_pCtrl->SetGpsFixKnown(m_gps.Carried().known);
                m_pCtrl->PostToOwner(WM_ENGINE_POSITION, static_cast<intptr_t>(reached));
            }
            StopSound();
            return 0;
        }
        case PLAY_EVENT_FRAMES: {
            // The total frame count resets the owner's position to 0.
            const uint32_t total = *reinterpret_cast<const uint32_t*>(arg);
            if (m_pCtrl) {
                m_pCtrl->PostToOwner(WM_ENGINE_DURATION, static_cast<intptr_t>(total));
                m_pCtrl->PostToOwner(WM_ENGINE_RESET, 0);
                m_pCtrl->PostToOwner(WM_ENGINE_POSITION, 0);
            }
            return 0;
        }
        case PLAY_EVENT_INDEX: {
            const uint32_t index = *reinterpret_cast<const uint32_t*>(arg);
            if (m_pCtrl) m_pCtrl->PostToOwner(WM_ENGINE_INDEX, static_cast<intptr_t>(index));
            return 0;
        }
        case PLAY_EVENT_SPEED:
            // Any speed value other than 4 stops the sound.
            if (*reinterpret_cast<const int32_t*>(arg) != 4) StopSound();
            return 0;
        default:  // start, switch and the rest: nothing
            return 0;
    }
}
