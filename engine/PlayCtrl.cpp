#include "engine/PlayCtrl.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "engine/PlayClock.h"
#include "platform/Trace.h"
#include "storage/AviFormat.h"

namespace {

bool IsMjpeg(MediaDecoderInstance* dec) {
    const MediaVideoFormat* vf = dec->VideoFormat();
    return vf && vf->nFormat == avi::kVideoFormatMjpeg;
}

}  // namespace

// One public operation (or the play loop's ending): it holds the operation lock, and on leaving
// lets it go and then delivers the hooks raised meanwhile.
class PlayCtrl::OpScope {
public:
    explicit OpScope(PlayCtrl& player) : m_player(player), m_lock(player.m_opMutex) {
        // A loop that ended by itself may still be delivering its last hooks: it is waited for,
        // so that hooks never run on two threads at once.
        if (!player.OnPlayThread() && player.m_nState != kPlaying && player.PlayBase::IsAlive()) {
            m_lock.unlock();
            player.PlayBase::Stop();
            m_lock.lock();
        }
        m_previous = player.m_pOp;
        player.m_pOp = this;
    }
    // A hook's exception goes on to the caller.
    ~OpScope() noexcept(false) {
        m_player.m_pOp = m_previous;
        if (std::uncaught_exceptions() > m_exceptions) {
            // Leaving by an exception: nothing more is delivered, the frames read are freed.
            std::vector<Hook> hooks;
            hooks.swap(m_player.m_hooks);
            m_lock.unlock();
            for (Hook& hook : hooks)
                if (hook.frame) hook.decoder->ReleaseVideoBuf(hook.frame);
            return;
        }
        LetGo();
    }
    OpScope(const OpScope&) = delete;
    OpScope& operator=(const OpScope&) = delete;

    // Runs `work` without the lock, after delivering what was raised so far.
    template <class Work>
    void Unlocked(Work work) {
        LetGo();
        work();
        m_lock.lock();
    }

private:
    void LetGo() {
        std::vector<Hook> hooks;
        hooks.swap(m_player.m_hooks);
        m_lock.unlock();
        m_player.Deliver(hooks);
    }

    PlayCtrl& m_player;
    std::unique_lock<std::mutex> m_lock;
    OpScope* m_previous = nullptr;
    const int m_exceptions = std::uncaught_exceptions();
};

// The loop's time keeps whole milliseconds, as the tick counts it was tuned on.
int64_t PlayCtrl::NowNs() const {
    const int64_t ns = m_pClock->NowNs();
    return ns - ns % playclock::kNsPerMs;
}

void PlayCtrl::SleepMs(int64_t ms) { m_pClock->SleepNs(ms * playclock::kNsPerMs); }

// Sleeps `ms` in short steps; false as soon as `stopping` says so.
template <class Stopping>
bool PlayCtrl::SleepWatching(int64_t ms, Stopping stopping) {
    constexpr int64_t kStepMs = 5;
    while (ms > 0) {
        if (stopping()) return false;
        const int64_t step = std::min(ms, kStepMs);
        SleepMs(step);
        ms -= step;
    }
    return !stopping();
}

void PlayCtrl::SetClock(platform::Clock* clock) {
    m_pClock = clock ? clock : &platform::RealClock();
    PlayBase::SetClock(m_pClock);
    PrefetchBase::SetClock(m_pClock);
    ReaderBase::SetClock(m_pClock);
}

PlayCtrl::PlayCtrl() {
    m_decoderLock.Init("");
    m_bQueuesOk = m_queues.Alloc();
}

PlayCtrl::~PlayCtrl() {
    // The derived player is gone: stop whatever still runs without calling into it.
    m_bTearDown = true;
    PlayBase::Stop();
    ReaderBase::Stop();
    PrefetchBase::Stop();
}

void PlayCtrl::Shutdown() {
    OpScope op(*this);
    if (m_nState == kPlaying) StopLocked();
    StopPlayLoop();
    ReaderBase::Stop();
    StopPrefetch();
    if (m_pCurDecoder || m_pDecoders[0] || m_pDecoders[1]) ReleaseDecodersLocked();
}

// ---------------------------------------------------------------------------------------------
// Hooks

int PlayCtrl::Event(int event, intptr_t arg) {
    if (m_bTearDown) return 0;
    return OnPlayEvent(event, arg);
}

int PlayCtrl::Show(VideoFrameBuf* frame) {
    if (m_bTearDown) return 0;
    return OnVideoFrame(frame);
}

void PlayCtrl::Raise(int event, int64_t value) { m_hooks.push_back(Hook{event, value}); }

int PlayCtrl::Fire(int event, int64_t value) {
    int32_t signedValue = static_cast<int32_t>(value);
    uint32_t count = static_cast<uint32_t>(value);
    switch (event) {
    case PLAY_EVENT_OPENED: return Event(event, static_cast<intptr_t>(value));
    case PLAY_EVENT_SEEK:
    case PLAY_EVENT_SPEED: return Event(event, reinterpret_cast<intptr_t>(&signedValue));
    case PLAY_EVENT_FRAMES:
    case PLAY_EVENT_INDEX: return Event(event, reinterpret_cast<intptr_t>(&count));
    default: return Event(event, 0);
    }
}

void PlayCtrl::Deliver(std::vector<Hook>& hooks) {
    for (Hook& hook : hooks) {
        if (hook.frame) {
            Show(hook.frame);
            hook.decoder->ReleaseVideoBuf(hook.frame);
        } else {
            Fire(hook.event, hook.value);
        }
    }
    hooks.clear();
}

void PlayCtrl::StopPlayLoop() {
    if (m_pOp) m_pOp->Unlocked([this] { PlayBase::Stop(); });
    else PlayBase::Stop();
}

// Reads the next frame of the current decoder; it is shown once the operation lock is let go.
void PlayCtrl::ShowNextFrame() {
    MediaDecoderInstance* dec = m_pCurDecoder;
    if (!dec || m_bTearDown) return;
    VideoFrameBuf* buf = nullptr;
    if (dec->ReadVideoFrame(&buf)) m_hooks.push_back(Hook{0, 0, buf, dec});
}

// ---------------------------------------------------------------------------------------------
// Decoders and play list

int PlayCtrl::SetDecoders(MediaDecoderInstance* a, MediaDecoderInstance* b) {
    OpScope op(*this);
    if (m_nState == kPlaying) StopLocked();
    if (m_pCurDecoder) ReleaseDecodersLocked();
    StopPrefetch();
    m_pDecoders[0] = a;
    m_pDecoders[1] = b;
    m_nCurSlot = 0;
    m_pCurDecoder = a;
    m_pReaderDecoder = a;
    m_nState = kStopped;
    return 0;
}

int PlayCtrl::ReleaseDecoders() {
    OpScope op(*this);
    return ReleaseDecodersLocked();
}

int PlayCtrl::ReleaseDecodersLocked() {
    if (m_nState == kPlaying) StopLocked();
    StopPrefetch();
    {
        EventMutexLock dl(m_decoderLock);
        for (MediaDecoderInstance*& dec : m_pDecoders) {
            if (dec) dec->Close();
            dec = nullptr;
        }
        m_pCurDecoder = nullptr;
        m_pReaderDecoder = nullptr;
    }
    m_nState = kNoFile;
    return 0;
}

int PlayCtrl::SetPlayList(const std::vector<ListFileInfo>& list) {
    if (list.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_playList = list;
    }
    m_nListMode = kListPlayList;
    m_nCurIndex = 0;
    m_bRange = false;
    return 0;
}

void PlayCtrl::ClearPlayList() {
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_playList.clear();
}

size_t PlayCtrl::GetPlayListCount() const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_playList.size();
}

std::vector<ListFileInfo> PlayCtrl::GetPlayList() const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_playList;
}

bool PlayCtrl::PathAt(uint32_t index, std::filesystem::path* path) const {
    std::lock_guard<std::mutex> lock(m_listMutex);
    if (index >= m_playList.size()) return false;
    *path = m_playList[index].path;
    return true;
}

bool PlayCtrl::NextIndex(uint32_t current, uint32_t* next) const {
    const size_t count = GetPlayListCount();
    if (m_bRange) {
        *next = current >= m_nRangeLast ? m_nRangeFirst.load() : current + 1;
    } else {
        if (count == 0 || current >= count - 1) return false;
        *next = current + 1;
    }
    return *next < count;
}

// ---------------------------------------------------------------------------------------------
// Playback operations

int PlayCtrl::PlayIndex(uint32_t index) {
    OpScope op(*this);
    std::filesystem::path path;
    if (!PathAt(index, &path)) return -1;
    m_nListMode = kListPlayList;
    m_nCurIndex = index;
    if (m_bRange && (index < m_nRangeFirst || index > m_nRangeLast)) m_bRange = false;
    if (IsOpenNow()) CloseFileLocked();
    m_nFileIndex[m_nCurSlot] = index;
    const int r = OpenFileLocked(path);
    m_nState = r == 0 ? kStopped : kNoFile;
    return r;
}

int PlayCtrl::OpenFile(const std::filesystem::path& path) {
    OpScope op(*this);
    return OpenFileLocked(path);
}

int PlayCtrl::OpenFileLocked(const std::filesystem::path& path) {
    MediaDecoderInstance* dec = m_pCurDecoder;
    if (!dec) return -1;
    if (m_nState == kPlaying) StopLocked();
    StopPrefetch();
    m_nPrefetchState = kPrefetchNone;
    int r;
    {
        EventMutexLock dl(m_decoderLock);
        r = dec->Open(path, 1);
        if (r == 0 && !IsMjpeg(dec)) {
            dec->Close();
            r = -2;
        }
    }
    if (r != 0) return r;
    Raise(PLAY_EVENT_OPENED, reinterpret_cast<intptr_t>(dec));
    Raise(PLAY_EVENT_FRAMES, dec->TotalFrames());
    ShowNextFrame();
    return 0;
}

int PlayCtrl::CloseFile() {
    OpScope op(*this);
    return CloseFileLocked();
}

int PlayCtrl::CloseFileLocked() {
    MediaDecoderInstance* dec = m_pCurDecoder;
    if (!dec) return -1;
    if (m_nState == kPlaying) StopLocked();
    StopPrefetch();
    {
        EventMutexLock dl(m_decoderLock);
        dec->Close();
    }
    Raise(PLAY_EVENT_CLOSED);
    return 0;
}

bool PlayCtrl::IsOpen() {
    EventMutexLock dl(m_decoderLock);
    return IsOpenNow();
}

bool PlayCtrl::IsOpenNow() {
    MediaDecoderInstance* dec = m_pCurDecoder;
    return dec && dec->IsOpen();
}

int PlayCtrl::Play() {
    OpScope op(*this);
    if (!IsOpen() || !m_bQueuesOk) return 1;
    if (m_nState != kPlaying) {
        // A loop that ended by itself may still be on its way out.
        StopPlayLoop();
        m_nState = kPlaying;
        PlayBase::StartAndWait();
    }
    return 0;
}

int PlayCtrl::Pause() {
    OpScope op(*this);
    if (!IsOpen() || m_nState != kPlaying) return 1;
    m_nState = kPaused;
    StopPlayLoop();
    return 0;
}

int PlayCtrl::Stop() {
    OpScope op(*this);
    return StopLocked();
}

int PlayCtrl::StopLocked() {
    if (!IsOpen()) return 1;
    switch (m_nState.load()) {
    case kPlaying:
        m_nState = kStopped;
        StopPlayLoop();
        StopPrefetch();
        return 0;
    case kPaused:
        m_nState = kStopped;
        m_nSeekPending = 0;
        Raise(PLAY_EVENT_STOPPED);
        SeekLocked(0);
        ShowNextFrame();
        return 0;
    default:
        return 0;
    }
}

int PlayCtrl::Seek(int32_t frame) {
    OpScope op(*this);
    return SeekLocked(frame);
}

int PlayCtrl::SeekLocked(int32_t frame) {
    if (!IsOpen()) return 1;
    if (m_nSeekPending) return 0;
    frame = std::max(frame, 0);
    if (m_nState == kPlaying) {
        m_nSeekPos = frame;
        m_nSeekPending = 1;
        return frame;
    }
    m_nSeekPending = 1;
    int32_t reached = SeekCurrent(static_cast<uint32_t>(frame));
    m_nSeekPos = reached;
    Raise(PLAY_EVENT_SEEK, reached);
    m_nSeekPending = 0;
    ShowNextFrame();
    m_nState = kPaused;
    return reached;
}

int32_t PlayCtrl::SeekCurrent(uint32_t frame) {
    MediaDecoderInstance* dec = m_pCurDecoder;
    const int32_t reached = dec->SeekVideo(frame);
    // A decoder that cannot seek (a file without an index) reads on from where it stands:
    // that is the position, never a negative one.
    return reached >= 0 ? reached : static_cast<int32_t>(dec->CurrentVideoFrame());
}

void PlayCtrl::SetSpeed(uint32_t speedIndex) {
    if (speedIndex >= static_cast<uint32_t>(playclock::kSpeedCount) ||
        static_cast<int32_t>(speedIndex) == m_nSpeed.load())
        return;
    m_nSpeed = static_cast<int32_t>(speedIndex);
    m_nSpeedChanged = 1;
}

int PlayCtrl::SetRange(int32_t first, uint32_t last) {
    if (first < 0 || last >= GetPlayListCount()) {
        m_bRange = false;
        return 0;
    }
    m_nRangeFirst = static_cast<uint32_t>(first);
    m_nRangeLast = last;
    m_bRange = true;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Reader and prefetch control

bool PlayCtrl::StartReader() {
    m_pReaderDecoder = m_pCurDecoder.load();
    m_nReaderState = kReaderStarting;
    if (!ReaderBase::StartAndWait()) return false;
    while (m_nReaderState == kReaderStarting) {
        if (PlayBase::IsStopping()) return false;
        SleepMs(10);
    }
    // Let the reader fill the queues before the first frame is taken.
    return SleepWatching(200, [this] { return PlayBase::IsStopping(); });
}

void PlayCtrl::StopReader() { ReaderBase::Stop(); }

void PlayCtrl::StopPrefetch() {
    PrefetchBase::Stop();
    m_bPrefetchDeferred = false;
}

void PlayCtrl::RequestPrefetch() {
    m_nPrefetchState = kPrefetchRequested;
    if (PrefetchBase::IsAlive()) {
        // One told to stop is still finishing (a slow open); start anew once it has ended.
        m_bPrefetchDeferred = true;
        return;
    }
    m_bPrefetchDeferred = false;
    PrefetchBase::StartAndWait();
}

void PlayCtrl::KickDeferredPrefetch() {
    if (!m_bPrefetchDeferred || PrefetchBase::IsAlive()) return;
    m_bPrefetchDeferred = false;
    m_nPrefetchState = kPrefetchRequested;
    PrefetchBase::StartAndWait();
}

bool PlayCtrl::ReaderWaitQueuesEmpty() {
    while (m_queues.VideoCount() || m_queues.AudioCount()) {
        if (ReaderBase::IsStopping()) return false;
        SleepMs(1);
    }
    return !ReaderBase::IsStopping();
}

// ---------------------------------------------------------------------------------------------
// Thread bodies

int PlayCtrl::PlayThread() {
    m_playThread = std::this_thread::get_id();
    try {
        ProcessBufferMode();
    } catch (const std::exception& e) {
        KIV_TRACE("PlayCtrl::PlayThread - the play loop failed: %s \n", e.what());
        EndFailedPlay();
    } catch (...) {
        KIV_TRACE("PlayCtrl::PlayThread - the play loop failed \n");
        EndFailedPlay();
    }
    m_playThread = std::thread::id();
    return 0;
}

// A loop that failed ends as at the end of the list, so the owner hears that the play ended.
void PlayCtrl::EndFailedPlay() {
    MediaDecoderInstance* dec = m_pCurDecoder;
    EndPlay(dec ? dec->CurrentVideoFrame() : 0);
}

int PlayCtrl::ProcessBufferMode() {
    using namespace playclock;
    KIV_TRACE("ProcessBufferMode() Start , file index %d .. \n", static_cast<int>(m_nCurIndex.load()));
    Event(PLAY_EVENT_START, 0);

    int32_t loopSpeed = m_nSpeed;
    m_nSpeedChanged = 0;
    double f = SpeedFactor(loopSpeed);
    m_nSwitchDone = 0;

    // The entry most recently taken from the video queue: where a re-seek or pause returns to.
    struct LastVideo {
        int64_t pts = 0;
        uint32_t frame = 0;
        MediaDecoderInstance* decoder = nullptr;
    } last, previous;
    last.decoder = m_pCurDecoder;

    VideoFrameBuf video{};
    AudioFrameBuf audio{};
    bool haveVideo = false;
    bool fresh = false;     // the held video entry was taken in this pass
    bool haveAudio = false;
    int64_t B = 0;          // clock base: a frame with presentation time p is due at B + p x f
    uint32_t drop = 0;      // further video entries the next take may skip
    uint64_t frameNs = 0;
    int64_t frameMs = 0;
    uint32_t total = 0;
    uint32_t fps = 0;
    int64_t latency = 0;    // ms of sound queued before the chunk last fed
    bool audioBehind = false;
    bool nextFileAudioStarted = false;
    bool noVideo = false;
    // The last feed of this run, to judge how much sound is still queued without feeding.
    bool fed = false;
    int64_t fedAtNs = 0;
    int64_t fedLatencyMs = 0;
    // Presentation time from which a drift may re-seek again; -1 until the first frame taken
    // after a (re)start of the reader.
    int64_t driftSeekFromPts = -1;

    auto takeVideo = [&](uint32_t n) {
        if (haveVideo) m_queues.VideoRing().Release(video.pData, video.nDataSize);
        haveVideo = m_queues.PopVideoFrame(&video, n) != nullptr;
        if (haveVideo) {
            previous = last;
            last = {video.nTimeNs, video.nFrameNum, video.pDecoder};
            if (driftSeekFromPts < 0) driftSeekFromPts = video.nTimeNs + kDriftSettleNs;
        }
        fresh = haveVideo;
        return haveVideo;
    };
    auto consumeVideo = [&] {
        m_queues.VideoRing().Release(video.pData, video.nDataSize);
        haveVideo = false;
    };
    auto consumeAudio = [&] {
        m_queues.AudioRing().Release(audio.pData, audio.nDataSize);
        haveAudio = false;
    };
    auto readFileValues = [&] {
        MediaDecoderInstance* dec = m_pCurDecoder;
        frameNs = dec->FrameDurationNs();
        fps = dec->FramesPerSecond();
        total = dec->TotalFrames();
        // A file without a frame rate or a frame duration is paced by whichever it has.
        if (frameNs == 0) frameNs = fps ? kNsPerSecond / fps : kFallbackFrameNs;
        if (fps == 0) fps = std::max<uint32_t>(1, static_cast<uint32_t>(kNsPerSecond / frameNs));
        frameMs = static_cast<int64_t>(frameNs / kNsPerMs);
    };
    auto stopping = [this] { return PlayBase::IsStopping(); };

    bool restart = true;
    bool newFile = false;
    for (;;) {
        if (restart) {
            // (Re)start of the reader, also after every seek.
            restart = false;
            if (!StartReader()) break;
            drop = 0;
            haveAudio = false;
            haveVideo = false;
            driftSeekFromPts = -1;
            takeVideo(0);
            newFile = true;
        }
        if (newFile) {
            newFile = false;
            readFileValues();
            noVideo = false;
            if (haveVideo) {
                Show(&video);
                B = NowNs() - Scaled(video.nTimeNs, f);
                consumeVideo();
            }
        }

        // The reader has finished once the queues ran empty; a frame still held is shown first.
        if (m_nReaderState != kReaderRunning && !haveVideo) break;

        if (m_nSeekPending || m_bLoopSeek) {
            // The user's seek wins over the loop's own.
            const int32_t target = m_nSeekPending ? m_nSeekPos.load() : m_nLoopSeekPos.load();
            KIV_TRACE("PlayCtrl::ProcessBufferMode() Seek to %d \n", target);
            StopReader();
            int32_t reached = SeekCurrent(static_cast<uint32_t>(std::max(target, 0)));
            m_nSeekPos = reached;
            Event(PLAY_EVENT_SEEK, reinterpret_cast<intptr_t>(&reached));
            m_bLoopSeek = false;
            m_nSeekPending = 0;
            restart = true;
            continue;
        }

        if (m_nSpeedChanged) {
            m_nSpeedChanged = 0;
            loopSpeed = m_nSpeed;
            f = SpeedFactor(loopSpeed);
            int32_t position;
            if (takeVideo(drop)) {
                B = NowNs() - Scaled(video.nTimeNs, f);
                position = static_cast<int32_t>(video.nFrameNum);
            } else {
                B = NowNs() - Scaled(last.pts, f);
                position = static_cast<int32_t>(last.frame);
            }
            int32_t speed = loopSpeed;
            Event(PLAY_EVENT_SPEED, reinterpret_cast<intptr_t>(&speed));
            if (loopSpeed == kNormalSpeed) {
                // Sound is read only at normal speed: restarting the reader brings it back
                // together with the picture.
                StopReader();
                m_pCurDecoder.load()->SeekVideo(static_cast<uint32_t>(position));
                restart = true;
                continue;
            }
        }

        if (!haveAudio) haveAudio = m_queues.PopAudioFrame(&audio) != nullptr;
        if (!haveVideo) takeVideo(drop);
        if (!haveVideo && !haveAudio) SleepMs(0);

        if (haveVideo && fresh && video.nFrameNum == 0 && !m_nSwitchDone) {
            if (video.pDecoder != m_pCurDecoder.load()) {
                // The first frame of the next file has reached the front: switch files.
                Event(PLAY_EVENT_SWITCH, 0);
                {
                    EventMutexLock dl(m_decoderLock);
                    m_pCurDecoder.load()->Close();
                }
                Event(PLAY_EVENT_CLOSED, 0);
                const int32_t spare = 1 - m_nCurSlot;
                m_nCurIndex = m_nFileIndex[spare].load();
                MediaDecoderInstance* dec;
                uint32_t frames;
                {
                    EventMutexLock dl(m_decoderLock);
                    m_pCurDecoder = m_pDecoders[spare];
                    m_nCurSlot = spare;
                    dec = m_pCurDecoder;
                    frames = dec->TotalFrames();
                }
                uint32_t index = m_nCurIndex;
                Event(PLAY_EVENT_OPENED, reinterpret_cast<intptr_t>(dec));
                Event(PLAY_EVENT_FRAMES, reinterpret_cast<intptr_t>(&frames));
                Event(PLAY_EVENT_INDEX, reinterpret_cast<intptr_t>(&index));
                m_nSwitchDone = 1;
                nextFileAudioStarted = false;
                // The new file's first frame is due one frame after the old file's last, on
                // the same clock (the sound runs on across the switch); after a stall the
                // clock starts again from it.
                const int64_t dueNs = B + Scaled(previous.pts + static_cast<int64_t>(frameNs), f);
                const int64_t frameScaledNs = Scaled(static_cast<int64_t>(frameNs), f);
                // What is left of the settling stretch runs on into the new file.
                driftSeekFromPts =
                    std::max<int64_t>(0, driftSeekFromPts - (previous.pts + static_cast<int64_t>(frameNs)));
                readFileValues();
                noVideo = false;
                B = dueNs - Scaled(video.nTimeNs, f);
                if (NowNs() - dueNs > frameScaledNs) B = NowNs() - Scaled(video.nTimeNs, f);
            } else {
                B = NowNs() - Scaled(video.nTimeNs, f);
            }
        }
        fresh = false;

        int64_t E = NowNs() - B;
        if (haveAudio) {
            const int64_t pa = audio.nTimeNs;
            if (audio.pDecoder == last.decoder) {
                const double L = static_cast<double>(pa) * f - static_cast<double>(E);
                const int64_t audioDelay = static_cast<int64_t>(L) / static_cast<int64_t>(f * kNsPerMs);
                if (L >= static_cast<double>(kAudioWindowNs) * f) {
                    // More than the window early: keep it.
                } else if (audioBehind && E < pa) {
                    // Behind after a refusal: wait for its time.
                } else if (loopSpeed != kNormalSpeed) {
                    consumeAudio();
                    audioBehind = false;
                } else {
                    uint32_t lat = 0;
                    const int r = m_bTearDown ? -1 : OnAudioFrame(&audio, &lat);
                    if (r == 0) {
                        latency = lat;
                        fed = true;
                        fedAtNs = NowNs();
                        fedLatencyMs = latency;
                        // The sound queued says when this chunk will be heard; the clock follows.
                        const int64_t driftMs = latency - audioDelay;
                        B += driftMs * kNsPerMs;
                        if (std::llabs(driftMs) > kAudioDriftMs) {
                            if (driftSeekFromPts >= 0 && last.pts >= driftSeekFromPts) {
                                m_nLoopSeekPos = static_cast<int32_t>(last.frame);
                                m_bLoopSeek = true;
                                KIV_TRACE("Audio drift ~~~~~~~~ %d , latency %d , a_delay %d , sync a/v \n",
                                          static_cast<int>(driftMs), static_cast<int>(latency),
                                          static_cast<int>(audioDelay));
                            } else {
                                KIV_TRACE("PlayCtrl::ProcessBufferMode - drift %d , latency %d , a_delay %d while "
                                          "the sound settles: clock corrected \n",
                                          static_cast<int>(driftMs), static_cast<int>(latency),
                                          static_cast<int>(audioDelay));
                            }
                        }
                        consumeAudio();
                        audioBehind = false;
                    } else if (r == -1) {
                        if (E > pa) consumeAudio();
                        audioBehind = true;
                    }
                }
            } else if (!nextFileAudioStarted) {
                // The next file's first chunk while this file's video still shows. It goes out
                // now only if the sound still queued runs to within the slack of this file's
                // end; otherwise it waits for the switch and is fed once, in step.
                const int64_t videoLeftMs =
                    static_cast<int64_t>(total > last.frame ? total - last.frame : 0) * static_cast<int64_t>(frameNs) /
                    kNsPerMs;
                const int64_t queuedMs =
                    fed ? std::max<int64_t>(0, fedLatencyMs + kAudioChunkMs - (NowNs() - fedAtNs) / kNsPerMs) : 0;
                if (queuedMs > videoLeftMs - kNextFileAudioSlackMs) {
                    uint32_t lat = 0;
                    const int r = m_bTearDown ? -1 : OnAudioFrame(&audio, &lat);
                    if (r == 0) {
                        latency = lat;
                        KIV_TRACE("MyAudio first audio ok, latency %d ,video time left %d , tf %d , vf %d \n",
                                  static_cast<int>(latency), static_cast<int>(videoLeftMs), static_cast<int>(total),
                                  static_cast<int>(last.frame));
                        consumeAudio();
                        nextFileAudioStarted = true;
                    }
                } else {
                    KIV_TRACE("MyAudio first audio wait, latency %d ,video time left %d , tf %d , vf %d \n",
                              static_cast<int>(queuedMs), static_cast<int>(videoLeftMs), static_cast<int>(total),
                              static_cast<int>(last.frame));
                    nextFileAudioStarted = true;
                }
            }
        }

        E = NowNs() - B;
        if (haveVideo) {
            int64_t V = Scaled(video.nTimeNs, f) - E;  // lead of the frame
            if (V >= 0) {
                drop = 0;
                noVideo = false;
            } else {
                const int64_t frameScaled = std::max<int64_t>(1, Scaled(static_cast<int64_t>(frameNs), f));
                const int64_t late = -(V / frameScaled);
                if (noVideo && video.nFrameNum > 1 && static_cast<double>(late) > (fps / 2) / f) {
                    m_nLoopSeekPos = static_cast<int32_t>(last.frame);
                    m_bLoopSeek = true;
                    KIV_TRACE("PlayCtrl::ProcessBufferMode - drop == %d after No Video Sync \n", static_cast<int>(late));
                }
                drop = static_cast<uint32_t>(std::min<int64_t>(late, DropCap(loopSpeed)));
                noVideo = false;
            }
            const int64_t waitMs = V / kNsPerMs;
            if (waitMs >= 1) {
                // Not yet due: sleep half the lead and look again at the next pass, which also
                // feeds sound; the frame is shown once it is due, never before.
                SleepWatching(std::max<int64_t>(1, waitMs / 2), stopping);
            } else if (Show(&video) == 0) {
                consumeVideo();
            }
        } else {
            KIV_TRACE("PlayCtrl::ProcessBufferMode - video queue empty \n");
            SleepWatching(Scaled(frameMs, f), stopping);
            noVideo = true;
        }

        if (PlayBase::IsStopping() || m_nState != kPlaying) break;
    }

    EndPlay(last.frame);
    return 0;
}

// Leaving the loop: the reader stops and the player rests where the loop's end leaves it;
// `lastFrame` is the frame a pause returns to.
void PlayCtrl::EndPlay(uint32_t lastFrame) {
    StopReader();
    m_nReaderState = kReaderStarting;
    m_bLoopSeek = false;

    // The ending seeks and shows frames: it waits for the public operations (one that stops
    // the loop lets the lock go while it waits for this thread).
    OpScope op(*this);
    if (m_bTearDown) return;
    const bool userSeek = m_nSeekPending.exchange(0) != 0;
    const int32_t userTarget = m_nSeekPos;
    switch (m_nState.load()) {
    case kPlaying:
        // The reader finished the last file and the queues ran empty.
        m_nState = kStopped;
        Raise(PLAY_EVENT_END);
        if (userSeek) {
            SeekLocked(userTarget);
        } else {
            SeekLocked(0);
            ShowNextFrame();
        }
        KIV_TRACE("PlayCtrl::ProcessBufferMode END \n");
        break;
    case kPaused:
        if (userSeek) SeekLocked(userTarget);
        else if (MediaDecoderInstance* dec = m_pCurDecoder) dec->SeekVideo(lastFrame);
        Raise(PLAY_EVENT_PAUSED);
        KIV_TRACE("PlayCtrl::ProcessBufferMode PAUSE \n");
        break;
    case kStopped:
        Raise(PLAY_EVENT_STOPPED);
        SeekLocked(0);
        ShowNextFrame();
        KIV_TRACE("PlayCtrl::ProcessBufferMode STOP \n");
        break;
    default:
        break;
    }
}

int PlayCtrl::ReaderThread() {
    using namespace playclock;
    uint64_t tag = m_nCurIndex;
    int32_t loopSpeed = m_nSpeed;
    bool firstPeriod = true;
    uint32_t knownFps = 0, knownWidth = 0, knownHeight = 0;
    m_queues.ResetQueues();
    if (m_nListMode == kListPlayList) RequestPrefetch();

    MediaDecoderInstance* dec = m_pReaderDecoder;
    FrameRing& vring = m_queues.VideoRing();
    FrameRing& aring = m_queues.AudioRing();
    auto stopping = [this] { return ReaderBase::IsStopping(); };
    // Waits until the play loop has released the start of the ring, then writes from there.
    auto wrap = [&](FrameRing& ring) {
        while (!ring.CanWrap()) {
            if (stopping()) return false;
            SleepMs(1);
        }
        ring.Wrap();
        return true;
    };

    uint32_t rates[20] = {};
    uint32_t rateIndex = 0;
    uint32_t Q = 1;
    uint32_t baseSkip = 0;
    bool switched = false;
    bool endOfFile = false;

    while (dec) {
        // Per file.
        endOfFile = false;
        bool audioEnd = false;
        uint32_t skip = 0;
        uint32_t fps = dec->FramesPerSecond();
        if (fps == 0) {
            const uint64_t frameNs = dec->FrameDurationNs();
            fps = frameNs ? std::max<uint32_t>(1, static_cast<uint32_t>(kNsPerSecond / frameNs)) : kFallbackFps;
        }
        const MediaVideoFormat* vf = dec->VideoFormat();
        const uint32_t width = vf ? vf->nWidth : 0, height = vf ? vf->nHeight : 0;
        if (fps != knownFps || width != knownWidth || height != knownHeight) {
            knownFps = fps;
            knownWidth = width;
            knownHeight = height;
            Q = std::max<uint32_t>(1, static_cast<uint32_t>(fps / SpeedFactor(loopSpeed)));
            baseSkip = 0;
            std::fill(std::begin(rates), std::end(rates), fps);
        }
        uint32_t skipN = 0, everyN = 0, counter = 0;
        int64_t periodStart = NowNs();
        rateIndex = 0;
        uint32_t first = 0, last = 0;
        AudioFrameBuf a{};
        VideoFrameBuf v{};
        bool haveA = false, haveV = false;

        do {
            if (m_nSpeed != loopSpeed) {
                loopSpeed = m_nSpeed;
                Q = std::max<uint32_t>(1, static_cast<uint32_t>(fps / SpeedFactor(std::max(loopSpeed, kNormalSpeed))));
                periodStart = NowNs();
                firstPeriod = true;
                baseSkip = 0;
            }
            bool busy = false;
            if (!haveA && !audioEnd && m_nSpeed == kNormalSpeed) {
                if (const uint32_t room = aring.Room()) {
                    a = AudioFrameBuf{};
                    a.pData = aring.WritePos();
                    a.nDataCapacity = room;
                    AudioFrameBuf* got;
                    {
                        EventMutexLock dl(m_decoderLock);
                        got = dec->ReadAudioAt(&a);
                    }
                    if (got) {
                        if (aring.Advance(a.nDataSize) && !wrap(aring)) break;
                        a.nPlayIndex = tag;
                        a.pDecoder = dec;
                        haveA = true;
                        busy = true;
                    } else {
                        audioEnd = true;
                    }
                }
            }
            if (!haveV && !endOfFile) {
                if (const uint32_t room = vring.Room()) {
                    v = VideoFrameBuf{};
                    v.pData = vring.WritePos();
                    v.nDataCapacity = room;
                    VideoFrameBuf* got;
                    {
                        EventMutexLock dl(m_decoderLock);
                        got = dec->ReadVideoAt(&v, skip);
                    }
                    if (got) {
                        last = v.nFrameNum;
                        if (first == 0) first = last;
                        if (vring.Advance(v.nDataSize) && !wrap(vring)) break;
                        v.nPlayIndex = tag;
                        v.pDecoder = dec;
                        haveV = true;
                        busy = true;
                    } else {
                        endOfFile = true;
                    }
                }
            }
            skip = 0;
            if (haveA && PushAudioFrame(a) == 0) haveA = false;

            const int64_t ms = static_cast<int64_t>((NowNs() - periodStart) / SpeedFactor(loopSpeed) / kNsPerMs);
            if (ms > 1000) {
                const uint32_t rate = static_cast<uint32_t>((last - first) / static_cast<float>(ms / 1000.0));
                rates[rateIndex] = rate;
                rateIndex = (rateIndex + 1) % 20;
                int64_t avg = 0;
                for (uint32_t r : rates) avg += r;
                avg /= 20;
                const int64_t k = m_queues.VideoCount() / Q;
                if (k < 8) avg += k - 10;  // a short queue counts as falling behind
                avg = std::max<int64_t>(avg, 10);
                skipN = 0;
                everyN = 0;
                if (avg < fps / 2) skipN = static_cast<uint32_t>(fps / avg + 1);
                else if (avg < fps) everyN = static_cast<uint32_t>(fps / (fps - avg));
                periodStart = NowNs();
                first = last;
                firstPeriod = false;
            }

            uint32_t drops = 0;
            if (haveV) {
                if (PushVideoFrame(v, &drops) == 0) {
                    if (loopSpeed > kNormalSpeed && everyN > 0) {
                        if (++counter >= everyN) {
                            counter = 0;
                            skip = 1;
                        }
                    } else if (skipN > 0) {
                        skip = skipN;
                    }
                    haveV = false;
                } else {
                    drops = 0;
                }
            }
            m_nReaderState = kReaderRunning;
            if (m_nSwitchDone) {
                if (m_nListMode == kListPlayList) RequestPrefetch();
                m_nSwitchDone = 0;
                switched = false;
            }
            KickDeferredPrefetch();

            skip += skipN;
            if (m_queues.VideoCount() > Q) {
                SleepMs(1);
                skip += baseSkip;
            } else {
                if (!firstPeriod && baseSkip == 0) baseSkip = BaseSkip(loopSpeed);
                skip += drops + baseSkip;
                // Nothing could be read (rings full, or only sound left to wait for).
                if (!busy) SleepMs(1);
            }
            // At normal speed the file's sound is read to its end too.
        } while (!stopping() && !(endOfFile && (audioEnd || m_nSpeed != kNormalSpeed || loopSpeed != kNormalSpeed) && !haveA));

        if (stopping()) break;
        if (switched) {
            while (!m_nSwitchDone) {
                if (stopping()) break;
                SleepMs(10);
            }
            if (stopping()) break;
            m_nSwitchDone = 0;
            switched = false;
            RequestPrefetch();
        }
        if (m_nListMode != kListPlayList) break;

        // End of file in list mode: go on with the next file the prefetch opened.
        bool next = false;
        while (!next) {
            while (m_nPrefetchState > kPrefetchReady || m_bPrefetchDeferred) {
                if (stopping()) break;
                KickDeferredPrefetch();
                SleepMs(10);
            }
            if (stopping()) break;
            if (m_nPrefetchState == kPrefetchReady) {
                m_nPrefetchState = kPrefetchNone;
                const int32_t spare = 1 - m_nCurSlot;
                MediaDecoderInstance* spareDec = m_pDecoders[spare];
                if (!spareDec || spareDec->TotalFrames() < 1) break;
                switched = true;
                dec = spareDec;
                m_pReaderDecoder = spareDec;
                tag = m_nFileIndex[spare];
                next = true;
                break;
            }
            // The next file cannot be played: report it skipped and try the one after it.
            uint32_t cur = m_nCurIndex;
            if (m_bRange) {
                if (m_nRangeFirst == m_nRangeLast || stopping()) break;
                if (!ReaderWaitQueuesEmpty()) break;
                cur = cur < m_nRangeLast ? cur + 1 : m_nRangeFirst.load();
            } else {
                const size_t count = GetPlayListCount();
                if (count == 0 || cur >= count - 1 || stopping()) break;
                if (!ReaderWaitQueuesEmpty()) break;
                cur += 1;
            }
            m_nCurIndex = cur;
            uint32_t zero = 0;
            uint32_t index = cur;
            Event(PLAY_EVENT_FRAMES, reinterpret_cast<intptr_t>(&zero));
            Event(PLAY_EVENT_INDEX, reinterpret_cast<intptr_t>(&index));
            RequestPrefetch();
        }
        if (!next) break;
    }

    // Finish.
    if (!stopping()) ReaderWaitQueuesEmpty();
    if (m_nPrefetchState != kPrefetchReady && PrefetchBase::IsAlive()) {
        // Pause must not wait for a slow open: the prefetch is told to stop and left to end;
        // whoever changes the decoders next joins it.
        AskPrefetchToStop();
    }
    m_bPrefetchDeferred = false;
    m_nPrefetchState = kPrefetchNone;
    m_nReaderState = kReaderFinished;
    return 0;
}

int PlayCtrl::PrefetchThread() {
    const int32_t spare = 1 - m_nCurSlot;
    if (!SleepWatching(500, [this] { return PrefetchBase::IsStopping(); })) return 0;
    int32_t expected = kPrefetchRequested;
    if (!m_nPrefetchState.compare_exchange_strong(expected, kPrefetchOpening)) return 0;
    // Only a result for the request this run serves is reported.
    auto finish = [this](int32_t result) {
        int32_t opening = kPrefetchOpening;
        if (PrefetchBase::IsStopping()) result = kPrefetchNone;
        m_nPrefetchState.compare_exchange_strong(opening, result);
        return 0;
    };
    uint32_t next = 0;
    if (!NextIndex(m_nCurIndex, &next)) return finish(kPrefetchNone);
    std::filesystem::path path;
    MediaDecoderInstance* dec = m_pDecoders[spare];
    if (!dec || !PathAt(next, &path)) return finish(kPrefetchNone);
    dec->Close();
    m_nFileIndex[spare] = next;
    if (dec->Open(path, 1) == 0) {
        if (IsMjpeg(dec) && dec->TotalFrames() >= 1) return finish(kPrefetchReady);
        dec->Close();
    }
    return finish(kPrefetchNone);
}
