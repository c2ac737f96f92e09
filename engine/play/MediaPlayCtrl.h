#pragma once
// The program's player: the list of recordings of the current source (a folder, chosen files or
// the card directory), tested by their recorder header, sorted by start time and grouped; the
// recorder data of the file being played (GPS fixes matched to frames, G-sensor samples, start
// time); and the three player hooks that hand frames to the display and the sound output and
// turn play events into messages to the owner window of the source control object.
//
// Threads: loads and list reads run on the UI thread while the player is stopped; a KML job
// reads the list and the source type on its worker, so they change under LockLookup(). The hooks
// run on the thread that raises them (PlayCtrl). GetDecoderByIndex and CollectGpsTrack share
// one lookup codec; callers that read through the returned interface hold LockLookup().

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "engine/base/DisplayFrame.h"
#include "engine/base/GpsData.h"
#include "engine/base/ZTFileInfo.h"
#include "engine/play/PlayCtrl.h"
#include "storage/AviFormat.h"
#include "storage/RecorderTime.h"
#include "storage/ZTAVICodec.h"
#include "storage/ZTCardAVICodec.h"

class CVideoCtx;
class DSoundPlayer;
class WDiskSystem;
class ZTCtrl;

// The order of a list of recordings, shared by the play list and the job worker's card scan so
// that both name the same recording by the same position: ascending start time, equal times
// by `tieLess` (the card directory index, or the path), then grouped by group key: groups in the
// order of their earliest recording, time order kept inside. `infoOf` gives an element's 32
// information bytes.
template <class T, class InfoOf, class TieLess>
void OrderRecordings(std::vector<T>& list, InfoOf infoOf, TieLess tieLess) {
    const size_t n = list.size();
    std::vector<int64_t> times(n);
    for (size_t i = 0; i < n; ++i) times[i] = RecordingStartTime(infoOf(list[i]) + ztinfo::kStartTime);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (times[a] != times[b]) return times[a] < times[b];
        return tieLess(list[a], list[b]);
    });
    std::vector<size_t> grouped;
    grouped.reserve(n);
    std::vector<bool> taken(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (taken[i]) continue;
        const uint16_t key = ztinfo::GroupKey(infoOf(list[order[i]]));
        for (size_t j = i; j < n; ++j) {
            if (!taken[j] && ztinfo::GroupKey(infoOf(list[order[j]])) == key) {
                taken[j] = true;
                grouped.push_back(order[j]);
            }
        }
    }
    std::vector<T> out;
    out.reserve(n);
    for (size_t i : grouped) out.push_back(std::move(list[i]));
    list = std::move(out);
}

class MediaPlayCtrl : public PlayCtrl {
public:
    enum SourceType : int32_t { kSourceFiles = 1, kSourceCard = 2 };
    // The channel data areas are used as rings up to these limits (a frame may run past them).
    static constexpr size_t kVideoAreaLimit = 0xC0000;
    static constexpr size_t kAudioAreaLimit = 352800;
    static constexpr uint32_t kVideoFrameMax = 0x240000;
    static constexpr uint32_t kAudioFrameMax = 88200;

    // ctrl: the source control object it draws through and reports to (may be null); card: the
    // card file system the card codecs open recordings through; sound: the process's sound
    // player (null: no sound).
    MediaPlayCtrl(ZTCtrl* ctrl, WDiskSystem* card, DSoundPlayer* sound);
    ~MediaPlayCtrl() override;

    // Stops and releases the decoders, empties the list, and makes the type's decoder pair the
    // player's: 2 the card, every other value PC files.
    int SetSourceType(int32_t type);
    int32_t GetSourceType() const { return m_nSourceType; }

    // PC files: the recordings of a folder (an empty folder gives 0); card: the card directory
    // (the folder is not used). The list length.
    int LoadFileList(const std::filesystem::path& folder);
    // PC files only: one path that is a directory is scanned as a folder; otherwise the files.
    int LoadFileList(const std::vector<std::filesystem::path>& paths);
    // The ".avi" files of a folder (any case), in the order the file system lists them.
    int ScanFolder(const std::filesystem::path& folder, std::vector<ListFileInfo>& out);

    // The read cursor over the list.
    ZTFileInfo* GetFirstFileInfo(int* out);
    ZTFileInfo* GetNextFileInfo(const ZTFileInfo* previous);
    const std::vector<ZTFileInfo>& FileList() const { return m_vecFileList; }

    // Opens list entry `index` in the lookup codec; its recorder data, or null.
    ZTAVICodecInstance* GetDecoderByIndex(uint32_t index);
    // Closes the lookup codec again.
    void ReleaseDecoder();
    std::unique_lock<std::recursive_mutex> LockLookup() { return std::unique_lock(m_lookupMutex); }
    // The GPS entries of list entries first .. first + count - 1.
    std::vector<_GpsValEntry> CollectGpsTrack(int32_t first, int32_t count);

    // The recorder data of the file made current by the last open.
    int LoadGPS();
    int LoadGSensorData();
    int LoadStartTime();
    int64_t GetStartTime() const { return m_nStartTime; }
    const gps::FrameMatcher& Gps() const { return m_gps; }
    const DisplayFrame& GetDisplayFrame() const { return m_frame; }

protected:
    int OnVideoFrame(VideoFrameBuf* frame) override;
    int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) override;
    int OnPlayEvent(int event, intptr_t arg) override;
    bool OnSoundQueued(int64_t* queuedNs) override;

private:
    struct CodecSet {
        std::array<ZTAVICodec, 3> files;
        std::unique_ptr<ZTCardAVICodec> card[3];
    };
    enum Role { kCurrent = 0, kSpare = 1, kLookup = 2 };

    MediaDecoderInstance* Decoder(int32_t type, Role role);
    ZTAVICodecInstance* Maker(int32_t type, Role role);
    // Reads a recording's header into info: 0 accepted, 1 not opened, 2 no header, 3 short.
    int TestHeader(const std::filesystem::path& path, uint8_t* info);
    int LoadFolder(const std::filesystem::path& folder);
    int LoadFiles(const std::vector<std::filesystem::path>& paths);
    int LoadCard();
    // Sorts, groups and hands the list to the player; the list length.
    int Publish();
    void StopSound();
    void OnFileOpened(MediaDecoderInstance* dec);

    ZTCtrl* m_pCtrl;
    WDiskSystem* m_pCard;
    DSoundPlayer* m_pSound;
    int32_t m_nSourceType = kSourceFiles;
    CodecSet m_codecs;
    ZTAVICodecInstance* m_pMaker = nullptr;
    std::recursive_mutex m_lookupMutex;
    std::vector<ZTFileInfo> m_vecFileList;
    size_t m_nReadCursor = 0;

    // Channel 0's video context and data areas, taken at the first open.
    CVideoCtx* m_pRender = nullptr;
    bool m_bBuffersTaken = false;
    uint8_t* m_pVideoArea = nullptr;
    uint8_t* m_pVideoWrite = nullptr;
    uint8_t* m_pAudioArea = nullptr;
    uint8_t* m_pAudioWrite = nullptr;
    DisplayFrame m_frame{};
    DisplayFrame m_audio{};

    gps::FrameMatcher m_gps;
    uint32_t m_nLastFrame = 0;
    std::shared_ptr<const GSensorData> m_pGSensor;
    std::unique_ptr<uint8_t[]> m_pHeader;
    int64_t m_nStartTime = 0;
};

// The job worker's hold on the one player: while a hold lives, KMRL_DestroyPlayer waits for
// it, so a job on the worker's thread can read through the player without it going away. A
// hold made when there is no player (or after the destroy has begun) names none.
class PlayerHold {
public:
    PlayerHold(std::unique_lock<std::mutex> lock, MediaPlayCtrl* player)
        : m_lock(std::move(lock)), m_pPlayer(player) {}
    MediaPlayCtrl* Player() const { return m_pPlayer; }

private:
    std::unique_lock<std::mutex> m_lock;
    MediaPlayCtrl* m_pPlayer;
};
