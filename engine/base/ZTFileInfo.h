#pragma once
// One recording of a play list as the player lists it and the windows read it: the recorder
// header less its mark, then the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "storage/AviFormat.h"

// One file of a play list.
struct ListFileInfo {
    std::filesystem::path path;
    uint64_t size = 0;
};

struct ZTFileInfo {
    uint8_t info[recdata::kZtHeaderSize - 4];
    ListFileInfo fileInfo;
};

// Places in ZTFileInfo::info (the recorder header's offsets less its 4-byte mark).
namespace ztinfo {
inline constexpr size_t kMark = 4;
inline constexpr size_t kResolution = recdata::kZtResolution - kMark;  // 11
inline constexpr size_t kDirIndex = recdata::kZtDirIndex - kMark;      // 12
inline constexpr size_t kFps = recdata::kZtFps - kMark;                // 13
inline constexpr size_t kStartTime = recdata::kZtStartTime - kMark;    // 14..19
inline constexpr size_t kSizeMiB = recdata::kZtSizeMiB - kMark;        // 20..21
inline constexpr size_t kLockFlags = recdata::kZtLockFlags - kMark;    // 22
inline constexpr size_t kDamaged = recdata::kZtDamaged - kMark;        // 23
inline constexpr size_t kGroupKey = recdata::kZtGroupKey - kMark;      // 24..25
inline constexpr size_t kTotalFrames = recdata::kZtTotalFrames - kMark;  // 28..31
inline uint16_t GroupKey(const uint8_t* info) {
    return static_cast<uint16_t>(info[kGroupKey] | info[kGroupKey + 1] << 8);
}
inline uint16_t SizeMiB(const uint8_t* info) { return static_cast<uint16_t>(info[kSizeMiB] | info[kSizeMiB + 1] << 8); }
inline uint32_t TotalFrames(const uint8_t* info) {
    const uint8_t* p = info + kTotalFrames;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace ztinfo
