#include "platform/DiskService.h"

#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>

#ifndef BLKGETDISKSEQ  // kernel headers before 5.15
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/RecorderCardShape.h"
#include "platform/Trace.h"

namespace platform {
namespace {

// A refusal of the user's own ask stands for a moment: one click of the user's opens the same
// disk several times (the source dialog's, the chosen card's), and a prompt the user has just
// cancelled must not come back for each of them.
constexpr int64_t kRefusalKeptNs = 10'000'000'000;
constexpr uint64_t kLargestSmallCardBytes = kSmallCardSectors * kSectorSize;
constexpr uint64_t kRecorderPartitionOffset = uint64_t{kRecorderPartitionSector} * kSectorSize;

thread_local int t_silentScopes = 0;

struct Grant {
    std::string identity;
    RawDevice device;  // as the service's answer gave it
};

// An ask of one disk under way: whoever needs the same disk meanwhile takes its answer.
struct Asking {
    std::thread::id asker;
    bool silent = false;
    bool done = false;
    RawError result = RawError::kNone;
};

// What a disk's ask gave, other than a grant: a refusal, a cancelled prompt, a descriptor of
// another device, a failure. Silent tests never ask such a disk again; the user's own ask is
// held back only for a moment after the user refused it.
struct Refusal {
    int64_t atNs = 0;
    RawError error = RawError::kAccessDenied;
    bool holdsUser = false;
};

struct Grants {
    std::mutex mutex;  // held to look at or change what is below, never across an ask
    std::condition_variable answered;  // an ask ended
    std::shared_ptr<DiskService> service;
    uint64_t generation = 0;  // a new service (or none) voids the answers of asks under way
    std::map<std::filesystem::path, Grant> byNode;
    std::map<std::string, std::shared_ptr<Asking>> asking;  // by disk identity
    std::map<std::string, Refusal> refused;                 // by disk identity, until a grant
    Clock* clock = &RealClock();
};

Grants& State() {
    static Grants grants;
    return grants;
}

// What tells one disk from the next one behind the same node.
std::string IdentityOf(const CatalogDisk& disk) {
    return disk.node.string() + '|' + std::to_string(disk.major) + ':' + std::to_string(disk.minor) + '|' +
           std::to_string(disk.sizeBytes) + '|' + std::to_string(disk.diskSeq) + (disk.isImage ? "|image" : "");
}

// Whether the medium behind a disk's descriptor is the one listed, by the kernel's number of it
// (BLKGETDISKSEQ), where the catalog and the kernel both have one.
bool IsListedMedium(const CatalogDisk& disk, const RawDevice& device) {
    uint64_t seq = 0;
    if (disk.diskSeq == 0 || ::ioctl(device.Descriptor(), BLKGETDISKSEQ, &seq) != 0) return true;
    return seq == disk.diskSeq;
}

bool IsListedDevice(const CatalogDisk& disk, const RawDevice& device) {
    if (device.KnownSize() != disk.sizeBytes) return false;
    if (disk.isImage) return !device.IsBlockDevice();
    return device.IsBlockDevice() && device.IsDeviceNumber(disk.major, disk.minor) && IsListedMedium(disk, device);
}

// The recorder's table: one partition, the first, from sector 4 to the end, of its type where
// the type shows.
bool IsRecorderTable(const ServiceDiskView& view, uint64_t diskBytes) {
    if (::strcasecmp(view.tableType->c_str(), "dos") != 0 || view.partitions.size() != 1) return false;
    const ServicePartition& p = view.partitions.front();
    if (p.number != 1 || p.offset != kRecorderPartitionOffset || p.offset + p.size != diskBytes) return false;
    if (p.type.empty()) return true;
    char* end = nullptr;
    const unsigned long type = std::strtoul(p.type.c_str(), &end, 16);
    return *end == '\0' && type == kRecorderPartitionType;
}

// Whether a silent test may ask for the disk, by what the service (`view`) and the kernel show
// without rights: its size; a file system on the whole disk (a volume formatted without a
// table) is no card; then the recorder's table where the service shows one, or else the
// recorder's partition where the kernel shows it. A disk that shows neither (a blank one, or one
// whose table nobody read) is not asked for.
bool MayBeRecorderCard(const std::optional<ServiceDiskView>& view, const CatalogDisk& disk) {
    if (disk.sizeBytes <= kLargestSmallCardBytes) return false;
    if (view && !view->idUsage.empty()) return false;
    if (view && view->tableType) return IsRecorderTable(*view, disk.sizeBytes);
    return ShowsRecorderPartition(disk);
}

struct Answer {
    RawError error = RawError::kNone;
    bool kept = false;  // kept as what the disk gave: not asked again silently
};

// Asks the service for the disk in one call: for reading and writing, so one answer serves play
// and jobs, or for reading where the medium cannot be written (then its grant reads only).
// `view` is what the service shows of it; a node the service does not list yet (a card just
// put in) is not asked for, and is asked for again later. The descriptor must be the listed
// disk's.
Answer Ask(DiskService& service, const CatalogDisk& disk, const std::optional<ServiceDiskView>& view, Grant& grant) {
    if (!view) return {RawError::kAccessDenied, false};
    int fd = -1;
    RawError e = service.OpenDevice(disk.node, !view->readOnly, fd);
    // A lock the service did not show: the same authorization gives the reading one.
    if (e == RawError::kReadOnly && !view->readOnly) e = service.OpenDevice(disk.node, false, fd);
    if (e == RawError::kNotFound) return {RawError::kAccessDenied, false};
    if (e != RawError::kNone) return {e, true};
    if (grant.device.Adopt(fd, disk.node) != RawError::kNone || !IsListedDevice(disk, grant.device)) {
        DebuggerPrintf("disk service: the descriptor for %s is of another device\n", disk.node.c_str());
        grant.device.Close();
        return {RawError::kNotFound, true};
    }
    return {};
}

// The grant for `node`, if one still serves the disk; one that does not is moved to `dropped`.
Grant* ServingGrant(Grants& state, const CatalogDisk& disk, const std::string& identity, std::vector<Grant>& dropped) {
    auto it = state.byNode.find(disk.node);
    if (it == state.byNode.end()) return nullptr;
    if (it->second.identity == identity && it->second.device.HoldsMedium()) return &it->second;
    dropped.push_back(std::move(it->second));  // another card, or a pulled one
    state.byNode.erase(it);
    return nullptr;
}

// What the disk gave before, where it still stands for this kind of ask.
std::optional<RawError> KeptAnswer(Grants& state, const std::string& identity, DiskAsk ask) {
    const auto it = state.refused.find(identity);
    if (it == state.refused.end()) return std::nullopt;
    const Refusal& r = it->second;
    if (ask == DiskAsk::kSilent || (r.holdsUser && state.clock->NowNs() - r.atNs < kRefusalKeptNs)) return r.error;
    return std::nullopt;
}

// Files the answer of an ask (unless a new service came meanwhile) and tells those who wait.
void FileAnswer(Grants& state, const std::string& identity, const std::shared_ptr<Asking>& mine, uint64_t generation,
                const CatalogDisk& disk, Grant&& grant, const Answer& answer, std::vector<Grant>& dropped) {
    if (auto under = state.asking.find(identity); under != state.asking.end() && under->second == mine)
        state.asking.erase(under);
    mine->done = true;
    mine->result = answer.error;
    state.answered.notify_all();
    if (generation != state.generation) return;
    if (answer.error == RawError::kNone) {
        state.refused.erase(identity);
        if (auto old = state.byNode.find(disk.node); old != state.byNode.end()) {
            dropped.push_back(std::move(old->second));
            state.byNode.erase(old);
        }
        state.byNode.emplace(disk.node, std::move(grant));
    } else if (answer.kept) {
        const bool refusal = answer.error == RawError::kAccessDenied || answer.error == RawError::kNotFound;
        state.refused[identity] = {state.clock->NowNs(), answer.error, refusal && !mine->silent};
    }
}

RawError OpenThroughService(const CatalogDisk& disk, RawDevice& device, RawAccess access, RawCaching caching,
                            DiskAsk ask) {
    Grants& state = State();
    const std::string identity = IdentityOf(disk);
    std::vector<Grant> dropped;  // closed after the lock is let go
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto granted = [&]() -> std::optional<RawError> {
        Grant* grant = ServingGrant(state, disk, identity, dropped);
        if (!grant) return std::nullopt;
        return device.OpenGranted(grant->device, access, caching);
    };
    if (auto opened = granted()) return *opened;
    if (ask == DiskAsk::kGrantedOnly || !state.service) return RawError::kAccessDenied;

    // Until no other ask of the disk is under way: its grant serves this open, or its refusal
    // answers it (a silent one's answers only silent opens).
    for (;;) {
        if (auto kept = KeptAnswer(state, identity, ask)) return *kept;
        const auto under = state.asking.find(identity);
        if (under == state.asking.end()) break;
        // Asked again from within the ask (a window's wait lets events through): no answer
        // can come while this waits.
        const std::shared_ptr<Asking> waited = under->second;
        if (waited->asker == std::this_thread::get_id()) return RawError::kAccessDenied;
        state.answered.wait(lock, [&] { return waited->done; });
        if (auto opened = granted()) return *opened;
        if (waited->result != RawError::kNone && !(waited->silent && ask == DiskAsk::kMayAsk)) return waited->result;
    }

    auto mine = std::make_shared<Asking>();
    mine->asker = std::this_thread::get_id();
    mine->silent = ask == DiskAsk::kSilent;
    state.asking[identity] = mine;
    const std::shared_ptr<DiskService> service = state.service;
    const uint64_t generation = state.generation;
    lock.unlock();
    const std::optional<ServiceDiskView> view = service->Describe(disk.node);
    Grant grant{identity, {}};
    // A silent test of a disk that cannot be a card asks nothing and keeps nothing: the service
    // may show more of a disk just put in at the next look. A service that asks nobody opens
    // any disk, as root's own open would.
    const bool asks = ask == DiskAsk::kMayAsk || !service->AsksPerson() || MayBeRecorderCard(view, disk);
    const Answer answer = asks ? Ask(*service, disk, view, grant) : Answer{RawError::kAccessDenied, false};
    lock.lock();
    FileAnswer(state, identity, mine, generation, disk, std::move(grant), answer, dropped);
    if (answer.error != RawError::kNone) {
        if (asks) DebuggerPrintf("disk service refused %s: %s\n", disk.node.c_str(), RawErrorText(answer.error));
        return answer.error;
    }
    if (auto opened = granted()) return *opened;
    return RawError::kNotFound;  // a new service came meanwhile
}

// Whether `node` is one of the devices a catalog over `roots` looks at.
bool LooksAt(const CatalogRoots& roots, const std::filesystem::path& node) {
    if (roots.sysBlock.empty() || roots.dev.empty()) return false;
    const std::filesystem::path relative = node.lexically_relative(roots.dev);
    if (relative.empty() || *relative.begin() == "..") return false;
    std::string name = relative.string();
    std::replace(name.begin(), name.end(), '/', '!');
    const auto& only = roots.onlyDevices;
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}

}  // namespace

std::optional<ServiceDiskView> DiskService::Describe(const std::filesystem::path&) { return ServiceDiskView{}; }

SilentDiskAsks::SilentDiskAsks() { ++t_silentScopes; }

SilentDiskAsks::~SilentDiskAsks() { --t_silentScopes; }

void SetDiskService(std::shared_ptr<DiskService> service, Clock& clock) {
    Grants& state = State();
    std::map<std::filesystem::path, Grant> dropped;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.service = std::move(service);
    state.clock = &clock;
    ++state.generation;
    dropped.swap(state.byNode);
    state.refused.clear();
}

std::shared_ptr<DiskService> CurrentDiskService() {
    Grants& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.service;
}

void ForgetDiskGrants() {
    Grants& state = State();
    std::map<std::filesystem::path, Grant> dropped;
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.generation;
    dropped.swap(state.byNode);
    state.refused.clear();
}

void LetGoOfUnlistedDisks(const CatalogRoots& roots, const std::vector<CatalogDisk>& listed) {
    Grants& state = State();
    std::vector<Grant> dropped;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (auto it = state.byNode.begin(); it != state.byNode.end();) {
        const bool image = it->second.device.IsOpen() && !it->second.device.IsBlockDevice();
        const bool seen = image || LooksAt(roots, it->first);
        const bool listedStill = std::any_of(listed.begin(), listed.end(), [&](const CatalogDisk& disk) {
            return IdentityOf(disk) == it->second.identity;
        });
        if (!seen || listedStill) {
            ++it;
            continue;
        }
        dropped.push_back(std::move(it->second));
        it = state.byNode.erase(it);
    }
    lock.unlock();  // the descriptors close here, outside the lock
}

RawError OpenDisk(const CatalogDisk& disk, RawDevice& device, RawAccess access, RawCaching caching, DiskAsk ask) {
    RawError opened = device.Open(disk.node, access, caching);
    if (opened == RawError::kAccessDenied) {
        if (ask == DiskAsk::kMayAsk && t_silentScopes > 0) ask = DiskAsk::kSilent;
        opened = OpenThroughService(disk, device, access, caching, ask);
    }
    if (opened != RawError::kNone || access == RawAccess::kRead) return opened;
    // A write goes only to the very device just listed: the node could name another one by now
    // (a reader's medium changed, a loop device set up anew).
    if (IsListedDevice(disk, device)) return opened;
    device.Close();
    return RawError::kNotFound;
}

}  // namespace platform
