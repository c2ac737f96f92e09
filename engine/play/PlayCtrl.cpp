#include "engine/play/PlayCtrl.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "engine/play/PlayClock.h"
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
            player.StopPlayThread();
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
            for (Hook& hook : hooks) {
                if (hook.state >= 0) m_player.m_nState = hook.state;
                if (hook.frame) hook.decoder->ReleaseVideoBuf(hook.frame);
            }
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

template <class Stopping>
bool PlayCtrl::WaitWatching(platform::ClockSignal& signal, int64_t ms, Stopping stopping) {
    return !m_pClock->WaitUntil(signal, m_pClock->NowNs() + ms * playclock::kNsPerMs, stopping);
}

void PlayCtrl::StopPlayThread() {
    PlayBase::m_bStop.store(true);
    WakePlay();
    PlayBase::Stop();
}

void PlayCtrl::StopReaderThread() {
    ReaderBase::m_bStop.store(true);
    WakeReader();
    ReaderBase::Stop();
}

void PlayCtrl::StopPrefetchThread() {
    AskPrefetchToStop();
    PrefetchBase::Stop();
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
    StopPlayThread();
    StopReaderThread();
    StopPrefetchThread();
}

void PlayCtrl::Shutdown() {
    OpScope op(*this);
    if (m_nState == kPlaying) StopLocked();
    StopPlayLoop();
    StopReaderThread();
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
        if (hook.state >= 0) {
            m_nState = hook.state;
        } else if (hook.frame) {
            Show(hook.frame);
            hook.decoder->ReleaseVideoBuf(hook.frame);
        } else {
            Fire(hook.event, hook.value);
        }
    }
    hooks.clear();
}

// A state set after one kept for delivery is kept too, so that it is the last.
void PlayCtrl::SetStateLocked(int32_t state) {
    const bool kept = std::any_of(m_hooks.begin(), m_hooks.end(), [](const Hook& h) { return h.state >= 0; });
    if (kept) m_hooks.push_back(Hook{.state = state});
    else m_nState = state;
}

void PlayCtrl::StopPlayLoop() {
    if (m_pOp) m_pOp->Unlocked([this] { StopPlayThread(); });
    else StopPlayThread();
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
    SetStateLocked(kStopped);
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
    SetStateLocked(kNoFile);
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
    SetStateLocked(r == 0 ? kStopped : kNoFile);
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
        WakePlay();
        return frame;
    }
    m_nSeekPending = 1;
    int32_t reached = SeekCurrent(static_cast<uint32_t>(frame));
    m_nSeekPos = reached;
    Raise(PLAY_EVENT_SEEK, reached);
    m_nSeekPending = 0;
    ShowNextFrame();
    // Paused once the seek's hooks are delivered: whoever sees the state has had them.
    m_hooks.push_back(Hook{.state = kPaused});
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
    WakePlay();
    WakeReader();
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
    auto stopping = [this] { return PlayBase::IsStopping(); };
    m_pClock->WaitUntil(m_playWake, platform::Clock::kNever,
                        [&] { return m_nReaderState != kReaderStarting || stopping(); });
    if (stopping()) return false;
    // Let the reader fill the queues before the first frame is taken.
    return WaitWatching(m_playWake, 200, stopping);
}

void PlayCtrl::StopReader() { StopReaderThread(); }

void PlayCtrl::StopPrefetch() {
    StopPrefetchThread();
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
    m_bPrefetchEnded = false;
    PrefetchBase::StartAndWait();
}

void PlayCtrl::KickDeferredPrefetch() {
    if (!m_bPrefetchDeferred || PrefetchBase::IsAlive()) return;
    m_bPrefetchDeferred = false;
    m_bPrefetchEnded = false;
    m_nPrefetchState = kPrefetchRequested;
    PrefetchBase::StartAndWait();
}

bool PlayCtrl::ReaderWaitQueuesEmpty() {
    m_pClock->WaitUntil(m_readerWake, platform::Clock::kNever, [this] {
        return (!m_queues.VideoCount() && !m_queues.AudioCount()) || ReaderBase::IsStopping();
    });
    return !ReaderBase::IsStopping();
}

void PlayCtrl::ReaderWait() {
    if (!ReaderBase::IsStopping()) m_pClock->WaitUntil(m_readerWake, platform::Clock::kNever);
}

// ---------------------------------------------------------------------------------------------
// The play loop

// The entry most recently taken from the video queue: where a re-seek or pause returns to.
struct PlayCtrl::LastVideo {
    int64_t pts = 0;
    uint32_t frame = 0;
    MediaDecoderInstance* decoder = nullptr;
};

// The loop's clock: a frame with presentation time p is due at baseNs + p x factor.
struct PlayCtrl::LoopClock {
    int64_t baseNs = 0;
    int32_t speed = playclock::kNormalSpeed;
    double factor = 1.0;

    void SetSpeed(int32_t speedIndex) {
        speed = speedIndex;
        factor = playclock::SpeedFactor(speedIndex);
    }
    int64_t Scaled(int64_t ns) const { return playclock::Scaled(ns, factor); }
    // Playing time passed on the clock, stretched by the factor.
    int64_t ElapsedNs(int64_t nowNs) const { return nowNs - baseNs; }
    int64_t DueNs(int64_t pts) const { return baseNs + Scaled(pts); }
    // The frame with presentation time `pts` is due now.
    void StartAt(int64_t nowNs, int64_t pts) { baseNs = nowNs - Scaled(pts); }
};

// Everything one run of the play loop keeps from pass to pass.
struct PlayCtrl::LoopState {
    explicit LoopState(PlayCtrl& p) : player(p), queues(p.m_queues) {}

    PlayCtrl& player;
    FrameQueues& queues;
    LoopClock clock;
    // The pacing values of the file being shown.
    uint64_t frameNs = 0;
    int64_t frameMs = 0;
    uint32_t total = 0;
    uint32_t fps = 0;

    // The entries held: taken from the queues and not yet shown or fed.
    VideoFrameBuf video{};
    AudioFrameBuf audio{};
    bool haveVideo = false;
    bool fresh = false;  // the held video entry was taken in this pass
    bool haveAudio = false;
    // When the chunk held becomes due to be fed; never while nothing waits for the clock.
    int64_t soundDueNs = platform::Clock::kNever;
    LastVideo last, previous;
    uint32_t drop = 0;  // further video entries the next take may skip
    bool noVideo = false;

    // The sound.
    bool audioBehind = false;
    bool nextFileAudioStarted = false;
    // The last feed of this run, to judge how much sound is still queued without feeding.
    bool fed = false;
    int64_t fedAtNs = 0;
    int64_t fedLatencyMs = 0;
    // Presentation time from which a drift may re-seek again; -1 until the first frame taken
    // after a (re)start of the reader.
    int64_t driftSeekFromPts = -1;
    // The sound accepted by the output since the (re)start: the file it belongs to and where it
    // ends (presentation time; -1: none); the next file's first chunk when it went out early,
    // queued behind it; and the clock base the last chunk or the switch set.
    MediaDecoderInstance* soundDecoder = nullptr;
    int64_t soundEndPts = -1;
    MediaDecoderInstance* nextSoundDecoder = nullptr;
    int64_t nextSoundEndPts = -1;
    int64_t soundBaseNs = 0;

    bool TakeVideo(uint32_t skip) {
        const bool released = haveVideo;
        if (haveVideo) queues.VideoRing().Release(video.pData, video.nDataSize);
        haveVideo = queues.PopVideoFrame(&video, skip) != nullptr;
        if (released || haveVideo) player.WakeReader();
        if (haveVideo) {
            previous = last;
            last = {video.nTimeNs, video.nFrameNum, video.pDecoder};
            if (driftSeekFromPts < 0) driftSeekFromPts = video.nTimeNs + playclock::kDriftSettleNs;
        }
        fresh = haveVideo;
        return haveVideo;
    }
    bool TakeAudio() {
        haveAudio = queues.PopAudioFrame(&audio) != nullptr;
        if (haveAudio) player.WakeReader();
        return haveAudio;
    }
    void ConsumeVideo() {
        queues.VideoRing().Release(video.pData, video.nDataSize);
        haveVideo = false;
        player.WakeReader();
    }
    void ConsumeAudio() {
        queues.AudioRing().Release(audio.pData, audio.nDataSize);
        haveAudio = false;
        player.WakeReader();
    }
};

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

// One pass: restart the reader when asked, carry out a seek or a speed change, take the next
// entries, switch files at the first frame of the next one, feed the sound, pace the picture.
int PlayCtrl::ProcessBufferMode() {
    KIV_TRACE("ProcessBufferMode() Start , file index %d .. \n", static_cast<int>(m_nCurIndex.load()));
    Event(PLAY_EVENT_START, 0);

    LoopState s(*this);
    s.clock.SetSpeed(m_nSpeed);
    m_nSpeedChanged = 0;
    m_nSwitchDone = 0;
    s.last.decoder = m_pCurDecoder;

    bool restart = true;
    for (;;) {
        if (restart) {
            restart = false;
            if (!RestartReader(s)) break;
        }
        // The reader has finished once the queues ran empty; a frame still held is shown first.
        if (m_nReaderState != kReaderRunning && !s.haveVideo) break;
        if (m_nSeekPending || m_bLoopSeek) {
            CarryOutSeek();
            restart = true;
            continue;
        }
        if (m_nSpeedChanged && ChangeSpeed(s)) {
            restart = true;
            continue;
        }

        if (!s.haveAudio) s.TakeAudio();
        if (!s.haveVideo) s.TakeVideo(s.drop);
        if (s.haveVideo && s.fresh && s.video.nFrameNum == 0 && !m_nSwitchDone) {
            if (s.video.pDecoder != m_pCurDecoder.load()) SwitchFile(s);
            else s.clock.StartAt(GetTimeNs(*m_pClock), s.video.nTimeNs);
        }
        s.fresh = false;

        s.soundDueNs = platform::Clock::kNever;
        if (s.haveAudio) FeedSound(s);
        PacePicture(s);
        if (PlayBase::IsStopping() || m_nState != kPlaying) break;
    }
    EndPlay(s.last.frame);
    return 0;
}

// (Re)starts the reader, also after every seek, and shows the first frame it read at once.
bool PlayCtrl::RestartReader(LoopState& s) {
    if (!StartReader()) return false;
    s.drop = 0;
    s.haveAudio = false;
    s.haveVideo = false;
    s.driftSeekFromPts = -1;
    s.soundEndPts = s.nextSoundEndPts = -1;
    s.TakeVideo(0);
    ReadFileValues(s);
    s.noVideo = false;
    if (s.haveVideo) {
        Show(&s.video);
        s.clock.StartAt(GetTimeNs(*m_pClock), s.video.nTimeNs);
        s.ConsumeVideo();
    }
    return true;
}

void PlayCtrl::ReadFileValues(LoopState& s) {
    using namespace playclock;
    MediaDecoderInstance* dec = m_pCurDecoder;
    s.frameNs = dec->FrameDurationNs();
    s.fps = dec->FramesPerSecond();
    s.total = dec->TotalFrames();
    // A file without a frame rate or a frame duration is paced by whichever it has.
    if (s.frameNs == 0) s.frameNs = s.fps ? kNsPerSecond / s.fps : kFallbackFrameNs;
    if (s.fps == 0) s.fps = std::max<uint32_t>(1, static_cast<uint32_t>(kNsPerSecond / s.frameNs));
    s.frameMs = static_cast<int64_t>(s.frameNs / kNsPerMs);
}

// The user's seek, or the loop's own re-seek; the user's wins. The reader restarts after it.
void PlayCtrl::CarryOutSeek() {
    const int32_t target = m_nSeekPending ? m_nSeekPos.load() : m_nLoopSeekPos.load();
    KIV_TRACE("PlayCtrl::ProcessBufferMode() Seek to %d \n", target);
    StopReader();
    int32_t reached = SeekCurrent(static_cast<uint32_t>(std::max(target, 0)));
    m_nSeekPos = reached;
    Event(PLAY_EVENT_SEEK, reinterpret_cast<intptr_t>(&reached));
    m_bLoopSeek = false;
    m_nSeekPending = 0;
}

// The clock goes on from the frame at the front at the new speed; true when the reader must
// restart (back at normal speed, where the sound is read again).
bool PlayCtrl::ChangeSpeed(LoopState& s) {
    m_nSpeedChanged = 0;
    s.clock.SetSpeed(m_nSpeed);
    s.soundEndPts = s.nextSoundEndPts = -1;
    int32_t position;
    if (s.TakeVideo(s.drop)) {
        s.clock.StartAt(GetTimeNs(*m_pClock), s.video.nTimeNs);
        position = static_cast<int32_t>(s.video.nFrameNum);
    } else {
        s.clock.StartAt(GetTimeNs(*m_pClock), s.last.pts);
        position = static_cast<int32_t>(s.last.frame);
    }
    int32_t speed = s.clock.speed;
    Event(PLAY_EVENT_SPEED, reinterpret_cast<intptr_t>(&speed));
    if (speed != playclock::kNormalSpeed) return false;
    // Sound is read only at normal speed: restarting the reader brings it back together with
    // the picture.
    StopReader();
    m_pCurDecoder.load()->SeekVideo(static_cast<uint32_t>(position));
    return true;
}

// The first frame of the next file has reached the front: the next file becomes the current
// one, and its events are raised once the decoder lock is let go.
void PlayCtrl::SwitchFile(LoopState& s) {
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
    WakeReader();
    s.nextFileAudioStarted = false;
    // The new file's first frame is due one frame after the old file's last, on the same clock
    // (the sound runs on across the switch); after a stall the clock starts again from it.
    const int64_t oldEndPts = s.previous.pts + static_cast<int64_t>(s.frameNs);
    const int64_t dueNs = s.clock.DueNs(oldEndPts);
    const int64_t frameScaledNs = s.clock.Scaled(static_cast<int64_t>(s.frameNs));
    // What is left of the settling stretch runs on into the new file.
    s.driftSeekFromPts = std::max<int64_t>(0, s.driftSeekFromPts - oldEndPts);
    ReadFileValues(s);
    s.noVideo = false;
    s.clock.baseNs = dueNs - s.clock.Scaled(s.video.nTimeNs);
    if (GetTimeNs(*m_pClock) - dueNs > frameScaledNs) s.clock.StartAt(GetTimeNs(*m_pClock), s.video.nTimeNs);
    s.soundBaseNs = s.clock.baseNs;
}

// Hands the chunk held to the sound output when its time has come (within the window ahead),
// drops it away from normal speed, and corrects the clock by what the output reports.
void PlayCtrl::FeedSound(LoopState& s) {
    using namespace playclock;
    if (s.audio.pDecoder != s.last.decoder) {
        if (!s.nextFileAudioStarted) FeedNextFileSound(s);
        return;
    }
    const double f = s.clock.factor;
    const int64_t elapsed = s.clock.ElapsedNs(GetTimeNs(*m_pClock));
    const int64_t pts = s.audio.nTimeNs;
    const double leadNs = static_cast<double>(pts) * f - static_cast<double>(elapsed);
    const double windowNs = static_cast<double>(kAudioWindowNs) * f;
    if (leadNs >= windowNs) {
        // More than the window early: due once the lead has fallen below the window.
        s.soundDueNs = s.clock.baseNs + static_cast<int64_t>(static_cast<double>(pts) * f - windowNs) + 1;
        return;
    }
    if (s.audioBehind && elapsed < pts) {
        // Behind after a refusal: offered again once its time has come.
        s.soundDueNs = s.clock.baseNs + pts;
        return;
    }
    if (s.clock.speed != kNormalSpeed) {
        s.ConsumeAudio();
        s.audioBehind = false;
        return;
    }
    uint32_t latency = 0;
    const int r = m_bTearDown ? -1 : OnAudioFrame(&s.audio, &latency);
    if (r == 0) {
        s.fed = true;
        s.fedAtNs = GetTimeNs(*m_pClock);
        s.fedLatencyMs = latency;
        const int64_t audioDelayMs = static_cast<int64_t>(leadNs) / static_cast<int64_t>(f * kNsPerMs);
        SyncToSound(s, latency, audioDelayMs);
        s.soundDecoder = s.audio.pDecoder;
        s.soundEndPts = pts + kAudioChunkMs * kNsPerMs;
        s.nextSoundEndPts = -1;
        s.soundBaseNs = s.clock.baseNs;
        s.ConsumeAudio();
        s.audioBehind = false;
    } else if (r == -1) {
        if (elapsed > pts) s.ConsumeAudio();
        s.audioBehind = true;
    }
}

// The next file's first chunk while this file's video still shows. It goes out now only if the
// sound still queued runs to within the slack of this file's end; otherwise it waits for the
// switch and is fed once, in step.
void PlayCtrl::FeedNextFileSound(LoopState& s) {
    using namespace playclock;
    const uint32_t framesLeft = s.total > s.last.frame ? s.total - s.last.frame : 0;
    const int64_t videoLeftMs = static_cast<int64_t>(framesLeft) * static_cast<int64_t>(s.frameNs) / kNsPerMs;
    const int64_t queuedMs =
        s.fed ? std::max<int64_t>(0, s.fedLatencyMs + kAudioChunkMs - (GetTimeNs(*m_pClock) - s.fedAtNs) / kNsPerMs) : 0;
    if (queuedMs <= videoLeftMs - kNextFileAudioSlackMs) {
        KIV_TRACE("MyAudio first audio wait, latency %d ,video time left %d , tf %d , vf %d \n",
                  static_cast<int>(queuedMs), static_cast<int>(videoLeftMs), static_cast<int>(s.total),
                  static_cast<int>(s.last.frame));
        s.nextFileAudioStarted = true;
        return;
    }
    uint32_t latency = 0;
    const int r = m_bTearDown ? -1 : OnAudioFrame(&s.audio, &latency);
    if (r != 0) return;
    // Queued behind this file's sound; the next file's clock follows it once the switch has
    // made that file current.
    s.nextSoundDecoder = s.audio.pDecoder;
    s.nextSoundEndPts = s.audio.nTimeNs + kAudioChunkMs * kNsPerMs;
    KIV_TRACE("MyAudio first audio ok, latency %d ,video time left %d , tf %d , vf %d \n",
              static_cast<int>(latency), static_cast<int>(videoLeftMs), static_cast<int>(s.total),
              static_cast<int>(s.last.frame));
    s.ConsumeAudio();
    s.nextFileAudioStarted = true;
}

// Shows the frame held once it is due, never before; waits meanwhile.
void PlayCtrl::PacePicture(LoopState& s) {
    using namespace playclock;
    if (!s.haveVideo) {
        KIV_TRACE("PlayCtrl::ProcessBufferMode - video queue empty \n");
        // A frame's time, or less once the reader has queued one.
        WaitPass(s, GetTimeNs(*m_pClock) + s.clock.Scaled(s.frameMs) * kNsPerMs);
        s.noVideo = true;
        return;
    }
    if (SyncPicture(s) >= kNsPerMs) {
        // Not yet due: it is once its lead is under a millisecond.
        WaitPass(s, s.clock.DueNs(s.video.nTimeNs) - kNsPerMs + 1);
    } else if (Show(&s.video) == 0) {
        s.ConsumeVideo();
    }
}

void PlayCtrl::WaitPass(LoopState& s, int64_t dueNs) {
    using namespace playclock;
    if (PlayBase::IsStopping()) return;
    dueNs = std::min(dueNs, s.soundDueNs);
    // The loop counts whole milliseconds: the first of them at or after the due time, and never
    // less than one from now, so a pass always finds the clock moved on.
    dueNs = std::max((dueNs + kNsPerMs - 1) / kNsPerMs * kNsPerMs, GetTimeNs(*m_pClock) + kNsPerMs);
    m_pClock->WaitUntil(m_playWake, dueNs);
}

// ---------------------------------------------------------------------------------------------
// The sync rule. The sound output is the master: the sound queued before the chunk just fed
// (`latencyMs`, worked out by the sound player from its write and play positions) says when
// that chunk will be heard, and the chunk's own lead on the clock (`audioDelayMs`) says when
// the clock expects it. The clock follows the difference at once; a difference beyond the drift
// limit also re-seeks to the frame shown, once the output has settled after a (re)start. Between
// chunks the clock keeps following the output's played position (FollowSound), so an output
// that plays faster or slower than its nominal rate, or starts late, carries the picture with
// it instead of drifting until the next chunk is fed. The picture then keeps its lead on that
// clock: a frame ahead of it waits, a late one lets the next take skip up to the speed's drop
// cap, and a picture that fell more than half a second behind after the video queue ran dry
// re-seeks.

void PlayCtrl::SyncToSound(LoopState& s, int64_t latencyMs, int64_t audioDelayMs) {
    const int64_t driftMs = latencyMs - audioDelayMs;
    s.clock.baseNs += driftMs * playclock::kNsPerMs;
    if (std::llabs(driftMs) <= playclock::kAudioDriftMs) return;
    if (s.driftSeekFromPts >= 0 && s.last.pts >= s.driftSeekFromPts) {
        RequestLoopSeek(s.last.frame);
        KIV_TRACE("Audio drift ~~~~~~~~ %d , latency %d , a_delay %d , sync a/v \n", static_cast<int>(driftMs),
                  static_cast<int>(latencyMs), static_cast<int>(audioDelayMs));
    } else {
        KIV_TRACE("PlayCtrl::ProcessBufferMode - drift %d , latency %d , a_delay %d while the sound settles: clock "
                  "corrected \n",
                  static_cast<int>(driftMs), static_cast<int>(latencyMs), static_cast<int>(audioDelayMs));
    }
}

// The sound heard now is the end of the sound accepted less what is still queued: the clock is
// set to it. A move beyond the drift limit from where the last chunk or the switch set the clock
// is left to the next chunk's rule, so an output that stalls cannot hold the picture.
void PlayCtrl::FollowSound(LoopState& s) {
    using namespace playclock;
    if (s.nextSoundEndPts >= 0 && s.nextSoundDecoder == s.last.decoder) {
        // Switched to the file whose first chunk went out early.
        s.soundDecoder = s.nextSoundDecoder;
        s.soundEndPts = s.nextSoundEndPts;
        s.nextSoundEndPts = -1;
    }
    if (s.soundEndPts < 0 || s.clock.speed != kNormalSpeed || s.soundDecoder != s.last.decoder || m_bTearDown)
        return;
    int64_t queuedNs = 0;
    if (!OnSoundQueued(&queuedNs)) return;
    // The next file's chunk queued behind this file's sound is not this file's.
    if (s.nextSoundEndPts >= 0) queuedNs -= kAudioChunkMs * kNsPerMs;
    const int64_t baseNs = GetTimeNs(*m_pClock) - (s.soundEndPts - queuedNs);
    if (std::llabs(baseNs - s.soundBaseNs) <= kAudioDriftMs * kNsPerMs) s.clock.baseNs = baseNs;
}

// The lead of the frame held over the clock (negative: late).
int64_t PlayCtrl::SyncPicture(LoopState& s) {
    FollowSound(s);
    const int64_t leadNs = s.clock.Scaled(s.video.nTimeNs) - s.clock.ElapsedNs(GetTimeNs(*m_pClock));
    if (leadNs >= 0) {
        s.drop = 0;
    } else {
        const int64_t frameScaled = std::max<int64_t>(1, s.clock.Scaled(static_cast<int64_t>(s.frameNs)));
        const int64_t late = -(leadNs / frameScaled);
        if (s.noVideo && s.video.nFrameNum > 1 && static_cast<double>(late) > (s.fps / 2) / s.clock.factor) {
            RequestLoopSeek(s.last.frame);
            KIV_TRACE("PlayCtrl::ProcessBufferMode - drop == %d after No Video Sync \n", static_cast<int>(late));
        }
        s.drop = static_cast<uint32_t>(std::min<int64_t>(late, playclock::DropCap(s.clock.speed)));
    }
    s.noVideo = false;
    return leadNs;
}

void PlayCtrl::RequestLoopSeek(uint32_t frame) {
    m_nLoopSeekPos = static_cast<int32_t>(frame);
    m_bLoopSeek = true;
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

// ---------------------------------------------------------------------------------------------
// The reader

namespace {

// The reader measures how many frames it reads per second of playing time over each period of
// this length and keeps the last kRateSlots measurements.
constexpr int64_t kRatePeriodMs = 1000;
constexpr uint32_t kRateSlots = 20;
// A video queue shorter than this many seconds of frames counts as falling behind: the rate
// is taken as lower by kShortQueueOffset less the seconds queued.
constexpr int64_t kShortQueueSeconds = 8;
constexpr int64_t kShortQueueOffset = 10;
// The lowest rate the skip rule works from.
constexpr int64_t kMinReadRate = 10;

}  // namespace

// What the reader keeps across the files of one run.
struct PlayCtrl::ReaderRun {
    MediaDecoderInstance* dec = nullptr;
    uint64_t tag = 0;  // the play-list index the entries carry
    int32_t speed = playclock::kNormalSpeed;
    bool firstPeriod = true;
    uint32_t knownFps = 0, knownWidth = 0, knownHeight = 0;
    uint32_t rates[kRateSlots] = {};
    uint32_t rateIndex = 0;
    // Frames per second of playing time: the video queue is kept at about this length.
    uint32_t queueTarget = 1;
    uint32_t baseSkip = 0;
    bool switched = false;  // reading the next file before the play loop has switched to it
};

// What the reader keeps while it reads one file.
struct PlayCtrl::ReaderFile {
    uint32_t fps = 0;
    bool endOfFile = false;
    bool audioEnd = false;
    uint32_t skip = 0;    // frames to pass over at the next read
    uint32_t skipN = 0;   // the rate rule: pass over this many at every read,
    uint32_t everyN = 0;  // or one every this many reads
    uint32_t counter = 0;
    int64_t periodStart = 0;
    uint32_t first = 0, last = 0;  // the frames read first and last in the period
    AudioFrameBuf a{};
    VideoFrameBuf v{};
    bool haveA = false, haveV = false;
};

int PlayCtrl::ReaderThread() {
    ReaderRun run;
    run.tag = m_nCurIndex;
    run.speed = m_nSpeed;
    m_queues.ResetQueues();
    if (m_nListMode == kListPlayList) RequestPrefetch();
    run.dec = m_pReaderDecoder;
    while (run.dec) {
        ReadFile(run);
        if (ReaderBase::IsStopping()) break;
        if (run.switched) {
            // The play loop has not switched to the file just read yet: wait for it.
            m_pClock->WaitUntil(m_readerWake, platform::Clock::kNever,
                                [this] { return m_nSwitchDone || ReaderBase::IsStopping(); });
            if (ReaderBase::IsStopping()) break;
            m_nSwitchDone = 0;
            run.switched = false;
            RequestPrefetch();
        }
        if (m_nListMode != kListPlayList || !ReaderNextFile(run)) break;
    }
    FinishReader();
    return 0;
}

// Reads one file into the queues, video and (at normal speed) sound, to its end.
void PlayCtrl::ReadFile(ReaderRun& run) {
    using namespace playclock;
    ReaderFile file;
    BeginReaderFile(run, file);
    do {
        if (m_nSpeed != run.speed) {
            run.speed = m_nSpeed;
            run.queueTarget = std::max<uint32_t>(
                1, static_cast<uint32_t>(file.fps / SpeedFactor(std::max(run.speed, kNormalSpeed))));
            file.periodStart = GetTimeNs(*m_pClock);
            run.firstPeriod = true;
            run.baseSkip = 0;
        }
        bool busy = false;
        if (!ReadAudio(run, file, &busy) || !ReadVideo(run, file, &busy)) break;
        file.skip = 0;
        // The first entry in an empty queue is what a waiting play loop waits for.
        if (file.haveA && PushAudioFrame(file.a) == 0) {
            file.haveA = false;
            if (m_queues.AudioCount() == 1) WakePlay();
        }
        MeasureReadRate(run, file);
        const bool hadV = file.haveV;
        const uint32_t drops = PushRead(run, file);
        if (hadV && !file.haveV && m_queues.VideoCount() == 1) WakePlay();
        if (m_nReaderState.exchange(kReaderRunning) != kReaderRunning) WakePlay();
        if (m_nSwitchDone) {
            if (m_nListMode == kListPlayList) RequestPrefetch();
            m_nSwitchDone = 0;
            run.switched = false;
        }
        KickDeferredPrefetch();

        file.skip += file.skipN;
        if (m_queues.VideoCount() > run.queueTarget) {
            file.skip += run.baseSkip;
        } else {
            if (!run.firstPeriod && run.baseSkip == 0) run.baseSkip = BaseSkip(run.speed);
            file.skip += drops + run.baseSkip;
        }
        // Nothing could be read (rings or queues full, or only sound left to wait for): the
        // play loop's next take or release makes room.
        if (!busy) ReaderWait();
        // At normal speed the file's sound is read to its end too.
    } while (!ReaderBase::IsStopping() &&
             !(file.endOfFile && (file.audioEnd || m_nSpeed != kNormalSpeed || run.speed != kNormalSpeed) &&
               !file.haveA));
}

void PlayCtrl::BeginReaderFile(ReaderRun& run, ReaderFile& file) {
    using namespace playclock;
    MediaDecoderInstance* dec = run.dec;
    file.fps = dec->FramesPerSecond();
    if (file.fps == 0) {
        const uint64_t frameNs = dec->FrameDurationNs();
        file.fps = frameNs ? std::max<uint32_t>(1, static_cast<uint32_t>(kNsPerSecond / frameNs)) : kFallbackFps;
    }
    const MediaVideoFormat* vf = dec->VideoFormat();
    const uint32_t width = vf ? vf->nWidth : 0, height = vf ? vf->nHeight : 0;
    if (file.fps != run.knownFps || width != run.knownWidth || height != run.knownHeight) {
        run.knownFps = file.fps;
        run.knownWidth = width;
        run.knownHeight = height;
        run.queueTarget = std::max<uint32_t>(1, static_cast<uint32_t>(file.fps / SpeedFactor(run.speed)));
        run.baseSkip = 0;
        std::fill(std::begin(run.rates), std::end(run.rates), file.fps);
    }
    file.periodStart = GetTimeNs(*m_pClock);
    run.rateIndex = 0;
}

// Reads the next chunk of sound at normal speed; false when told to stop while waiting for
// the ring.
bool PlayCtrl::ReadAudio(ReaderRun& run, ReaderFile& file, bool* busy) {
    if (file.haveA || file.audioEnd || m_nSpeed != playclock::kNormalSpeed) return true;
    FrameRing& ring = m_queues.AudioRing();
    const uint32_t room = ring.Room();
    if (!room) return true;
    file.a = AudioFrameBuf{};
    file.a.pData = ring.WritePos();
    file.a.nDataCapacity = room;
    AudioFrameBuf* got;
    {
        EventMutexLock dl(m_decoderLock);
        got = run.dec->ReadAudioAt(&file.a);
    }
    if (!got) {
        file.audioEnd = true;
        return true;
    }
    if (ring.Advance(file.a.nDataSize) && !WrapRing(ring)) return false;
    file.a.nPlayIndex = run.tag;
    file.a.pDecoder = run.dec;
    file.haveA = true;
    *busy = true;
    return true;
}

// Reads the next frame, passing over file.skip; false when told to stop while waiting for the
// ring.
bool PlayCtrl::ReadVideo(ReaderRun& run, ReaderFile& file, bool* busy) {
    if (file.haveV || file.endOfFile) return true;
    FrameRing& ring = m_queues.VideoRing();
    const uint32_t room = ring.Room();
    if (!room) return true;
    file.v = VideoFrameBuf{};
    file.v.pData = ring.WritePos();
    file.v.nDataCapacity = room;
    VideoFrameBuf* got;
    {
        EventMutexLock dl(m_decoderLock);
        got = run.dec->ReadVideoAt(&file.v, file.skip);
    }
    if (!got) {
        file.endOfFile = true;
        return true;
    }
    file.last = file.v.nFrameNum;
    if (file.first == 0) file.first = file.last;
    if (ring.Advance(file.v.nDataSize) && !WrapRing(ring)) return false;
    file.v.nPlayIndex = run.tag;
    file.v.pDecoder = run.dec;
    file.haveV = true;
    *busy = true;
    return true;
}

// Waits until the play loop has released the start of the ring, then writes from there.
bool PlayCtrl::WrapRing(FrameRing& ring) {
    m_pClock->WaitUntil(m_readerWake, platform::Clock::kNever,
                        [&] { return ring.CanWrap() || ReaderBase::IsStopping(); });
    if (ReaderBase::IsStopping()) return false;
    ring.Wrap();
    return true;
}

// Once a period: the frames read per second of playing time, averaged over the last slots,
// set how many frames the reads pass over to keep up with the clock.
void PlayCtrl::MeasureReadRate(ReaderRun& run, ReaderFile& file) {
    using namespace playclock;
    const int64_t ms = static_cast<int64_t>((GetTimeNs(*m_pClock) - file.periodStart) / SpeedFactor(run.speed) / kNsPerMs);
    if (ms <= kRatePeriodMs) return;
    const uint32_t rate = static_cast<uint32_t>((file.last - file.first) / static_cast<float>(ms / 1000.0));
    run.rates[run.rateIndex] = rate;
    run.rateIndex = (run.rateIndex + 1) % kRateSlots;
    int64_t avg = 0;
    for (uint32_t r : run.rates) avg += r;
    avg /= kRateSlots;
    const int64_t queuedSeconds = m_queues.VideoCount() / run.queueTarget;
    if (queuedSeconds < kShortQueueSeconds) avg += queuedSeconds - kShortQueueOffset;
    avg = std::max<int64_t>(avg, kMinReadRate);
    file.skipN = 0;
    file.everyN = 0;
    if (avg < file.fps / 2) file.skipN = static_cast<uint32_t>(file.fps / avg + 1);
    else if (avg < file.fps) file.everyN = static_cast<uint32_t>(file.fps / (file.fps - avg));
    file.periodStart = GetTimeNs(*m_pClock);
    file.first = file.last;
    run.firstPeriod = false;
}

// Queues the frame read; the frames the queue dropped to make room.
uint32_t PlayCtrl::PushRead(ReaderRun& run, ReaderFile& file) {
    uint32_t drops = 0;
    if (!file.haveV) return 0;
    if (PushVideoFrame(file.v, &drops) != 0) return 0;
    if (run.speed > playclock::kNormalSpeed && file.everyN > 0) {
        if (++file.counter >= file.everyN) {
            file.counter = 0;
            file.skip = 1;
        }
    } else if (file.skipN > 0) {
        file.skip = file.skipN;
    }
    file.haveV = false;
    return drops;
}

// End of file in list mode: go on with the next file the prefetch opened; files it could not
// open are reported skipped. False when there is none.
bool PlayCtrl::ReaderNextFile(ReaderRun& run) {
    for (;;) {
        while (m_nPrefetchState > kPrefetchReady || m_bPrefetchDeferred) {
            if (ReaderBase::IsStopping()) break;
            KickDeferredPrefetch();
            if (m_nPrefetchState <= kPrefetchReady && !m_bPrefetchDeferred) break;
            // The prefetch wakes the reader with its result and when its body returns; a
            // deferred one can start once that thread has ended, which is waited for.
            if (m_bPrefetchDeferred && m_bPrefetchEnded) StopPrefetchThread();
            else m_pClock->WaitUntil(m_readerWake, platform::Clock::kNever);
        }
        if (ReaderBase::IsStopping()) return false;
        if (m_nPrefetchState == kPrefetchReady) {
            m_nPrefetchState = kPrefetchNone;
            const int32_t spare = 1 - m_nCurSlot;
            MediaDecoderInstance* spareDec = m_pDecoders[spare];
            if (!spareDec || spareDec->TotalFrames() < 1) return false;
            run.switched = true;
            run.dec = spareDec;
            m_pReaderDecoder = spareDec;
            run.tag = m_nFileIndex[spare];
            return true;
        }
        if (!SkipUnplayableFile()) return false;
    }
}

// The next file cannot be played: once the queues ran empty it is reported skipped, and the
// one after it is asked for. False at the end of the list.
bool PlayCtrl::SkipUnplayableFile() {
    uint32_t cur = m_nCurIndex;
    if (m_bRange) {
        if (m_nRangeFirst == m_nRangeLast || ReaderBase::IsStopping()) return false;
        if (!ReaderWaitQueuesEmpty()) return false;
        cur = cur < m_nRangeLast ? cur + 1 : m_nRangeFirst.load();
    } else {
        const size_t count = GetPlayListCount();
        if (count == 0 || cur >= count - 1 || ReaderBase::IsStopping()) return false;
        if (!ReaderWaitQueuesEmpty()) return false;
        cur += 1;
    }
    m_nCurIndex = cur;
    uint32_t zero = 0;
    uint32_t index = cur;
    Event(PLAY_EVENT_FRAMES, reinterpret_cast<intptr_t>(&zero));
    Event(PLAY_EVENT_INDEX, reinterpret_cast<intptr_t>(&index));
    RequestPrefetch();
    return true;
}

void PlayCtrl::FinishReader() {
    if (!ReaderBase::IsStopping()) ReaderWaitQueuesEmpty();
    if (m_nPrefetchState != kPrefetchReady && PrefetchBase::IsAlive()) {
        // Pause must not wait for a slow open: the prefetch is told to stop and left to end;
        // whoever changes the decoders next joins it.
        AskPrefetchToStop();
    }
    m_bPrefetchDeferred = false;
    m_nPrefetchState = kPrefetchNone;
    m_nReaderState = kReaderFinished;
    WakePlay();
}

// ---------------------------------------------------------------------------------------------
// The prefetch

int PlayCtrl::PrefetchThread() {
    // However it returns, the reader hears of it.
    struct Ended {
        PlayCtrl& player;
        ~Ended() {
            player.m_bPrefetchEnded = true;
            player.WakeReader();
        }
    } ended{*this};
    const int32_t spare = 1 - m_nCurSlot;
    if (!WaitWatching(m_prefetchWake, 500, [this] { return PrefetchBase::IsStopping(); })) return 0;
    int32_t expected = kPrefetchRequested;
    if (!m_nPrefetchState.compare_exchange_strong(expected, kPrefetchOpening)) return 0;
    // Only a result for the request this run serves is reported.
    auto finish = [this](int32_t result) {
        int32_t opening = kPrefetchOpening;
        if (PrefetchBase::IsStopping()) result = kPrefetchNone;
        m_nPrefetchState.compare_exchange_strong(opening, result);
        WakeReader();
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
