/*
 * Gives raw, sector-wise access to a disk node or an image file and keeps errno beside each
 * RawError through Fail. Open and Adopt check the descriptor in Take, which records the medium's
 * identity and size and hands the descriptor to a shared_ptr; OpenShared and OpenGranted copy that
 * pointer, so sharers close it once. Each transfer passes CheckTransfer, then Transfer, which
 * bounces unaligned O_DIRECT buffers and turns the descriptor buffered on EINVAL, then
 * TransferPlain's pread/pwrite loop. Writes set m_bUnflushed and count in a process-wide log until
 * SyncDescriptor clears them; Close syncs what is left.
 */
#include "platform/RawDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
namespace {

// Memory alignment that satisfies O_DIRECT on every device we meet (logical block <= 4096).
constexpr size_t kDirectAlign = 4096;
// Size of the bounce buffer that carries O_DIRECT transfers from unaligned buffers.
constexpr size_t kBounceBytes = 1 << 20;

// The unit in which the page cache keeps and drops a device's bytes.
uint64_t PageBytes() {
    // Asked once, on first use, in a thread-safe static; a failing sysconf falls back to 4096.
    static const uint64_t bytes = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<uint64_t>(page) : uint64_t{4096};
    }();
    return bytes;
}

// O_NONBLOCK so that a path naming a FIFO cannot hang the open; the type check that follows
// turns such a path away and the flag is cleared for the transfers.
int OpenRetrying(const char* path, int flags) {
    int fd;
    do {
        // Retried only on EINTR; any other failure comes back with errno set for the caller.
        fd = ::open(path, flags | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsReadOnlyDisk(int fd) {
    int ro = 0;
    // Read-only only when the ioctl succeeds and reports a nonzero flag; a failing ioctl counts as
    // writable.
    return ::ioctl(fd, BLKROGET, &ro) == 0 && ro;
}

// The kernel's read-only flag of the disk behind a block node, from sysfs: where the system
// refuses a write open of a write-protected disk outright, the disk can still be read.
bool IsReadOnlyDiskNode(const char* path) {
    struct stat st {};
    // Only block nodes have the flag: a disk 8:16 gives "/sys/dev/block/8:16/ro".
    if (::stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    const std::string flag =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "/ro";
    const int fd = ::open(flag.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    // Only the first byte counts; an unreadable flag file counts as writable.
    return n == 1 && c == '1';
}

int SyncRetrying(int fd) {
    int r;
    do {
        r = ::fdatasync(fd);
    } while (r < 0 && errno == EINTR);
    return r;
}

// One process-wide log keyed by node path, so two paths naming one disk are counted apart.
struct WriteLog {
    std::mutex mutex;
    std::map<std::filesystem::path, MediumWrites> byNode;
};

WriteLog& Log() {
    static WriteLog log;
    return log;
}

void RecordWrite(const std::filesystem::path& node) {
    std::lock_guard<std::mutex> lock(Log().mutex);
    // The first write to a node makes its zeroed entry.
    MediumWrites& m = Log().byNode[node];
    ++m.writes;
    ++m.writesSinceFlush;
}

void RecordFlush(const std::filesystem::path& node) {
    std::lock_guard<std::mutex> lock(Log().mutex);
    MediumWrites& m = Log().byNode[node];
    ++m.flushes;
    // After three writes and a flush the entry holds writes 3, flushes 1, writesSinceFlush 0.
    m.writesSinceFlush = 0;
}

}  // namespace

MediumWrites RecordedMediumWrites(const std::filesystem::path& node) {
    std::lock_guard<std::mutex> lock(Log().mutex);
    const auto it = Log().byNode.find(node);
    // A lookup with find, so asking for an unknown node adds no entry and gives all zeros.
    return it == Log().byNode.end() ? MediumWrites{} : it->second;
}

void ClearRecordedMediumWrites() {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().byNode.clear();
}

const char* RawErrorText(RawError error) {
    switch (error) {
        case RawError::kNone: return "no error";
        case RawError::kNotFound: return "not found";
        case RawError::kAccessDenied: return "access denied";
        case RawError::kReadOnly: return "read-only";
        case RawError::kUnaligned: return "not whole sectors";
        case RawError::kOutOfRange: return "outside the device";
        case RawError::kNotSupported: return "not supported";
        case RawError::kBusy: return "busy";
        case RawError::kNotOpen: return "not open";
        case RawError::kIo: return "input/output error";
    }
    // Reached only for a value outside the enum.
    return "unknown error";
}

// 0 is success and any errno not listed below counts as kIo.
RawError RawErrorFromErrno(int err) {
    switch (err) {
        case 0: return RawError::kNone;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case ENOTDIR: return RawError::kNotFound;
        case EACCES:
        case EPERM: return RawError::kAccessDenied;
        case EROFS: return RawError::kReadOnly;
        case ENOSPC:
        case EFBIG: return RawError::kOutOfRange;
        case EBUSY: return RawError::kBusy;
        case EINVAL:
        case ENOTTY:
        case EISDIR:
        case EOPNOTSUPP: return RawError::kNotSupported;
        case EBADF: return RawError::kNotOpen;
        default: return RawError::kIo;
    }
}

// Pairs with the aligned_alloc that fills m_pBounce.
void RawDevice::FreeAligned::operator()(void* p) const { std::free(p); }

RawDevice::~RawDevice() { Close(); }

// The new device starts closed, so the assignment's Close has nothing to flush.
RawDevice::RawDevice(RawDevice&& other) noexcept { *this = std::move(other); }

RawDevice& RawDevice::operator=(RawDevice&& other) noexcept {
    if (this != &other) {
        // The device's own descriptor is flushed and let go before the other's is taken; the other
        // is left closed, with its last errno kept.
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_pDescriptor = std::move(other.m_pDescriptor);
        m_node = std::move(other.m_node);
        m_bWritable = std::exchange(other.m_bWritable, false);
        m_bPastCache = std::exchange(other.m_bPastCache, false);
        m_bUnflushed = std::exchange(other.m_bUnflushed, false);
        m_bBlockDevice = std::exchange(other.m_bBlockDevice, false);
        m_nLastErrno = other.m_nLastErrno;
        m_nPosition = std::exchange(other.m_nPosition, 0);
        m_nSize = std::exchange(other.m_nSize, 0);
        m_nMediumDev = std::exchange(other.m_nMediumDev, 0);
        m_nMediumIno = std::exchange(other.m_nMediumIno, 0);
        m_pBounce = std::move(other.m_pBounce);
    }
    return *this;
}

// Returns the error unchanged so callers can record errno and return in one statement.
RawError RawDevice::Fail(RawError error, int err) {
    m_nLastErrno = err;
    return error;
}

RawError RawDevice::Open(const std::filesystem::path& node, RawAccess access, RawCaching caching) {
    // What was open before is closed even when this open then fails.
    Close();
    m_nLastErrno = 0;
    if (node.empty()) return Fail(RawError::kNotFound, ENOENT);
    bool wantWrite = access != RawAccess::kRead;
    bool wantDirect = caching == RawCaching::kDirect;
    int rw = wantWrite ? O_RDWR : O_RDONLY;

    int fd = OpenRetrying(node.c_str(), rw | O_CLOEXEC | (wantDirect ? O_DIRECT : 0));
    // Only EINVAL on a direct open counts as a refusal of O_DIRECT; wantDirect then stays false
    // for the read-only reopens below.
    if (fd < 0 && wantDirect && errno == EINVAL) {
        // The file system refuses O_DIRECT: go through the page cache instead.
        wantDirect = false;
        fd = OpenRetrying(node.c_str(), rw | O_CLOEXEC);
    }
    // Falls back to reading only for kReadWriteOrRead, and only on EROFS or on a refused write
    // open of a disk whose sysfs flag says read-only; a plain rights failure stays access denied.
    if (fd < 0 && wantWrite && access == RawAccess::kReadWriteOrRead &&
        (errno == EROFS || ((errno == EACCES || errno == EPERM) && IsReadOnlyDiskNode(node.c_str())))) {
        wantWrite = false;
        fd = OpenRetrying(node.c_str(), O_RDONLY | O_CLOEXEC | (wantDirect ? O_DIRECT : 0));
    }
    if (fd < 0) return Fail(RawErrorFromErrno(errno), errno);

    // O_NONBLOCK served only the open; transfers must block.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The caching asked for, not whether O_DIRECT took, sets m_bPastCache: a buffered fallback
    // still drops each read's range from the page cache.
    if (RawError e = Take(fd, node, wantWrite, caching == RawCaching::kDirect); e != RawError::kNone) return e;
    if (m_bBlockDevice && wantWrite && IsReadOnlyDisk(m_fd)) {
        // The kernel lets a write-protected disk be opened for writing and refuses each write;
        // find out now so a read-only card reads as what it is.
        Close();
        // Close has already let go of the writable descriptor, so a kReadWrite failure leaves
        // nothing open.
        if (access == RawAccess::kReadWrite) return Fail(RawError::kReadOnly, EROFS);
        fd = OpenRetrying(node.c_str(), O_RDONLY | O_CLOEXEC | (wantDirect ? O_DIRECT : 0));
        if (fd < 0) return Fail(RawErrorFromErrno(errno), errno);
        if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return Take(fd, node, false, caching == RawCaching::kDirect);
    }
    return RawError::kNone;
}

RawError RawDevice::Take(int fd, const std::filesystem::path& node, bool writable, bool pastCache) {
    struct stat st {};
    // Take always consumes fd: each early return closes it or leaves it owned by m_pDescriptor.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Fail(RawErrorFromErrno(err), err);
    }
    // A FIFO, character device or folder ends here with kNotSupported and errno 0.
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(RawError::kNotSupported, 0);
    }
    const bool block = S_ISBLK(st.st_mode);
    try {
        // The deleter closes the descriptor once the last device sharing it lets go.
        m_pDescriptor = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
            ::close(*owned);
            delete owned;
        });
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Fail(RawError::kIo, ENOMEM);
    }
    m_fd = fd;
    m_node = node;
    m_bWritable = writable;
    m_bPastCache = pastCache;
    m_bUnflushed = false;
    m_bBlockDevice = block;
    m_nPosition = 0;
    // The medium's identity: a disk by its device number (inode 0), an image by its file system
    // and inode, so a replaced file or another disk is told apart.
    m_nMediumDev = block ? st.st_rdev : st.st_dev;
    m_nMediumIno = block ? 0 : st.st_ino;
    // The size is asked now; a failure undoes the whole open through Close.
    if (RawError e = QuerySize(m_nSize); e != RawError::kNone) {
        Close();
        return e;
    }
    return RawError::kNone;
}

RawError RawDevice::Adopt(int fd, const std::filesystem::path& node) {
    Close();
    m_nLastErrno = 0;
    // A negative descriptor fails with EBADF and nothing to close.
    if (fd < 0) return Fail(RawError::kNotOpen, EBADF);
    // The adopted descriptor gets close-on-exec, as Open's descriptors have.
    if (int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0) {
        const int err = errno;
        ::close(fd);
        return Fail(RawErrorFromErrno(err), err);
    }
    // Only O_RDWR counts as writable; a write-only descriptor does not.
    const bool writable = (status & O_ACCMODE) == O_RDWR;
    if (RawError e = Take(fd, node, writable, (status & O_DIRECT) != 0); e != RawError::kNone) return e;
    // Unlike Open, no reopen: the descriptor is kept and only writing is refused.
    if (m_bBlockDevice && writable && IsReadOnlyDisk(m_fd)) m_bWritable = false;
    return RawError::kNone;
}

bool RawDevice::HoldsMedium() const {
    struct stat held {}, named {};
    // After Revoke the descriptor names /dev/null, a character device, so the held check fails
    // even while the node still names the medium.
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && IsMediumOf(held) && ::stat(m_node.c_str(), &named) == 0 &&
           IsMediumOf(named);
}

RawError RawDevice::OpenGranted(const RawDevice& grant, RawAccess access, RawCaching caching) {
    // Only kReadWrite fails on a read-only grant; kReadWriteOrRead shares it for reading.
    if (access == RawAccess::kReadWrite && !grant.m_bWritable) {
        Close();
        return Fail(RawError::kReadOnly, EROFS);
    }
    if (RawError e = OpenShared(grant); e != RawError::kNone) return e;
    // Writability and caching are taken from this request, not from the grant, after OpenShared
    // copied the grant's.
    m_bWritable = grant.m_bWritable && access != RawAccess::kRead;
    m_bPastCache = caching == RawCaching::kDirect;
    return RawError::kNone;
}

void RawDevice::Revoke() {
    if (m_fd < 0) return;
    // When /dev/null cannot be opened, the descriptor stays as it was.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    int result;
    do {
        // dup3 replaces what the number refers to in one step; sharers hold the same number, so
        // every one of them sees /dev/null, and the last to close still closes it.
        result = ::dup3(null, m_fd, O_CLOEXEC);
    } while (result < 0 && errno == EINTR);
    ::close(null);
}

bool RawDevice::IsDeviceNumber(unsigned major, unsigned minor) const {
    // Always false for an image file.
    return m_fd >= 0 && m_bBlockDevice && m_nMediumDev == makedev(major, minor);
}

bool RawDevice::HoldsSameMediumAs(const RawDevice& other) const {
    // Compared by recorded identity, not by path: /dev/sdb and a link to it hold the same medium.
    return m_fd >= 0 && other.m_fd >= 0 && m_bBlockDevice == other.m_bBlockDevice && m_nMediumDev == other.m_nMediumDev &&
           m_nMediumIno == other.m_nMediumIno;
}

bool RawDevice::IsMediumOf(const struct stat& st) const {
    if (m_bBlockDevice) return S_ISBLK(st.st_mode) && st.st_rdev == m_nMediumDev;
    return S_ISREG(st.st_mode) && st.st_dev == m_nMediumDev && st.st_ino == m_nMediumIno;
}

RawError RawDevice::OpenShared(const RawDevice& source) {
    Close();
    m_nLastErrno = 0;
    if (source.m_fd < 0) return Fail(RawError::kNotOpen, 0);
    // One look at the node instead of an open: it still has to name the medium held open.
    struct stat st {};
    // The source's node is checked, not a node given here: sharing follows the node the source
    // opened.
    if (::stat(source.m_node.c_str(), &st) != 0) return Fail(RawErrorFromErrno(errno), errno);
    // ENODEV when the node now names another disk, another file or another kind of node.
    if (!source.IsMediumOf(st)) return Fail(RawError::kNotFound, ENODEV);
    m_pDescriptor = source.m_pDescriptor;
    m_fd = source.m_fd;
    m_node = source.m_node;
    m_bWritable = source.m_bWritable;
    m_bPastCache = source.m_bPastCache;
    // The source's writes not yet flushed stay the source's to flush.
    m_bUnflushed = false;
    m_bBlockDevice = source.m_bBlockDevice;
    m_nPosition = 0;
    m_nSize = source.m_nSize;  // a transfer that reaches past it asks anew
    m_nMediumDev = source.m_nMediumDev;
    m_nMediumIno = source.m_nMediumIno;
    return RawError::kNone;
}

void RawDevice::Close() {
    // Writes of a command cut short by a failure still reach the medium.
    if (m_bUnflushed) SyncDescriptor();
    // Drops only this device's share; the number stays taken until every sharer has closed.
    m_pDescriptor.reset();
    m_fd = -1;
    m_node.clear();
    m_bWritable = m_bPastCache = m_bUnflushed = m_bBlockDevice = false;
    m_nPosition = 0;
    m_nSize = 0;
    m_nMediumDev = m_nMediumIno = 0;
}

RawError RawDevice::QuerySize(uint64_t& bytes) {
    if (m_fd < 0) return Fail(RawError::kNotOpen, 0);
    if (m_bBlockDevice) {
        uint64_t size = 0;
        if (::ioctl(m_fd, BLKGETSIZE64, &size) != 0) return Fail(RawErrorFromErrno(errno), errno);
        // Both the caller's value and the size that transfers check against are updated.
        bytes = m_nSize = size;
        return RawError::kNone;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return Fail(RawErrorFromErrno(errno), errno);
    bytes = m_nSize = static_cast<uint64_t>(st.st_size);
    return RawError::kNone;
}

bool RawDevice::IsDirect() const {
    if (m_fd < 0) return false;
    // Asked on each call because the flag lives in the descriptor, which sharers may turn
    // buffered.
    const int flags = ::fcntl(m_fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
}

RawError RawDevice::QueryLogicalSectorSize(uint32_t& bytes) {
    if (m_fd < 0) return Fail(RawError::kNotOpen, 0);
    if (!m_bBlockDevice) {
        bytes = kSectorSize;
        return RawError::kNone;
    }
    int size = 0;
    if (::ioctl(m_fd, BLKSSZGET, &size) != 0) return Fail(RawErrorFromErrno(errno), errno);
    // A zero or negative size reports kNotSupported rather than a size transfers could use.
    if (size <= 0) return Fail(RawError::kNotSupported, 0);
    bytes = static_cast<uint32_t>(size);
    return RawError::kNone;
}

RawError RawDevice::CheckTransfer(uint64_t offset, size_t n) {
    if (m_fd < 0) return Fail(RawError::kNotOpen, 0);
    // Offset 1024 with 512 bytes passes, offset 1000 does not; zero bytes pass.
    if (offset % kSectorSize != 0 || n % kSectorSize != 0) return Fail(RawError::kUnaligned, 0);
    // Checked without adding offset and n, which could overflow: size 4096, offset 3584 fits 512
    // bytes but not 1024.
    const auto inside = [&](uint64_t size) { return offset <= size && n <= size - offset; };
    if (inside(m_nSize)) return RawError::kNone;
    uint64_t size = 0;  // the medium may have grown since it was last asked
    // The fresh size also replaces the known size, so later transfers check against it.
    if (RawError e = QuerySize(size); e != RawError::kNone) return e;
    // An image file would grow under a write past its end; a card cannot.
    if (!inside(size)) return Fail(RawError::kOutOfRange, 0);
    return RawError::kNone;
}

RawError RawDevice::ReadAt(uint64_t offset, void* buffer, size_t n) {
    if (RawError e = CheckTransfer(offset, n); e != RawError::kNone) return e;
    m_nLastErrno = 0;
    // Clean pages only; what this process wrote is on the medium already (writes are synced).
    // The kernel drops only pages the range covers whole: a sector's read drops its page.
    if (ReadsPastCache()) {
        const uint64_t page = PageBytes();
        const uint64_t first = offset / page * page;
        // With 4096-byte pages, offset 4608 and 512 bytes give first 4096 and end 8192: the whole
        // page holding the sector is dropped.
        const uint64_t end = (offset + n + page - 1) / page * page;
        ::posix_fadvise(m_fd, static_cast<off_t>(first), static_cast<off_t>(end - first), POSIX_FADV_DONTNEED);
    }
    return Transfer(false, offset, buffer, n);
}

RawError RawDevice::WriteAt(uint64_t offset, const void* buffer, size_t n) {
    if (RawError e = CheckTransfer(offset, n); e != RawError::kNone) return e;
    // Alignment and range are checked before writability; a read-only handle reports EBADF.
    if (!m_bWritable) return Fail(RawError::kReadOnly, EBADF);
    m_nLastErrno = 0;
    // A zero-length write neither counts in the log nor leaves anything unflushed.
    if (n == 0) return RawError::kNone;
    // Until a flush: also what a write that failed halfway may have left in a cache.
    m_bUnflushed = true;
    // Counted before the transfer, so a write that fails still shows as written and unflushed.
    RecordWrite(m_node);
    if (RawError e = Transfer(true, offset, const_cast<void*>(buffer), n); e != RawError::kNone)
        return e;
    // Asked after the transfer: another device sharing the descriptor may have turned it
    // buffered under this one.
    return IsDirect() ? RawError::kNone : Sync();
}

RawError RawDevice::Sync() {
    if (m_fd < 0) return Fail(RawError::kNotOpen, 0);
    return SyncDescriptor();
}

RawError RawDevice::SyncDescriptor() {
    // On failure the handle stays unflushed, so Close tries the sync once more.
    if (SyncRetrying(m_fd) != 0) return Fail(RawError::kIo, errno);
    m_bUnflushed = false;
    RecordFlush(m_node);
    return RawError::kNone;
}

RawError RawDevice::Seek(int64_t distance, int whence, uint64_t* newPosition) {
    if (m_fd < 0) return Fail(RawError::kNotOpen, 0);
    int64_t from;
    switch (whence) {
        case 0: from = 0; break;
        case 1: from = static_cast<int64_t>(m_nPosition); break;
        case 2: {
            uint64_t size = 0;
            // The end is asked anew, so a grown or shrunk medium moves it.
            if (RawError e = QuerySize(size); e != RawError::kNone) return e;
            from = static_cast<int64_t>(size);
            break;
        }
        default: return Fail(RawError::kNotSupported, EINVAL);
    }
    int64_t target;
    // From 1024, a distance of -2048 would reach -1024 and is refused; so is a sum past the
    // int64_t range.
    if (__builtin_add_overflow(from, distance, &target) || target < 0) return Fail(RawError::kOutOfRange, EINVAL);
    m_nPosition = static_cast<uint64_t>(target);
    if (newPosition) *newPosition = m_nPosition;
    return RawError::kNone;
}

RawError RawDevice::Read(void* buffer, size_t n) {
    RawError e = ReadAt(m_nPosition, buffer, n);
    // A failed read leaves the position where it was, even when part of the bytes arrived.
    if (e == RawError::kNone) m_nPosition += n;
    return e;
}

RawError RawDevice::Write(const void* buffer, size_t n) {
    RawError e = WriteAt(m_nPosition, buffer, n);
    if (e == RawError::kNone) m_nPosition += n;
    return e;
}

// Changes the descriptor itself, so every device sharing it goes buffered from now on.
void RawDevice::DropDirect() {
    // Reached only from Transfer on an open descriptor; a failing F_GETFL leaves the flag as it
    // is.
    int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT);
}

RawError RawDevice::Transfer(bool write, uint64_t offset, void* buffer, size_t n) {
    if (!IsDirect()) return TransferPlain(write, offset, buffer, n);

    auto* bytes = static_cast<unsigned char*>(buffer);
    // Only the buffer's address decides; an aligned buffer goes in one step, an unaligned one
    // through the bounce buffer 1 MiB at a time, e.g. 3 MiB in three steps.
    bool aligned = reinterpret_cast<uintptr_t>(buffer) % kDirectAlign == 0;
    size_t done = 0;
    while (done < n) {
        size_t step = aligned ? n - done : std::min(n - done, kBounceBytes);
        unsigned char* io = bytes + done;
        if (!aligned) {
            if (!m_pBounce) {
                // Made on the first unaligned direct transfer and kept for the device's lifetime;
                // its size is a multiple of the alignment, as aligned_alloc requires.
                m_pBounce.reset(static_cast<unsigned char*>(std::aligned_alloc(kDirectAlign, kBounceBytes)));
                if (!m_pBounce) return Fail(RawError::kIo, ENOMEM);
            }
            io = m_pBounce.get();
            if (write) std::memcpy(io, bytes + done, step);
        }
        RawError e = TransferPlain(write, offset + done, io, step);
        if (e != RawError::kNone) {
            // Only EINVAL is taken for a block-size refusal; the rest continues buffered from the
            // caller's buffer at offset + done, so finished steps are not repeated.
            if (m_nLastErrno != EINVAL) return e;
            // The device wants larger blocks than a sector for O_DIRECT: carry on buffered.
            DropDirect();
            m_nLastErrno = 0;
            return TransferPlain(write, offset + done, bytes + done, n - done);
        }
        // A read lands in the bounce buffer and is copied out only after its step succeeded.
        if (!aligned && !write) std::memcpy(bytes + done, io, step);
        done += step;
    }
    return RawError::kNone;
}

RawError RawDevice::TransferPlain(bool write, uint64_t offset, void* buffer, size_t n) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        // Short counts continue where they stopped: a 4096-byte request that returns 2048 goes on
        // at offset + 2048 with 2048 left.
        ssize_t r = write ? ::pwrite(m_fd, bytes + done, n - done, static_cast<off_t>(offset + done))
                          : ::pread(m_fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // A write-protected disk refuses each write with EPERM: that is no rights question.
            if (write && m_bBlockDevice && errno == EPERM) return Fail(RawError::kReadOnly, errno);
            return Fail(RawErrorFromErrno(errno), errno);
        }
        // The medium ended (or shrank) under the transfer.
        if (r == 0) return Fail(RawError::kOutOfRange, 0);
        done += static_cast<size_t>(r);
    }
    return RawError::kNone;
}

}  // namespace platform
