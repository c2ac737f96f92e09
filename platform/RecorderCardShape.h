#pragma once
// What tells the recorder's card from other disks before a byte of it is read: it is larger than
// 2 GiB and its table holds one partition, of type 0x0B (FAT32, LBA), from sector 4 to its end.
// The card layout builds its partition table from these; the disk service's silent test looks
// for them in what the system shows without rights.

#include <cstdint>

namespace platform {

inline constexpr uint64_t kSmallCardSectors = 0x400000;  // 2 GiB: the format refuses this or less
inline constexpr uint32_t kRecorderPartitionSector = 4;  // the first sector of its one partition
inline constexpr uint8_t kRecorderPartitionType = 0x0B;

}  // namespace platform
