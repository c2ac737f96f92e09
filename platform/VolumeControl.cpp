#include "platform/VolumeControl.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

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

int OpenNode(const std::filesystem::path& node) {
    int fd;
    do {
        fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes back and drops the disk's buffer cache so what follows sees the medium itself. A
// failed write-back is returned, so nothing goes on with data that may not be on the card; the
// kernel drops the cache for privileged callers only, so that failure is traced and passed.
RawError FlushAndDropBuffers(int fd) {
    if (::fsync(fd) != 0) return RawErrorFromErrno(errno);
    if (::ioctl(fd, BLKFLSBUF, 0) != 0) DebuggerPrintf("buffer cache not dropped: %s\n", std::strerror(errno));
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
    int fd = OpenNode(disk->node);
    if (fd < 0) return RawErrorFromErrno(errno);
    if (::fsync(fd) != 0 && result == RawError::kNone) result = RawErrorFromErrno(errno);
    ::close(fd);
    return result;
}

RawError RereadPartitionTable(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kRereadPartitions);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    int fd = OpenNode(disk->node);
    if (fd < 0) return RawErrorFromErrno(errno);
    if (RawError flushed = FlushAndDropBuffers(fd); flushed != RawError::kNone) {
        ::close(fd);
        return flushed;
    }
    int err = 0;
    for (int attempt = 0; attempt < kRereadAttempts; ++attempt) {
        if (::ioctl(fd, BLKRRPART, 0) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err != EBUSY) break;
        std::this_thread::sleep_for(kRereadPause);
    }
    ::close(fd);
    return RawErrorFromErrno(err);
}

RawError EjectDisk(DriveCatalog& catalog, int number) {
    std::optional<CatalogDisk> disk = Record(catalog, number, VolumeAction::kEject);
    if (!disk) return RawError::kNotFound;
    if (disk->isImage) return RawError::kNone;

    int fd = OpenNode(disk->node);
    if (fd < 0) return RawErrorFromErrno(errno);
    if (RawError flushed = FlushAndDropBuffers(fd); flushed != RawError::kNone) {
        ::close(fd);
        return flushed;
    }
    // SCSI disks (USB card readers) take the CD-ROM eject request as START STOP UNIT.
    int err = ::ioctl(fd, CDROMEJECT, 0) == 0 ? 0 : errno;
    ::close(fd);
    return RawErrorFromErrno(err);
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
