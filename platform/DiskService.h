#pragma once
// The desktop's disk service (udisks2 on the system bus): it opens a disk that the kernel does
// not let this user open, once polkit has asked for the administrator's password, and does the
// rest that needs root for a card (unmount its file systems, re-read its partition table). The
// program installs the real one at start; tests install a stand-in, or none.
//
// Disks are opened directly first; only where the kernel refuses (EACCES, EPERM) is the service
// asked, once per disk: the descriptor it grants serves every later open of the same disk (same
// node, device number, size and medium in the catalog) until that disk leaves the catalog or
// another medium is behind its node. Each disk is asked on its own: an ask that waits on a
// person holds no other disk's opens, and the presence probe never waits on one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"

namespace platform {

class DiskService {
public:
    virtual ~DiskService() = default;
    // A descriptor of `node` opened for reading and writing or for reading only, into fd.
    // kAccessDenied when refused, the prompt was cancelled, the service is absent or does not
    // know the node; kReadOnly when the medium cannot be written; kIo or kNotFound when the
    // service could not open it (an I/O error, no medium).
    virtual RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) = 0;
    // As OpenDevice, with O_DIRECT: asked right after a grant, in the authorization the
    // service keeps for a few minutes, so the user is not asked again. kNotSupported by a
    // service that cannot.
    virtual RawError OpenDirect(const std::filesystem::path& node, bool write, int& fd);
    // The MBR type of a partition ("0x0b"), where the service shows it without rights.
    virtual std::optional<std::string> PartitionType(const std::filesystem::path& partition);
    // Unmounts the file system on `node` (a partition or a whole disk); kNone when none is mounted.
    virtual RawError Unmount(const std::filesystem::path& node) = 0;
    // Has the partition table of the disk `node` read anew.
    virtual RawError Rescan(const std::filesystem::path& node) = 0;
};

// nullptr: no service (a refused open stays refused). A refusal is not asked again for a few
// seconds of `clock`, so a cancelled prompt does not come back at once for the next open.
void SetDiskService(std::shared_ptr<DiskService> service, Clock& clock = RealClock());
std::shared_ptr<DiskService> CurrentDiskService();
// Lets go of every descriptor the service granted, and of the refusals it gave (tests).
void ForgetDiskGrants();

enum class DiskAsk {
    // The user asked for this disk (Open, a ToolBox command): a refused open asks the service
    // when no grant serves it, except in the seconds after a refusal of the same disk.
    kMayAsk,
    // A test the user did not ask for (the password pre-tests): asks only for a disk that can
    // be a recorder card by what the system shows without rights (larger than 2 GiB, with the
    // recorder's one partition from sector 4 to the end where the kernel shows partitions),
    // and never for a disk refused in this process, until the user's own ask of it is granted.
    kSilent,
    // Uses a grant already held or fails, and never waits on an ask (the presence probe).
    kGrantedOnly,
};

// While one lives on a thread, that thread's kMayAsk opens are kSilent ones (the windows' silent
// password tests, which reach OpenDisk through the engine and the card commands).
class SilentDiskAsks {
public:
    SilentDiskAsks();
    ~SilentDiskAsks();
    SilentDiskAsks(const SilentDiskAsks&) = delete;
    SilentDiskAsks& operator=(const SilentDiskAsks&) = delete;
};

// Opens a disk of the catalog: the node itself, or through the service where the kernel refuses.
// A write goes only to the very device listed: the node opened must be that device, of the
// size listed; otherwise kNotFound and nothing is open. A write on a medium the service gave
// for reading only fails at once with kReadOnly. kDirect on a grant uses the direct descriptor
// asked for with it, or drops each read's range from the page cache where there is none.
RawError OpenDisk(const CatalogDisk& disk, RawDevice& device, RawAccess access,
                  RawCaching caching = RawCaching::kBuffered, DiskAsk ask = DiskAsk::kMayAsk);

// The catalog's word after a look at the system: grants of disks it could have listed and did
// not (gone, or another medium behind the node) are let go, and their descriptors closed.
void LetGoOfUnlistedDisks(const CatalogRoots& roots, const std::vector<CatalogDisk>& listed);

}  // namespace platform
