#pragma once
// The engine's abstract player: a play list, a pair of decoders (the file being shown and the
// next one, opened ahead), the player state, speed, a pending seek and a play range, and three
// threads (play loop, reader, prefetch) that meet in the frame queues. It neither draws nor
// sounds: frames and events go to the three hooks a derived player implements.
//
// Threads: the public operations come from one caller thread (the UI) and are serialised
// against each other and against the play loop's own ending, which seeks and shows frames. The
// hooks run on the play thread, the reader thread (events 8 and 10 of a skipped file) and the
// caller's thread, never while the player holds one of its locks: what an operation raises is
// kept and delivered once it has let go, so a hook may ask the player anything and may seek.
// A hook must not call Play, Pause or Stop from the play thread (they wait for that thread).
//
// A derived player calls Shutdown() first in its destructor, before it frees its decoders:
// once the base destructor runs no hook can be called any more.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/ZTFileInfo.h"
#include "engine/play/FrameQueues.h"
#include "platform/Clock.h"
#include "engine/base/EventMutex.h"
#include "storage/MediaDecoderInstance.h"
#include "storage/TamThread.h"

enum PlayEvent : int {
    PLAY_EVENT_OPENED = 1,   // arg: the decoder of the file
    PLAY_EVENT_CLOSED = 2,
    PLAY_EVENT_START = 3,
    PLAY_EVENT_PAUSED = 4,
    PLAY_EVENT_STOPPED = 5,
    PLAY_EVENT_END = 6,
    PLAY_EVENT_SEEK = 7,     // arg: pointer to the int32_t frame reached
    PLAY_EVENT_FRAMES = 8,   // arg: pointer to the uint32_t total frames (0 for a skipped file)
    PLAY_EVENT_SWITCH = 9,
    PLAY_EVENT_INDEX = 10,   // arg: pointer to the uint32_t new current index
    PLAY_EVENT_SPEED = 13,   // arg: pointer to the int32_t speed index
};

class PlayCtrl : public TamThread<PlayCtrl>, public TamThread<int>, public TamThread<char> {
public:
    enum State : int32_t { kNoFile = 0, kPlaying = 1, kPaused = 2, kStopped = 3 };
    enum ListMode : int32_t { kListNone = 1, kListPlayList = 2 };
    enum PrefetchState : int32_t { kPrefetchNone = -1, kPrefetchReady = 0, kPrefetchRequested = 1, kPrefetchOpening = 2 };
    enum ReaderState : int32_t { kReaderStarting = 0, kReaderRunning = 1, kReaderFinished = 2 };
    static constexpr int32_t kPlayModeBuffered = 3;

    PlayCtrl();
    ~PlayCtrl() override;
    PlayCtrl(const PlayCtrl&) = delete;
    PlayCtrl& operator=(const PlayCtrl&) = delete;

    // The clock the three threads pace themselves by and wait on: the real clock unless set
    // (before the first Play).
    void SetClock(platform::Clock* clock);
    platform::Clock& GetClock() const { return *m_pClock; }

    // Whether the rings and queues could be had; without them Play refuses (1).
    bool IsUsable() const { return m_bQueuesOk; }

    // Decoders and play list (the decoders stay the caller's).
    int SetDecoders(MediaDecoderInstance* a, MediaDecoderInstance* b);
    int ReleaseDecoders();
    int SetPlayList(const std::vector<ListFileInfo>& list);
    void ClearPlayList();

    // Playback.
    int PlayIndex(uint32_t index);
    int OpenFile(const std::filesystem::path& path);
    int CloseFile();
    int Play();
    int Pause();
    int Stop();
    int Seek(int32_t frame);
    void SetSpeed(uint32_t speedIndex);
    int SetRange(int32_t first, uint32_t last);
    bool IsOpen();
    bool IsPlaying() const { return m_nState.load() == kPlaying; }
    int GetPlayMode() const { return kPlayModeBuffered; }

    // Stops all three threads and releases the decoders; the derived destructor calls it.
    void Shutdown();

    // What the player stands at.
    int32_t GetState() const { return m_nState.load(); }
    int32_t GetSpeed() const { return m_nSpeed.load(); }
    uint32_t GetCurrentIndex() const { return m_nCurIndex.load(); }
    int32_t GetListMode() const { return m_nListMode.load(); }
    bool IsRangeSet() const { return m_bRange.load(); }
    uint32_t GetRangeFirst() const { return m_nRangeFirst.load(); }
    uint32_t GetRangeLast() const { return m_nRangeLast.load(); }
    size_t GetPlayListCount() const;
    std::vector<ListFileInfo> GetPlayList() const;
    MediaDecoderInstance* GetCurrentDecoder() const { return m_pCurDecoder.load(); }
    bool IsSeekPending() const { return m_nSeekPending.load() != 0; }
    bool IsSpeedChanged() const { return m_nSpeedChanged.load() != 0; }
    int32_t GetPrefetchState() const { return m_nPrefetchState.load(); }

    // The frame queues and rings.
    bool AllocQueues() { return m_queues.AllocQueues(); }
    void ResetQueues() { m_queues.ResetQueues(); }
    int PushVideoFrame(const VideoFrameBuf& frame, uint32_t* drops) {
        return m_queues.PushVideoFrame(frame, drops, m_nSpeed.load());
    }
    int PushAudioFrame(const AudioFrameBuf& frame) { return m_queues.PushAudioFrame(frame, m_nSpeed.load()); }
    VideoFrameBuf* PopVideoFrame(VideoFrameBuf* out, uint32_t n) { return m_queues.PopVideoFrame(out, n); }
    AudioFrameBuf* PopAudioFrame(AudioFrameBuf* out) { return m_queues.PopAudioFrame(out); }
    FrameQueues& Queues() { return m_queues; }

protected:
    // Show this frame; 0 = consumed. From the play loop a non-zero result keeps the entry.
    virtual int OnVideoFrame(VideoFrameBuf* frame) = 0;
    // Sound this chunk: 0 accepted (*latency := ms of sound queued before it), -1 refused,
    // anything else: offer it again at the next pass.
    virtual int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) = 0;
    virtual int OnPlayEvent(int event, intptr_t arg) = 0;
    // The sound still queued in the output now, by its played position, behind the last chunk
    // accepted (ns); false when the output cannot say (then the picture keeps the loop's clock
    // between chunks). Called on the play thread.
    virtual bool OnSoundQueued(int64_t* queuedNs) {
        (void)queuedNs;
        return false;
    }

    // Held while a decoder is read or switched. A hook that reads the file being played takes
    // it around the read: the reader thread may be reading the same decoder.
    EventMutex& DecoderLock() { return m_decoderLock; }

    int PlayThread();
    int ProcessBufferMode();
    int ReaderThread();
    int PrefetchThread();

private:
    using PlayBase = TamThread<PlayCtrl>;
    using PrefetchBase = TamThread<int>;
    using ReaderBase = TamThread<char>;

    int Run(PlayCtrl*) override { return PlayThread(); }
    int Run(int*) override { return PrefetchThread(); }
    int Run(char*) override { return ReaderThread(); }

    // The operations without the serialising lock (callers hold it).
    int ReleaseDecodersLocked();
    int OpenFileLocked(const std::filesystem::path& path);
    int CloseFileLocked();
    int StopLocked();
    int SeekLocked(int32_t frame);
    bool IsOpenNow();
    // Reads the next frame of the current decoder and shows it.
    void ShowNextFrame();
    // Seeks the current decoder; the frame it then stands at.
    int32_t SeekCurrent(uint32_t frame);

    // Waits `ms` on `signal`, or less once `stopping` says so; false then.
    template <class Stopping>
    bool WaitWatching(platform::ClockSignal& signal, int64_t ms, Stopping stopping);
    // Each thread waits on its own signal; whatever changes what it waits for wakes it.
    void WakePlay() { m_pClock->Notify(m_playWake); }
    void WakeReader() { m_pClock->Notify(m_readerWake); }
    void WakePrefetch() { m_pClock->Notify(m_prefetchWake); }
    // Asks a thread to stop, wakes it where it waits, and waits for its end.
    void StopPlayThread();
    void StopReaderThread();
    void StopPrefetchThread();

    int Event(int event, intptr_t arg);
    int Show(VideoFrameBuf* frame);

    // A hook raised while the operation lock is held: an event with its number, a frame read
    // to be shown (released after it), or the state the player takes once the hooks before it
    // are delivered.
    struct Hook {
        int event = 0;
        int64_t value = 0;
        VideoFrameBuf* frame = nullptr;
        MediaDecoderInstance* decoder = nullptr;
        int32_t state = -1;
    };
    class OpScope;
    // Keeps an event of an operation (the caller holds the operation lock) for delivery.
    void Raise(int event, int64_t value = 0);
    // Delivers kept hooks in order; called with no lock held.
    void Deliver(std::vector<Hook>& hooks);
    int Fire(int event, int64_t value);
    void SetStateLocked(int32_t state);
    // Waits for the play thread to end; inside an operation the lock is let go meanwhile, so
    // the loop's ending can take it.
    void StopPlayLoop();
    // The play loop's steps (PlayCtrl.cpp tells what each does).
    struct LastVideo;
    struct LoopClock;
    struct LoopState;
    bool RestartReader(LoopState& s);
    void ReadFileValues(LoopState& s);
    void CarryOutSeek();
    bool ChangeSpeed(LoopState& s);
    void SwitchFile(LoopState& s);
    void FeedSound(LoopState& s);
    void FeedNextFileSound(LoopState& s);
    void PacePicture(LoopState& s);
    // Waits until `dueNs`, the sound's due time if earlier, something for the loop to do, or a
    // stop.
    void WaitPass(LoopState& s, int64_t dueNs);
    // The sync rule.
    void SyncToSound(LoopState& s, int64_t latencyMs, int64_t audioDelayMs);
    void FollowSound(LoopState& s);
    int64_t SyncPicture(LoopState& s);
    void RequestLoopSeek(uint32_t frame);

    // The reader's steps.
    struct ReaderRun;
    struct ReaderFile;
    void ReadFile(ReaderRun& run);
    void BeginReaderFile(ReaderRun& run, ReaderFile& file);
    bool ReadAudio(ReaderRun& run, ReaderFile& file, bool* busy);
    bool ReadVideo(ReaderRun& run, ReaderFile& file, bool* busy);
    bool WrapRing(FrameRing& ring);
    // Waits until the play loop takes or frees something, or the reader is told to stop.
    void ReaderWait();
    void MeasureReadRate(ReaderRun& run, ReaderFile& file);
    uint32_t PushRead(ReaderRun& run, ReaderFile& file);
    bool ReaderNextFile(ReaderRun& run);
    bool SkipUnplayableFile();
    void FinishReader();

    // The loop's ending, also of a loop that failed.
    void EndPlay(uint32_t lastFrame);
    void EndFailedPlay();
    bool OnPlayThread() const { return m_playThread.load() == std::this_thread::get_id(); }

    // Reader and prefetch control.
    bool StartReader();
    void StopReader();
    void StopPrefetch();
    // Asks for the next file; started at once, or as soon as a prefetch told to stop has ended.
    void RequestPrefetch();
    void KickDeferredPrefetch();
    void AskPrefetchToStop() {
        PrefetchBase::m_bStop.store(true);
        WakePrefetch();
    }
    bool NextIndex(uint32_t current, uint32_t* next) const;
    bool PathAt(uint32_t index, std::filesystem::path* path) const;
    // Waits until both queues are empty; false when the reader is told to stop first.
    bool ReaderWaitQueuesEmpty();

    // Decoders.
    std::atomic<MediaDecoderInstance*> m_pCurDecoder{nullptr};
    std::atomic<MediaDecoderInstance*> m_pReaderDecoder{nullptr};
    MediaDecoderInstance* m_pDecoders[2] = {nullptr, nullptr};
    std::atomic<uint32_t> m_nFileIndex[2] = {0, 0};
    std::atomic<int32_t> m_nCurSlot{0};

    std::atomic<int32_t> m_nListMode{kListNone};
    std::atomic<int32_t> m_nState{kNoFile};
    std::atomic<bool> m_bRange{false};
    mutable std::mutex m_listMutex;
    std::vector<ListFileInfo> m_playList;
    std::atomic<uint32_t> m_nCurIndex{0};
    std::atomic<uint32_t> m_nRangeFirst{0};
    std::atomic<uint32_t> m_nRangeLast{0};
    std::atomic<int32_t> m_nSpeedChanged{0};
    std::atomic<int32_t> m_nSpeed{4};
    // The user's seek; the loop's own re-seeks are kept apart so they never overwrite it.
    std::atomic<int32_t> m_nSeekPending{0};
    std::atomic<int32_t> m_nSeekPos{0};
    std::atomic<bool> m_bLoopSeek{false};
    std::atomic<int32_t> m_nLoopSeekPos{0};
    std::atomic<int32_t> m_nPrefetchState{kPrefetchNone};
    std::atomic<bool> m_bPrefetchDeferred{false};
    std::atomic<int32_t> m_nSwitchDone{0};
    std::atomic<int32_t> m_nReaderState{kReaderStarting};

    EventMutex m_decoderLock;
    // Serialises the public operations and the play loop's ending.
    std::mutex m_opMutex;
    // Under m_opMutex: the hooks raised so far and the operation that holds it.
    std::vector<Hook> m_hooks;
    OpScope* m_pOp = nullptr;
    std::atomic<std::thread::id> m_playThread{};
    // Set by the base destructor: no hook and no decoder may be used any more.
    std::atomic<bool> m_bTearDown{false};

    FrameQueues m_queues;
    bool m_bQueuesOk = false;
    platform::Clock* m_pClock = &platform::RealClock();
    platform::ClockSignal m_playWake;
    platform::ClockSignal m_readerWake;
    platform::ClockSignal m_prefetchWake;
    // The prefetch's body has returned; its thread is on its last steps.
    std::atomic<bool> m_bPrefetchEnded{false};
};
