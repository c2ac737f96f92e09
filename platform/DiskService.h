#pragma once
// The desktop's disk service (udisks2 on the system bus): it opens a disk that the kernel does
// not let this user open, once polkit has asked for the administrator's password, and does the
// rest that needs root for a card (unmount its file systems, re-read its partition table). The
// program installs the real one at start; tests install a stand-in, or none.
//
// Disks are opened directly first; only where the kernel refuses (EACCES, EPERM) is the service
// asked, once per disk, in one call: the descriptor it grants serves every later open of the
// same disk (same node, device number, size and medium in the catalog) until that disk leaves
// the catalog or another medium is behind its node. Each disk is asked on its own: an ask that
// waits on a person holds no other disk's opens, and the presence probe never waits on one; a
// second need of a disk while it is being asked for takes that ask's answer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"

namespace platform {

// What the service shows of a disk to anyone, without rights (udisks2's Block, PartitionTable
// and Partition properties).
struct ServicePartition {
    uint64_t offset = 0, size = 0;  // bytes
    unsigned number = 0;            // 1 for the first
    std::string type;               // the MBR type as text ("0x0b"); empty where not shown
};
struct ServiceDiskView {
    // What the whole disk holds by its content: "filesystem" and "ext4" for a disk formatted
    // without a table; empty for a disk with a partition table, or nothing known.
    std::string idUsage, idType;
    // The disk's partition table ("dos", "gpt"), with its partitions, also where the kernel
    // made no nodes for them; none where the disk holds no table or the service does not tell.
    std::optional<std::string> tableType;
    std::vector<ServicePartition> partitions;
    bool readOnly = false;  // the medium cannot be written (a card's lock switch)
};

class DiskService {
public:
    virtual ~DiskService() = default;
    // A descriptor of `node` opened for reading and writing or for reading only, into fd.
    // kAccessDenied when refused, the prompt was cancelled, or the service is absent; kNotFound
    // when the service does not list the node (yet: a card just put in) or no medium is in it;
    // kReadOnly when the medium cannot be written; kIo when the service failed to open it.
    // A person may take minutes to answer the prompt: it waits for as long as the prompt is up.
    // The descriptor serves every open of the disk in the session. The desktop's service is
    // asked for a direct one (O_DIRECT), so that the presence probe and the speed test go past
    // the cache; on one that came without it, their reads drop their range from the cache first.
    virtual RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) = 0;
    // What the service shows of the disk `node`; nullopt when it does not list the node (or
    // there is no service to ask). A service that shows nothing of it gives an empty view.
    virtual std::optional<ServiceDiskView> Describe(const std::filesystem::path& node);
    // Unmounts the file system on `node` (a partition or a whole disk); kNone when none is mounted.
    virtual RawError Unmount(const std::filesystem::path& node) = 0;
    // Has the partition table of the disk `node` read anew.
    virtual RawError Rescan(const std::filesystem::path& node) = 0;
    // Whether an open may put a question to a person (the desktop's password prompt). A service
    // that asks nobody is asked for any disk, also by the silent tests.
    virtual bool AsksPerson() const { return true; }
};

// nullptr: no service (a refused open stays refused). A refusal of the user's own ask is not
// asked again for a few seconds of `clock`, so a cancelled prompt does not come back at once
// for the next open.
void SetDiskService(std::shared_ptr<DiskService> service, Clock& clock = RealClock());
std::shared_ptr<DiskService> CurrentDiskService();
// Lets go of every descriptor the service granted, and of the refusals it gave (tests).
void ForgetDiskGrants();

enum class DiskAsk {
    // The user asked for this disk (Open, a ToolBox command): a refused open asks the service
    // when no grant serves it, except in the seconds after the user refused the same disk.
    kMayAsk,
    // A test the user did not ask for (the start-up and password pre-tests): asks only for a
    // disk that shows the recorder card's shape without rights (larger than 2 GiB; no file
    // system on the whole disk; the recorder's one partition from sector 4 to the end, in the
    // table the service shows or else among the kernel's partitions), and never for a disk
    // refused or failed in this process, until the user's own ask of it is granted.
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
// for reading only fails at once with kReadOnly. Every open of a granted disk shares the granted
// descriptor (direct where the service gave it so); kDirect on one that is not direct drops
// each read's range from the page cache first.
RawError OpenDisk(const CatalogDisk& disk, RawDevice& device, RawAccess access,
                  RawCaching caching = RawCaching::kBuffered, DiskAsk ask = DiskAsk::kMayAsk);

// The catalog's word after a look at the system: grants of disks it could have listed and did
// not (gone, or another medium behind the node) are let go, and their descriptors closed.
void LetGoOfUnlistedDisks(const CatalogRoots& roots, const std::vector<CatalogDisk>& listed);

}  // namespace platform
