#pragma once
// Raw access to a card: a disk node (/dev/sdb, /dev/mmcblk0, /dev/loop3) or a card image file,
// read and written in whole 512-byte sectors at sector-aligned offsets, the way a physical
// drive accepts transfers. Failures come back as a RawError with the system's errno kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

struct stat;

namespace platform {

// Every raw transfer is a whole number of these, at an offset that is a multiple of it.
inline constexpr uint32_t kSectorSize = 512;

enum class RawError {
    kNone = 0,
    kNotFound,      // no such node or file, or no medium in the reader
    kAccessDenied,  // EACCES / EPERM: the user lacks the rights (root is needed for disks)
    kReadOnly,      // write-protected medium or read-only file system, or opened for reading only
    kUnaligned,     // offset or length is not a whole number of sectors
    kOutOfRange,    // the transfer does not lie inside the device
    kNotSupported,  // not a block device or regular file, or the request does not apply
    kBusy,          // in use (a mount that could only be detached lazily, a partition held open)
    kNotOpen,
    kIo,
};

const char* RawErrorText(RawError error);
// Maps an errno value to the error kinds above.
RawError RawErrorFromErrno(int err);

enum class RawAccess {
    kRead,             // O_RDONLY
    kReadWrite,        // O_RDWR; a write-protected medium fails with kReadOnly
    kReadWriteOrRead,  // O_RDWR, or O_RDONLY when the medium or file system is read-only
};

enum class RawCaching {
    kBuffered,  // through the page cache
    // O_DIRECT where the file system and the device allow it, buffered where they refuse; a
    // buffered descriptor's reads drop their range from the page cache first.
    kDirect,
};

class RawDevice {
public:
    RawDevice() = default;
    ~RawDevice();
    RawDevice(RawDevice&& other) noexcept;
    RawDevice& operator=(RawDevice&& other) noexcept;
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // Opens an existing node or file (never creates one); closes what was open before.
    RawError Open(const std::filesystem::path& node, RawAccess access,
                  RawCaching caching = RawCaching::kBuffered);
    // Opens what `source` has open by sharing its descriptor (with the source's access and
    // caching), without opening the node again; the descriptor is closed once the last device
    // sharing it closes, so its number is never handed to another open meanwhile. Fails as
    // an Open of the node would once the node no longer names that medium: an image file
    // removed or replaced, a disk gone or another one in its place. Sharing devices may be
    // used on different threads: transfers carry their own offsets.
    RawError OpenShared(const RawDevice& source);
    // As OpenShared, for a descriptor granted by the disk service: writable only when `access`
    // asks for writing and the grant allows it; kDirect reads of a buffered grant go past the
    // cache by dropping their range from it first, since O_DIRECT set on a shared descriptor
    // would reach every sharer.
    RawError OpenGranted(const RawDevice& grant, RawAccess access, RawCaching caching);
    // Takes over a descriptor opened elsewhere (the disk service's answer) for `node`; it is
    // closed with the device, also on failure. It writes only where the descriptor was opened
    // for writing on a medium that is not write-protected, and is direct where it was opened so.
    RawError Adopt(int fd, const std::filesystem::path& node);
    // Whether the descriptor still holds the medium it was opened on (not revoked meanwhile) and
    // the node still names that medium.
    bool HoldsMedium() const;
    // A handle with writes that no flush has followed yet flushes them before it lets go.
    void Close();
    // Lets go of the medium at once for this handle and every handle shared with it: the
    // descriptor is pointed at /dev/null, so a transfer still under way fails instead of reaching
    // a descriptor number that is in use again, and the removed device is held open no more.
    // Each sharer still closes its handle as usual.
    void Revoke();

    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_bWritable; }
    // Whether transfers go past the page cache. The state is the descriptor's own, so every
    // device sharing it sees at once when one of them had to turn it buffered.
    bool IsDirect() const;
    // Reads that drop their range from the page cache first (kDirect on a buffered descriptor).
    bool ReadsPastCache() const { return m_bPastCache && !IsDirect(); }
    // Writes of this handle that no Sync has followed yet: direct ones, or one that failed.
    bool HasUnflushedWrites() const { return m_bUnflushed; }
    bool IsBlockDevice() const { return m_bBlockDevice; }
    // True when a block device is open and it is device major:minor.
    bool IsDeviceNumber(unsigned major, unsigned minor) const;
    // Both hold the same disk or the same image file.
    bool HoldsSameMediumAs(const RawDevice& other) const;
    const std::filesystem::path& Node() const { return m_node; }
    // For the disk requests that have no transfer of their own (flush, partition re-read, eject).
    int Descriptor() const { return m_fd; }
    // errno of the last failure, 0 when the failure was found without the system (alignment,
    // range) or the last call succeeded.
    int LastErrno() const { return m_nLastErrno; }

    // Size of the medium in bytes, asked anew on every call (BLKGETSIZE64 or fstat).
    RawError QuerySize(uint64_t& bytes);
    // The size found at the open or the last QuerySize, without a system call. Transfers check
    // against it and ask anew only when one reaches past it; a medium that shrinks or goes
    // away under them fails in the transfer itself.
    uint64_t KnownSize() const { return m_nSize; }

    // Whole sectors at an aligned offset; all n bytes or an error (short transfers are
    // continued, EINTR retried). A write reaches the medium before it returns: a buffered one
    // through fdatasync, a direct one by going past the page cache. A device whose logical
    // sectors are larger than 512 bytes refuses direct transfers of single sectors: the
    // descriptor turns buffered (for every device sharing it) and carries on.
    RawError ReadAt(uint64_t offset, void* buffer, size_t n);
    RawError WriteAt(uint64_t offset, const void* buffer, size_t n);
    // fdatasync: the page cache's part of the medium and the drive's own cache reach the medium.
    // A run of direct writes ends with it, so that nothing is left in the drive's cache.
    RawError Sync();
    // The device's logical sector size (BLKSSZGET); 512 for an image file.
    RawError QueryLogicalSectorSize(uint32_t& bytes);

    // The handle's own position, as a drive handle has one: Read and Write transfer at it and
    // advance it on success only.
    uint64_t Position() const { return m_nPosition; }
    // whence 0 from the start, 1 from the position, 2 from the end; a position before the
    // start is refused (kOutOfRange), one past the end is allowed (transfers there fail).
    RawError Seek(int64_t distance, int whence, uint64_t* newPosition = nullptr);
    RawError Read(void* buffer, size_t n);
    RawError Write(const void* buffer, size_t n);

private:
    RawError Fail(RawError error, int err);
    RawError Take(int fd, const std::filesystem::path& node, bool writable, bool pastCache);
    RawError CheckTransfer(uint64_t offset, size_t n);
    RawError Transfer(bool write, uint64_t offset, void* buffer, size_t n);
    RawError TransferPlain(bool write, uint64_t offset, void* buffer, size_t n);
    void DropDirect();
    RawError SyncDescriptor();
    bool IsMediumOf(const struct stat& st) const;

    int m_fd = -1;
    // Owns m_fd; shared by the devices opened by OpenShared.
    std::shared_ptr<const int> m_pDescriptor;
    std::filesystem::path m_node;
    bool m_bWritable = false;
    bool m_bPastCache = false;
    bool m_bUnflushed = false;
    bool m_bBlockDevice = false;
    int m_nLastErrno = 0;
    uint64_t m_nPosition = 0;
    uint64_t m_nSize = 0;
    // What the node named at the open: the device number of a disk, the file of an image.
    uint64_t m_nMediumDev = 0;
    uint64_t m_nMediumIno = 0;
    // Aligned bounce buffer for O_DIRECT transfers from callers' unaligned buffers.
    struct FreeAligned {
        void operator()(void* p) const;
    };
    std::unique_ptr<unsigned char, FreeAligned> m_pBounce;
};

// What the devices of this process did to each medium, by node, for tests to see that a
// command's writes end with a flush.
struct MediumWrites {
    uint64_t writes = 0;
    uint64_t flushes = 0;
    uint64_t writesSinceFlush = 0;  // writes that no flush of the medium has followed
};
MediumWrites RecordedMediumWrites(const std::filesystem::path& node);
void ClearRecordedMediumWrites();

}  // namespace platform
