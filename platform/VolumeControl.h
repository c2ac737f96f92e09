#pragma once
// What the card commands ask of the system around raw writes: let go of the card's mounted
// volumes before writing (or only flush them where the writes stay clear of their file
// systems), flush and re-read the partition table after a format, eject the card at the end. On an image file there is nothing to do, but every request is recorded,
// for real disks and images alike, so tests can see what was asked and in which order.

#include <filesystem>
#include <vector>

#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"

namespace platform {

enum class VolumeAction { kDismount, kFlush, kRereadPartitions, kEject };

struct VolumeEvent {
    VolumeAction action;
    int number;                  // physical drive number
    std::filesystem::path node;  // disk node or image file
    bool isImage;
};

// Unmounts every mount of the disk and its partitions (innermost first). A mount still in use
// is detached lazily and reported as kBusy. kNone when nothing stays mounted.
RawError DismountDisk(DriveCatalog& catalog, int number);
// Writes back what the mounted file systems of the disk's partitions hold in the cache, and
// the disk's own buffers, leaving every mount in place.
RawError FlushDisk(DriveCatalog& catalog, int number);
// Flushes the disk's buffers and has the kernel read its partition table anew (retried for a
// moment while udev still holds a partition open).
RawError RereadPartitionTable(DriveCatalog& catalog, int number);
// Flushes and asks the reader to eject the medium. kNotSupported where the device has no
// eject (loop devices, RAM disks).
RawError EjectDisk(DriveCatalog& catalog, int number);

std::vector<VolumeEvent> RecordedVolumeEvents();
void ClearRecordedVolumeEvents();

}  // namespace platform
