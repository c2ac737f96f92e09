#pragma once
// The numbers that pace playback: the speed factor that stretches presentation times, the
// drop cap and base skip that follow from it, and the thresholds of the A/V correction.
// Times are 64-bit nanoseconds; trunc is truncation toward zero.

#include <cstdint>

#include "platform/Clock.h"

namespace playclock {

inline constexpr int kSpeedCount = 9;
inline constexpr int kNormalSpeed = 4;

// A frame with presentation time p is due p x f after the clock base (f above 1 plays slower).
// 0.33, not 1/3: the recorder player has always used it.
inline constexpr double kSpeedFactor[kSpeedCount] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};

inline double SpeedFactor(int speedIndex) {
    return speedIndex >= 0 && speedIndex < kSpeedCount ? kSpeedFactor[speedIndex] : 1.0;
}
// Most late frames the next take may skip: 1 - trunc(-1/f) (1 1 1 1 2 3 4 5 6).
inline uint32_t DropCap(int speedIndex) {
    return static_cast<uint32_t>(1 - static_cast<int64_t>(-1.0 / SpeedFactor(speedIndex)));
}
// Frames the reader passes over per frame read above normal speed: max(0, -1 - trunc(-1/f)).
inline uint32_t BaseSkip(int speedIndex) {
    const int64_t skip = -1 - static_cast<int64_t>(-1.0 / SpeedFactor(speedIndex));
    return skip > 0 ? static_cast<uint32_t>(skip) : 0;
}
// trunc(t x f) in nanoseconds.
inline int64_t Scaled(int64_t ns, double f) { return static_cast<int64_t>(static_cast<double>(ns) * f); }

inline constexpr int64_t kNsPerMs = 1000000;
inline constexpr int64_t kNsPerSecond = 1000000000;
// Audio is fed at most this much playing time ahead of its schedule (x f).
inline constexpr int64_t kAudioWindowNs = 2500000000;
// Sound queued that differs from the audio's schedule by more than this re-seeks.
inline constexpr int64_t kAudioDriftMs = 300;
// The next file's first audio goes out early only if the sound queued reaches to within this
// much of the end of the current file's video.
inline constexpr int64_t kNextFileAudioSlackMs = 500;
// One audio chunk, one block of the sound output: one second.
inline constexpr int64_t kAudioChunkMs = 1000;
// A (re)started output has been handed up to the window plus one chunk of sound at once. Until
// the picture has moved on that far from the restart a drift only corrects the clock: a
// re-seek then would restart the output before it has played what it was given, and an output
// slow to start or off the loop's pace would be restarted over and over.
inline constexpr int64_t kDriftSettleNs = kAudioWindowNs + kAudioChunkMs * kNsPerMs;
// The recorder's usual rate: paces a file that reports no frame rate or frame duration, and
// an export writes it for a recording whose header has none.
inline constexpr uint32_t kFallbackFps = 30;
inline constexpr uint64_t kFallbackFrameNs = 33333000;

}  // namespace playclock

// The engine's clock: the clock's time in whole milliseconds, as nanoseconds, as the tick counts
// the play loop was tuned on. The real clock unless the player was handed another.
inline int64_t GetTimeNs(platform::Clock& clock = platform::RealClock()) {
    const int64_t ns = clock.NowNs();
    return ns - ns % playclock::kNsPerMs;
}
