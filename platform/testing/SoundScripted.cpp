/*
 * The ring buffer is read out by Consume, driven from one of three sources: AdvanceBytes or
 * AdvanceNs called by the test, a thread started by Run that reads the sound clock every half
 * millisecond, or a listener that RunOn puts on a SimulatedClock. Run and RunOn each call Halt
 * first, so the thread and the listener never drive the buffer together; Halt, Close and the
 * destructor stop them. Fail flags make the matching calls fail so tests can play out device
 * errors.
 */
#include "platform/testing/SoundScripted.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {
ScriptedSoundDevice::~ScriptedSoundDevice() { Close(); }

bool ScriptedSoundDevice::Open() {
    if (m_failOpen) return false;
    m_open = true;
    return true;
}

void ScriptedSoundDevice::Close() {
    Halt();
    ReleaseBuffer();
    m_open = false;
}

bool ScriptedSoundDevice::IsOpen() const { return m_open; }

SoundStatus ScriptedSoundDevice::CreateBuffer(const SoundFormat& format, uint32_t bytes) {
    if (!m_open) return SoundStatus::kUninitialized;
    if (m_failCreate != SoundStatus::kOk) return m_failCreate;
    // A buffer must hold at least one sample frame; a false Reset is reported as kOutOfMemory.
    if (!format.IsValid() || bytes < format.BlockAlign()) return SoundStatus::kInvalidParam;
    return m_ring.Reset(format, bytes) ? SoundStatus::kOk : SoundStatus::kOutOfMemory;
}

void ScriptedSoundDevice::ReleaseBuffer() { m_ring.Free(); }

bool ScriptedSoundDevice::Write(uint32_t offset, const uint8_t* data, uint32_t bytes) {
    return !m_failWrite && SoundDevice::Write(offset, data, bytes);
}

bool ScriptedSoundDevice::Play() {
    if (m_failPlay || !HasBuffer()) return false;
    // Taken from the simulated clock with RunOn and from the sound clock otherwise; ConsumeSpan
    // starts consuming at this time plus the start lag.
    m_playSinceNs = NowNs();
    m_ring.SetPlaying(true);
    ++m_plays;
    return true;
}

void ScriptedSoundDevice::Stop() { m_ring.SetPlaying(false); }

bool ScriptedSoundDevice::GetCurrentPosition(uint32_t* cursor) {
    if (m_failPosition) return false;
    return SoundDevice::GetCurrentPosition(cursor);
}

void ScriptedSoundDevice::Consume(uint32_t bytes, int64_t startNs, double bytesPerNs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t size = m_ring.Size();
    if (size == 0 || bytes == 0) return;
    const uint32_t cursor = m_ring.PlayCursor();
    const bool playing = m_ring.IsPlaying();
    m_scratch.resize(bytes);
    // The ring is rendered even while stopped, but only what was rendered while playing is noted
    // as heard and captured.
    const uint32_t taken = m_ring.Render(m_scratch.data(), bytes);
    if (!playing || taken == 0) return;
    NoteHeard(cursor, taken, startNs, bytesPerNs);
    if (m_capture) m_captured.insert(m_captured.end(), m_scratch.begin(), m_scratch.begin() + taken);
}

void ScriptedSoundDevice::AdvanceBytes(uint32_t bytes) {
    const SoundFormat f = m_ring.Format();
    // Rounds down to whole frames: with 4-byte frames, 10 bytes becomes 8. A BlockAlign of 0
    // counts as 1, so the modulo never divides by zero.
    bytes -= bytes % std::max<uint32_t>(1, f.BlockAlign());
    const double bytesPerNs = f.BytesPerSecond() / 1e9;
    int64_t start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        start = m_clockNs;
        // The script clock moves by the time those bytes take: 8 bytes at 176400 bytes per second
        // is 45351.47 ns, rounded to 45351.
        m_clockNs += static_cast<int64_t>(std::llround(bytes / bytesPerNs));
    }
    Consume(bytes, start, bytesPerNs);
}

void ScriptedSoundDevice::AdvanceNs(int64_t ns) {
    const SoundFormat f = m_ring.Format();
    // Truncates to whole frames: 1 ms at 44100 Hz gives 44 frames, and the leftover tenth is not
    // carried to the next call.
    const uint64_t frames = static_cast<uint64_t>(ns) * f.sampleRate / 1000000000u;
    AdvanceBytes(static_cast<uint32_t>(frames * f.BlockAlign()));
}

void ScriptedSoundDevice::Run(double rate, int64_t startLagNs) {
    Halt();
    m_running = true;
    // A negative lag is taken as none.
    m_thread = std::thread(&ScriptedSoundDevice::RunLoop, this, rate, std::max<int64_t>(0, startLagNs));
}

void ScriptedSoundDevice::RunOn(SimulatedClock& clock, double rate, int64_t startLagNs) {
    Halt();
    m_pSim = &clock;
    m_simOwed = 0;
    startLagNs = std::max<int64_t>(0, startLagNs);
    // Runs on the thread that moves the clock, before any waiter wakes, so the buffer is consumed
    // up to `to` before the player sees the new time; m_simOwed carries the fractional frame
    // between moves.
    m_listener = clock.AddListener([this, rate, startLagNs](int64_t from, int64_t to) {
        ConsumeSpan(from, to, rate, startLagNs, m_simOwed);
        m_consumedUntilNs = to;
    });
}

void ScriptedSoundDevice::Halt() {
    m_running = false;
    // Joining first means RunLoop has finished its last span before the listener is removed.
    if (m_thread.joinable()) m_thread.join();
    if (m_pSim) {
        m_pSim->RemoveListener(m_listener);
        m_pSim = nullptr;
    }
}

int64_t ScriptedSoundDevice::NowNs() const { return m_pSim ? m_pSim->NowNs() : SoundClockNs(); }

void ScriptedSoundDevice::ConsumeSpan(int64_t fromNs, int64_t toNs, double rate, int64_t startLagNs, double& owed) {
    const SoundFormat f = m_ring.Format();
    // A stopped output or one without a format clears the fraction owed, so a later Play starts
    // from nothing owed.
    if (!m_ring.IsPlaying() || f.BlockAlign() == 0) {
        owed = 0;
        return;
    }
    // Playing began inside this span (or begins to sound after the lag): consumption starts
    // there. A Play made after `toNs` was read belongs to the next span, so nothing is owed
    // for negative time.
    const int64_t from = std::max(fromNs, m_playSinceNs.load() + startLagNs);
    if (from >= toNs) return;
    const double framesPerNs = f.sampleRate * rate / 1e9;
    // Example: 1 ms at 48000 Hz owes 48 frames at rate 1.0, and 48.24 at rate 1.005, whose 0.24
    // carries into the next span.
    owed += (toNs - from) * framesPerNs;
    // A stalled caller catches up at most one buffer per span; the rest stays owed.
    const uint32_t ringFrames = m_ring.Size() / f.BlockAlign();
    // A ring of 1024 frames owed 3000 consumes 1024 now and carries 1976.
    const auto frames = static_cast<uint32_t>(std::min(owed, static_cast<double>(ringFrames)));
    owed -= frames;
    if (frames) Consume(frames * f.BlockAlign(), from, framesPerNs * f.BlockAlign());
}

void ScriptedSoundDevice::RunLoop(double rate, int64_t startLagNs) {
    // Sample frames owed are carried as a fraction so the rate holds over any length of time.
    double owed = 0;
    int64_t last = 0;  // the first tick counts from Play, even one made before this thread ran
    while (m_running) {
        // Each tick covers the whole time since the last one, so a late wake-up consumes more in
        // one span instead of falling behind.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const int64_t now = SoundClockNs();
        ConsumeSpan(last, now, rate, startLagNs, owed);
        last = now;
        m_consumedUntilNs = now;
    }
}

void ScriptedSoundDevice::Capture(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capture = on;
    // Turning capture on or off clears what was captured.
    m_captured.clear();
}

std::vector<uint8_t> ScriptedSoundDevice::Captured() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captured;
}

}  // namespace platform
