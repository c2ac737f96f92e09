#include "platform/VolumeControl.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/DiskService.h"
#include "platform/Trace.h"

namespace platform {
namespace {

// How long a partition table re-read waits for udev to let go of the partitions it probes.
constexpr int kRereadAttempts = 20;
constexpr auto kRereadPause = std::chrono::milliseconds(100);

struct EventLog {
    std::mutex mutex;
    std::vector<VolumeEvent> events;
};

EventLog& Log() {
    static EventLog log;
    return log;
}

// Looks the disk up and records the request; nullopt when there is no such disk.
std::optional<CatalogDisk> Record(DriveCatalog& catalog, int number, VolumeAction action) {
    std::optional<CatalogDisk> disk = catalog.DiskOfNumber(number);
    if (!disk) return disk;
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().events.push_back({action, number, disk->node, disk->isImage});
    return disk;
}

// The disk for the requests below: its node, or the disk service's grant where the kernel refuses it.
RawError OpenNode(const CatalogDisk& disk, RawDevice& device) { return OpenDisk(disk, device, RawAccess::kRead); }

bool IsRefused(int err) { return err == EPERM || err == EACCES; }

// Has the disk service unmount every volume of the disk, for a user the kernel does not let.
RawError DismountThroughService(DriveCatalog& catalog, const CatalogDisk& disk) {
    std::shared_ptr<DiskService> service = CurrentDiskService();
    if (!service) return RawError::kAccessDenied;
    std::vector<std::filesystem::path> nodes;
    for (const CatalogVolume& volume : disk.volumes) nodes.push_back(volume.node);
    if (std::find(nodes.begin(), nodes.end(), disk.node) == nodes.end()) nodes.push_back(disk.node);
    for (const std::filesystem::path& node : nodes)
        if (RawError e = service->Unmount(node); e != RawError::kNone) return e;
    return catalog.MountPointsOfDisk(disk.number).empty() ? RawError::kNone : RawError::kBusy;
}

// Writes back and drops the disk's buffer cache so what follows sees the medium itself. A
// failed write-back is returned, so nothing goes on with data that may not be on the card; the
// kernel drops the cache for privileged callers only, so that failure is traced and passed.
RawError FlushAndDropBuffers(RawDevice& device) {
    if (RawError e = device.Sync(); e != RawError::kNone) return e;
    if (::ioctl(device.Descriptor(), BLKFLSBUF, 0) != 0)
        DebuggerPrintf("buffer cache not dropped: %s\n", std::strerror(errno));
    return RawError::kNone;
}

}  // namespace

RawError DismountDisk(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kDismount);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    RawError result = RawError::kNone;
    std::vector<std::filesystem::path> points = catalog.MountPointsOfDisk(number);
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        if (::umount2(it->c_str(), UMOUNT_NOFOLLOW) == 0) continue;
        int err = errno;
        if (IsRefused(err)) return DismountThroughService(catalog, *disk);
        // Gone already (another mount of it was taken away first).
        if (err == EINVAL || err == ENOENT) continue;
        if (err == EBUSY && ::umount2(it->c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
            result = RawError::kBusy;
            continue;
        }
        return RawErrorFromErrno(err);
    }
    return result;
}

RawError FlushDisk(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kFlush);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    RawError result = RawError::kNone;
    for (const std::filesystem::path& point : catalog.MountPointsOfDisk(number)) {
        int fd;
        do {
            fd = ::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 || ::syncfs(fd) != 0) result = RawErrorFromErrno(errno);
        if (fd >= 0) ::close(fd);
    }
    RawDevice device;
    if (RawError e = OpenNode(*disk, device); e != RawError::kNone) return e;
    if (RawError e = device.Sync(); e != RawError::kNone && result == RawError::kNone) result = e;
    return result;
}

RawError RereadPartitionTable(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kRereadPartitions);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    RawDevice device;
    if (RawError e = OpenNode(*disk, device); e != RawError::kNone) return e;
    if (RawError flushed = FlushAndDropBuffers(device); flushed != RawError::kNone) return flushed;
    int err = 0;
    for (int attempt = 0; attempt < kRereadAttempts; ++attempt) {
        if (::ioctl(device.Descriptor(), BLKRRPART, 0) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err != EBUSY) break;
        std::this_thread::sleep_for(kRereadPause);
    }
    if (IsRefused(err)) {
        std::shared_ptr<DiskService> service = CurrentDiskService();
        return service ? service->Rescan(disk->node) : RawError::kAccessDenied;
    }
    return RawErrorFromErrno(err);
}

RawError EjectDisk(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kEject);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    RawDevice device;
    if (RawError e = OpenNode(*disk, device); e != RawError::kNone) return e;
    if (RawError flushed = FlushAndDropBuffers(device); flushed != RawError::kNone) return flushed;
    // SCSI disks (USB card readers) take the CD-ROM eject request as START STOP UNIT.
    return RawErrorFromErrno(::ioctl(device.Descriptor(), CDROMEJECT, 0) == 0 ? 0 : errno);
}

std::vector<VolumeEvent> RecordedVolumeEvents() {
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().events;
}

void ClearRecordedVolumeEvents() {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().events.clear();
}

}  // namespace platform
