/*
 * Implements the source control object: it builds the two display channels on demand, turns the
 * source text into a card flag and a path, passes card jobs to the job worker, and answers the
 * video contexts while they render. A snapshot moves between threads in steps. RequestSnapshot
 * stores the path under m_snapMutex, raises both request flags and redraws. DrawOsd, on the render
 * thread, sees its flag, calls OnSnapShoting to make the JPEG bytes for m_snapWriter, and then
 * clears the flag. Owner messages go through Owner(), which copies the target under m_ownerMutex
 * so that the owner can be replaced while a message is in flight.
 */
#include "engine/source/ZTCtrl.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "engine/output/Snapshot.h"
#include "platform/Trace.h"
#include "platform/gui/SurfaceDC.h"

namespace {

// Used by Stop and by a failed job start: each blocks the calling thread this long before the
// worker is closed.
constexpr auto kStopPause = std::chrono::milliseconds(100);

// The C-locale std::isspace set, written out so that it does not depend on the locale or on the
// sign of char.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// This runs in the constructor body, so every member already exists when the maker gets *this; an
// empty maker leaves m_pJobWorker null, and every job call then does nothing or returns false.
ZTCtrl::ZTCtrl(const JobWorkerMaker& makeJobWorker) {
    if (makeJobWorker) m_pJobWorker = makeJobWorker(*this);
    OpenTraceLog();
}

ZTCtrl::~ZTCtrl() {
    // The video contexts report to this object while they draw: they go first.
    for (Channel& c : m_channels) {
        c.video.reset();
        c.videoBuffer.reset();
        c.audioBuffer.reset();
    }
    // Released here while the other members still exist; left to member destruction, the worker
    // would go last because it is declared first.
    m_pJobWorker.reset();
}

// Safe to call again: existing parts are kept, and a buffer is stored only after its Init
// succeeds. Each video context takes whatever window m_hVideoWnd holds at that moment, so
// SetVideoWindows should come first.
bool ZTCtrl::CreateChannels() {
    for (int i = 0; i < kChannels; ++i) {
        Channel& c = m_channels[i];
        if (!c.videoBuffer) {
            auto buffer = std::make_unique<CVBuffer2>();
            buffer->SetFramesPerBuffer(m_nFramesPerBuffer);
            if (!buffer->Init(kVideoBufferBytes, kBufferParameter, 1)) return false;
            c.videoBuffer = std::move(buffer);
        }
        if (!c.audioBuffer) {
            auto buffer = std::make_unique<CABuffer2>();
            if (!buffer->Init(kAudioBufferBytes, kBufferParameter, 1)) return false;
            c.audioBuffer = std::move(buffer);
        }
        if (!c.video) {
            c.video = std::make_unique<CVideoCtx>(this);
            c.video->Init(m_hVideoWnd[i]);
        }
    }
    return true;
}

void ZTCtrl::SetVideoWindows(std::shared_ptr<platform::DisplayWindow> window0,
                             std::shared_ptr<platform::DisplayWindow> window1) {
    m_hVideoWnd[0] = std::move(window0);
    m_hVideoWnd[1] = std::move(window1);
}

void ZTCtrl::SetNotifyWindows(std::shared_ptr<platform::MessageTarget> owner,
                              std::shared_ptr<platform::MessageTarget> second) {
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    m_hOwnerWnd = std::move(owner);
    m_hSecondWnd = std::move(second);
}

std::shared_ptr<platform::MessageTarget> ZTCtrl::Owner() const {
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    return m_hOwnerWnd;
}

int ZTCtrl::OpenSource(std::string_view text) {
    Stop();
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    m_strSource.assign(text);
    return ParseSource();
}

int ZTCtrl::ParseSource() {
    // The source path is kept in 260 bytes with its terminating zero.
    constexpr size_t kSourcePathMax = 259;
    const std::string_view text = m_strSource;
    const size_t at = text.find("://");
    std::string_view path = text;
    int32_t card = 0;
    if (at != std::string_view::npos) {
        card = text.substr(0, at) == "car2" ? 1 : 0;
        path = text.substr(at + 3);
    }
    m_szSourcePath.assign(path.substr(0, kSourcePathMax));
    m_nCardFlag.store(card);
    return card;
}

void ZTCtrl::Stop() {
    std::this_thread::sleep_for(kStopPause);
    if (m_pJobWorker) m_pJobWorker->Close();
}

void ZTCtrl::SetVolumePath(const std::filesystem::path& path) {
    if (m_pJobWorker) m_pJobWorker->SetVolumePath(path);
}

bool ZTCtrl::BackupFATByGroup(GroupTaskEntry* tasks, int32_t count, int32_t jobCode, int32_t channel) {
    // A repair rewrites recordings in place on the card: it writes no file of its own.
    if (!tasks || count < 1 || (tasks[0].szBasePath[0] == u'\0' && jobCode != AVI_EVENT_REPAIR_BY_GROUP)) return false;
    if (!m_pJobWorker) {
        DebugTrace("KMRL: BackupFATByGroup() Failed...\n");
        return false;
    }
    if (m_pJobWorker->IsBusy()) {
        // A job still runs: this request is refused without touching it.
        DebugTrace("KMRL: BackupFATByGroup() Failed...\n");
        return false;
    }
    // Always the owned worker; it is set before the request so that the later Close reaches the
    // same object.
    m_pCurJobWorker = m_pJobWorker.get();
    m_nExportChannel.store(channel);
    m_pCurJobWorker->SetGroupRequest(tasks, count, jobCode);
    if (!m_pCurJobWorker->Start()) {
        DebugTrace("KMRL: BackupFATByGroup() Failed...\n");
        // The same pause and close as Stop, so a failed start leaves the card device closed.
        std::this_thread::sleep_for(kStopPause);
        m_pCurJobWorker->Close();
        return false;
    }
    return true;
}

DSoundPlayer* ZTCtrl::Sound() const {
    DSoundPlayer* p = m_pSound.load();
    // With no player set, every caller shares the process-wide instance.
    return p ? p : &DSoundPlayer::Instance();
}

platform::Clock* ZTCtrl::PlayClock() const {
    platform::Clock* c = m_pClock.load();
    return c ? c : &platform::RealClock();
}

void ZTCtrl::SetChannelVolume(int channel, int32_t volume) {
    // The channel is only range-checked; both valid values reach the same player.
    if (channel < 0 || channel >= kChannels) return;
    Sound()->SetVolume(volume);
}

void ZTCtrl::RefreshVideo() {
    for (Channel& c : m_channels)
        if (c.video) c.video->Refresh();
}

bool ZTCtrl::PostToOwner(uint32_t message, intptr_t lParam, std::shared_ptr<const void> payload) {
    const auto owner = Owner();
    if (!owner) return false;
    // The owner was copied under the lock and is posted to outside it, so a slow target never
    // holds m_ownerMutex. wParam carries this object's address.
    return owner->Post({message, reinterpret_cast<uintptr_t>(this), lParam, std::move(payload)});
}

intptr_t ZTCtrl::SendToOwner(uint32_t message, intptr_t lParam, std::stop_token stop) {
    const auto owner = Owner();
    if (!owner) return 0;
    // The lock is already released during the wait, so the UI thread can still call
    // SetNotifyWindows.
    return owner->Send({message, reinterpret_cast<uintptr_t>(this), lParam, {}}, std::move(stop));
}

CVideoCtx* ZTCtrl::VideoCtx(int channel) const {
    return channel >= 0 && channel < kChannels ? m_channels[channel].video.get() : nullptr;
}

CVBuffer2* ZTCtrl::VideoBuffer(int channel) const {
    return channel >= 0 && channel < kChannels ? m_channels[channel].videoBuffer.get() : nullptr;
}

CABuffer2* ZTCtrl::AudioBuffer(int channel) const {
    return channel >= 0 && channel < kChannels ? m_channels[channel].audioBuffer.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// What the video contexts ask while they render

void ZTCtrl::PostPosition(uint32_t frameKey) { PostToOwner(WM_ENGINE_POSITION, static_cast<intptr_t>(frameKey)); }

void ZTCtrl::PostGpsFix(uint32_t frameKey, bool valid, double latitude, double longitude, double speed,
                        double direction) {
    _GpsValEntry e{};
    // An invalid fix posts an all-zero entry; the frame key still goes in lParam.
    if (valid) e = {frameKey, 1, latitude, longitude, speed, direction};
    PostToOwner(WM_ENGINE_GPS_FIX, static_cast<intptr_t>(frameKey), platform::MakePayload(e));
}

int32_t ZTCtrl::GetSnapshotRequest(int index) const {
    // Indices outside 0..1 read as "no request".
    return index >= 0 && index < 2 ? m_nSnapRequest[index].load() : 0;
}

void ZTCtrl::SetDecodedFrameSize(uint32_t width, uint32_t height) {
    m_nDecodedWidth.store(width);
    m_nDecodedHeight.store(height);
}

void ZTCtrl::SetShownPictureSize(uint32_t width, uint32_t height) {
    m_nShownWidth.store(width);
    m_nShownHeight.store(height);
}

platform::DisplayRect ZTCtrl::GetVideoRect() const {
    // For example, 1280×720 gives {0, 0, 1275, 720}; before any frame is decoded, the right edge
    // is -5.
    return {0, 0, static_cast<int32_t>(m_nDecodedWidth.load()) - 5,
            static_cast<int32_t>(m_nDecodedHeight.load())};
}

// ---------------------------------------------------------------------------------------------
// On-screen text and snapshots

std::string_view ZTCtrl::SpeedText(int32_t label) {
    static constexpr std::string_view kTexts[] = {"X0", "X1", "X2", "X3", "X4",
                                                  "X5", "X1/2", "X1/3", "X1/4", "X1/5"};
    return label >= 0 && label < 10 ? kTexts[label] : std::string_view{};
}

int ZTCtrl::RequestSnapshot(int32_t, int32_t, int32_t, const std::filesystem::path& path) {
    // Refused only while both flags are still pending; one flag left set by a single channel does
    // not block a new request.
    if ((m_nSnapRequest[0].load() && m_nSnapRequest[1].load()) || path.empty()) return 0;
    // A request that no frame on the screen can serve would be served later by whatever frame
    // comes next, perhaps of another recording.
    bool kept = false;
    for (Channel& c : m_channels) {
        if (!c.video) continue;
        // Each context is locked while it is asked, because the render thread may be replacing its
        // kept frame.
        std::lock_guard<CCritSecs> lock(*c.video);
        kept = kept || c.video->HasKeptFrame();
    }
    if (!kept) {
        DebugTrace("ZTCtrl::RequestSnapshot - no frame to take %s from \n", path.string().c_str());
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_snapMutex);
        // The path is written before the flags are raised, so a render pass that sees a flag also
        // sees this path.
        m_strSnapPath = path;
    }
    m_nSnapRequest[0].store(1);
    m_nSnapRequest[1].store(1);
    // Forces a render pass, so a paused picture is captured at once.
    RefreshVideo();
    return 1;
}

void ZTCtrl::DrawOsd(int index, platform::SurfaceDC& dc, const DisplayFrame& frame, int32_t speedLabel,
                     uint32_t decodedWidth, uint32_t decodedHeight) {
    if (index < 0 || index >= 2) return;
    if (m_nSnapRequest[index].load()) {
        OnSnapShoting(index, dc, frame, decodedWidth, decodedHeight);
        // Cleared even when no file was made, so each request is served at most once per index.
        m_nSnapRequest[index].store(0);
    }
    // Labels 0 and 1 draw nothing. The text sits 60 pixels from the shown right edge, with y = 4
    // for frames smaller than 640×480 (e.g. 320×240) and 16 otherwise (e.g. 1280×720).
    if (speedLabel >= 2 && speedLabel <= 9) {
        MakeFont(dc, true, m_nOsdTextTenths);
        const int32_t x = static_cast<int32_t>(m_nShownWidth.load()) - 60;
        const int32_t y = decodedWidth < 640 || decodedHeight < 480 ? 4 : 16;
        DrawOutlinedText(dc, x, y, SpeedText(speedLabel), kOsdGreen, 1);
    }
}

void ZTCtrl::OnSnapShoting(int, platform::SurfaceDC&, const DisplayFrame& frame, uint32_t, uint32_t) {
    std::filesystem::path requested;
    {
        std::lock_guard<std::mutex> lock(m_snapMutex);
        // Copied under the lock, because RequestSnapshot may replace the path on the UI thread.
        requested = m_strSnapPath;
    }
    const std::filesystem::path file = snapshot::FileName(requested);
    // A frame without a fix, or before any fix of this recording, has no position to carry.
    const bool withGps = frame.nGpsStatus == kGpsFix ||
                         (frame.nGpsStatus == kGpsUnchanged && m_bGpsFixKnown.load());
    std::vector<uint8_t> bytes =
        withGps ? snapshot::ExifGpsJpeg(frame) : snapshot::PlainJpeg(frame.pData, frame.nSize);
    if (bytes.empty()) {
        DebugTrace("ZTCtrl::OnSnapShoting - %s not written (not a recorder frame) \n", file.string().c_str());
        return;
    }
    // From here the writer owns the bytes; WaitForSnapshots waits for them to reach the disk.
    m_snapWriter.Put(file, std::move(bytes));
}

int32_t ZTCtrl::MakeFont(platform::SurfaceDC& dc, bool bold, int32_t tenthsOfPoint) {
    // 72 points per inch times 10 tenths gives 720. For example, 96 dpi and 168 tenths give 16128
    // / 720 = 22 pixels (integer division).
    const int32_t pixels = platform::SurfaceDC::ScreenDpiY() * tenthsOfPoint / 720;
    dc.SelectFont(kOsdFontFamily, bold, pixels);
    return pixels;
}

void ZTCtrl::DrawOutlinedText(platform::SurfaceDC& dc, int32_t x, int32_t y, std::string_view text,
                              uint32_t colour, int32_t a) {
    // The turn is set again on every call, from the current shown size.
    if (m_bFlip.load())
        dc.SetTurn180(static_cast<int32_t>(m_nShownWidth.load()), static_cast<int32_t>(m_nShownHeight.load()));
    static constexpr int32_t kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                              {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    // Eight black copies offset by a in every direction make an outline a pixels wide, and the
    // coloured text is drawn on top.
    for (const auto& d : kAround) dc.TextOut(x + d[0] * a, y + d[1] * a, text, kOsdBlack);
    dc.TextOut(x, y, text, colour);
}

void ZTCtrl::ClearOsdMessage() {
    // Both values are atomics, so this is safe against a concurrent render read, but the two
    // stores are not applied together.
    m_nOsdFrameCount.store(0);
    m_bOsdVisible.store(0);
}
