#pragma once
// The source control object: the engine object that stands for one opened source. It knows the
// source text, the window it reports to and the two display windows it draws into; it owns the
// two display channels (video context and frame buffers each), the card job worker and the
// card command object, and the on-screen text and snapshot state of the drawing step.
//
// Threads: the UI thread calls every operation except PostToOwner (also the play thread, the
// video context, the job worker and the card presence monitor), SendToOwner (the job worker)
// and the CVideoCtxOwner operations (the thread that renders, under the render lock). Values
// read across those threads are atomics; the owner window and the snapshot path are guarded.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/output/ChannelBuffers.h"
#include "engine/output/Snapshot.h"
#include "engine/source/JobHandOver.h"
#include "engine/output/VideoCtx.h"
#include "platform/Clock.h"
#include "engine/base/EngineTrace.h"
#include "platform/DisplayWindow.h"
#include "platform/MessageTarget.h"
#include "storage/CDiskSystem.h"

class DSoundPlayer;

class ZTCtrl : public CVideoCtxOwner {
public:
    static constexpr int kChannels = 2;
    static constexpr int32_t kFramesPerBuffer = 3600;
    static constexpr size_t kVideoBufferBytes = 0x300000;
    static constexpr size_t kAudioBufferBytes = 441000;
    static constexpr uint32_t kBufferParameter = 0x40000;
    // Speed labels 2 to 9 draw their text; 0 and 1 (normal speed) draw none.
    static constexpr int32_t kSpeedLabelNormal = 1;
    static constexpr int32_t kOsdTextTenths = 168;
    static constexpr uint32_t kOsdGreen = 0x0000FF00;
    static constexpr uint32_t kOsdBlack = 0x00000000;
    // Liberation Sans stands in for Arial (the same metrics).
    static constexpr const char* kOsdFontFamily = "Liberation Sans";

    // The job worker comes from `makeJobWorker`; without one the object runs no jobs.
    explicit ZTCtrl(const JobWorkerMaker& makeJobWorker = {});
    ~ZTCtrl() override;
    ZTCtrl(const ZTCtrl&) = delete;
    ZTCtrl& operator=(const ZTCtrl&) = delete;

    // Creates whatever part of the two channels is missing; false at the first that fails.
    bool CreateChannels();
    void SetVideoWindows(std::shared_ptr<platform::DisplayWindow> window0,
                         std::shared_ptr<platform::DisplayWindow> window1);
    void SetNotifyWindows(std::shared_ptr<platform::MessageTarget> owner,
                          std::shared_ptr<platform::MessageTarget> second);

    // Stops the job worker, stores the text without surrounding white space and parses it;
    // the card flag.
    int OpenSource(std::string_view text);
    // The text before the first "://" is the scheme ("car2", exactly, is a card) and the text
    // after it the source path; a text without "://" is a path. The card flag.
    int ParseSource();
    // Pauses 100 ms, then closes the job worker.
    void Stop();
    void SetVolumePath(const std::filesystem::path& path);
    // Hands a job request to the worker and starts it; false when it is refused (no records,
    // an empty base path in the first of any job but a repair, no worker) or the worker does
    // not start.
    bool BackupFATByGroup(GroupTaskEntry* tasks, int32_t count, int32_t jobCode, int32_t channel);

    // Hundredths of a decibel, -10000 to 0; both channels share the one sound player.
    void SetChannelVolume(int channel, int32_t volume);
    // Redraws the kept frame of channel 0, then of channel 1.
    void RefreshVideo();
    void SetFlip(uint8_t flag) { m_bFlip.store(flag); }
    void SetRatio(uint8_t flag) { m_bStretch.store(flag); }
    void SetSpeedLabel(int32_t label) { m_nSpeedLabel.store(label); }
    // What the player made for this object sounds through and paces itself by; null: the
    // process's SDL sound player, the real clock. Set before the player is made.
    void SetSoundPlayer(DSoundPlayer* player) { m_pSound.store(player); }
    void SetPlayClock(platform::Clock* clock) { m_pClock.store(clock); }
    DSoundPlayer* Sound() const;
    platform::Clock* PlayClock() const;

    // Posts to the owner window with wParam = this object; false when there is no owner or
    // it takes no more messages. Never blocks.
    bool PostToOwner(uint32_t message, intptr_t lParam, std::shared_ptr<const void> payload = {});
    // Delivers to the owner window and waits until it has handled the message or `stop` is
    // requested; 0 without an owner or an answer.
    intptr_t SendToOwner(uint32_t message, intptr_t lParam, std::stop_token stop = {});

    // Asks for a snapshot of the next frame drawn (at once when paused): 1 accepted, 0 refused
    // (an empty path, a request still pending, or no frame on the screen to take it from).
    int RequestSnapshot(int32_t a, int32_t b, int32_t c, const std::filesystem::path& path);
    // Makes the picture from the frame; its file is written off the drawing thread.
    void OnSnapShoting(int index, platform::SurfaceDC& dc, const DisplayFrame& frame,
                       uint32_t decodedWidth, uint32_t decodedHeight);
    // Until every snapshot taken so far is on the disk (or has failed).
    void WaitForSnapshots() { m_snapWriter.WaitUntilWritten(); }
    // What writes the snapshot files; a test stands in a slow disk. Empty: the real files.
    void SetSnapshotFileLayer(snapshot::SnapshotWriter::FileLayer files) { m_snapWriter.SetFileLayer(std::move(files)); }
    // Text with a black outline of width a; turned by 180 degrees when the picture is flipped.
    void DrawOutlinedText(platform::SurfaceDC& dc, int32_t x, int32_t y, std::string_view text,
                          uint32_t colour, int32_t a);
    // Selects Arial (its stand-in) as a point font; the character height in pixels.
    int32_t MakeFont(platform::SurfaceDC& dc, bool bold, int32_t tenthsOfPoint);
    void ClearOsdMessage();
    // Whether a GPS fix of the recording being shown is known; a snapshot carries a GPS
    // position only then (the player resets it when a recording opens).
    void SetGpsFixKnown(bool known) { m_bGpsFixKnown.store(known); }

    // The channels.
    CVideoCtx* VideoCtx(int channel) const;
    CVBuffer2* VideoBuffer(int channel) const;
    CABuffer2* AudioBuffer(int channel) const;

    // The source.
    bool IsCard() const { return m_nCardFlag.load() != 0; }
    const std::string& SourcePath() const { return m_szSourcePath; }
    int32_t GetSpeedLabel() const override { return m_nSpeedLabel.load(); }
    int32_t GetExportChannel() const { return m_nExportChannel.load(); }
    CDiskSystem& DiskSystem() { return m_diskSystem; }
    CSourceCtxHandOver* JobWorker() const { return m_pJobWorker.get(); }

    // CVideoCtxOwner: called by the video contexts while they render.
    void PostPosition(uint32_t frameKey) override;
    void PostGpsFix(uint32_t frameKey, bool valid, double latitude, double longitude, double speed,
                    double direction) override;
    int32_t GetSnapshotRequest(int index) const override;
    int32_t GetSnapshotCountdown() const override { return m_nSnapCountdown.load(); }
    void SetSnapshotCountdown(int32_t count) override { m_nSnapCountdown.store(count); }
    uint8_t GetFlip() const override { return m_bFlip.load(); }
    uint8_t GetStretch() const override { return m_bStretch.load(); }
    void SetDecodedFrameSize(uint32_t width, uint32_t height) override;
    void SetShownPictureSize(uint32_t width, uint32_t height) override;
    // The part of a decoded frame the display shows: 5 pixels are cut on the right.
    platform::DisplayRect GetVideoRect() const override;
    void DrawOsd(int index, platform::SurfaceDC& dc, const DisplayFrame& frame, int32_t speedLabel,
                 uint32_t decodedWidth, uint32_t decodedHeight) override;

    // The speed text of a label ("X1/5" for 9); empty for labels outside 0 to 9.
    static std::string_view SpeedText(int32_t label);

private:
    struct Channel {
        std::unique_ptr<CVideoCtx> video;
        std::unique_ptr<CVBuffer2> videoBuffer;
        std::unique_ptr<CABuffer2> audioBuffer;
    };
    std::shared_ptr<platform::MessageTarget> Owner() const;

    std::unique_ptr<CSourceCtxHandOver> m_pJobWorker;
    std::array<Channel, kChannels> m_channels;
    CSourceCtxHandOver* m_pCurJobWorker = nullptr;
    CDiskSystem m_diskSystem;
    std::array<std::shared_ptr<platform::DisplayWindow>, kChannels> m_hVideoWnd;
    mutable std::mutex m_ownerMutex;
    std::shared_ptr<platform::MessageTarget> m_hOwnerWnd;
    std::shared_ptr<platform::MessageTarget> m_hSecondWnd;  // kept, never used
    int32_t m_nOsdTextTenths = kOsdTextTenths;
    std::atomic<uint32_t> m_nShownWidth{0};
    std::atomic<uint32_t> m_nShownHeight{0};
    std::atomic<uint32_t> m_nDecodedWidth{0};
    std::atomic<uint32_t> m_nDecodedHeight{0};
    std::atomic<int32_t> m_nSpeedLabel{kSpeedLabelNormal};
    int32_t m_nFramesPerBuffer = kFramesPerBuffer;
    std::atomic<int32_t> m_nCardFlag{0};
    std::string m_strSource;
    std::string m_szSourcePath;
    // Snapshot state: a pending request per request index, and the path it writes.
    std::array<std::atomic<int32_t>, 2> m_nSnapRequest{};
    mutable std::mutex m_snapMutex;
    std::filesystem::path m_strSnapPath;
    snapshot::SnapshotWriter m_snapWriter;
    std::atomic<int32_t> m_nSnapCountdown{0};
    std::atomic<bool> m_bGpsFixKnown{false};
    std::atomic<int32_t> m_nExportChannel{0};
    std::atomic<uint8_t> m_bFlip{0};
    std::atomic<uint8_t> m_bStretch{0};
    std::atomic<int32_t> m_nOsdFrameCount{0};
    std::atomic<uint8_t> m_bOsdVisible{0};
    std::atomic<DSoundPlayer*> m_pSound{nullptr};
    std::atomic<platform::Clock*> m_pClock{nullptr};
};
