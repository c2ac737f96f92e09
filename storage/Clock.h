#pragma once
#include <chrono>
#include <cstdint>

// The engine's clock: monotonic milliseconds expressed in nanoseconds, so every value is a
// whole multiple of 1,000,000. 64-bit: it never wraps.
inline uint64_t GetTimeNs() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint64_t>(ms) * 1000000ull;
}
