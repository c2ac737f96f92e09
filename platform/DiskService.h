#pragma once
// The desktop's disk service (udisks2 on the system bus): it opens a disk that the kernel does
// not let this user open, once polkit has asked for the administrator's password, and does the
// rest that needs root for a card (unmount its file systems, re-read its partition table). The
// program installs the real one at start; tests install a stand-in, or none.
//
// Disks are opened directly first; only where the kernel refuses (EACCES, EPERM) is the service
// asked, once per disk: the descriptor it grants serves every later open of the same disk (same
// node, device number and size in the catalog) until that disk is gone or another is in its
// place.

#include <filesystem>
#include <memory>

#include "platform/Clock.h"
#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"

namespace platform {

class DiskService {
public:
    virtual ~DiskService() = default;
    // A descriptor of `node` opened for reading and writing or for reading only, into fd.
    // kAccessDenied when refused, the prompt was cancelled, the service is absent or does not
    // know the node; kReadOnly when the medium cannot be written.
    virtual RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) = 0;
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
    kMayAsk,       // a refused open asks the service when no grant serves it
    kGrantedOnly,  // a refused open uses a grant already held or fails (the presence probe)
};

// STUB until the grants' branch lands.
class SilentDiskAsks {
public:
    SilentDiskAsks() {}
    ~SilentDiskAsks() {}
};

// Opens a disk of the catalog: the node itself, or through the service where the kernel refuses.
// A write goes only to the very device listed: the node opened must be that device, of the
// size listed; otherwise kNotFound and nothing is open.
RawError OpenDisk(const CatalogDisk& disk, RawDevice& device, RawAccess access,
                  RawCaching caching = RawCaching::kBuffered, DiskAsk ask = DiskAsk::kMayAsk);

}  // namespace platform
