#include "platform/DiskService.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/Trace.h"

namespace platform {
namespace {

// A refusal stands for a moment: one click of the user's opens the same disk several times (the
// candidates' password pre-tests, the source dialog's, the chosen card's), and a prompt the user
// has just cancelled must not come back for each of them.
constexpr int64_t kRefusalKeptNs = 10'000'000'000;
// A recorder card is larger than 2 GiB (the card commands take no smaller one), and carries one
// partition of type 0x0B from sector 4 to its end.
constexpr uint64_t kLargestSmallCardBytes = uint64_t{0x400000} * kSectorSize;
constexpr uint64_t kRecorderPartitionStart = 4;
constexpr char kRecorderPartitionType[] = "0x0b";

thread_local int t_silentScopes = 0;

struct Grant {
    std::string identity;
    RawDevice device;  // as the first answer gave it
    RawDevice direct;  // O_DIRECT, asked for right after it; closed where the service gave none
};

// An ask of one disk under way: whoever needs the same disk meanwhile takes its answer.
struct Asking {
    std::thread::id asker;
    bool done = false;
    RawError result = RawError::kNone;
};

// A refusal, a cancelled prompt, or a descriptor of another device: what the disk gave.
struct Refusal {
    int64_t atNs = 0;
    RawError error = RawError::kAccessDenied;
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

bool IsListedDevice(const CatalogDisk& disk, const RawDevice& device) {
    if (device.KnownSize() != disk.sizeBytes) return false;
    if (disk.isImage) return !device.IsBlockDevice();
    return device.IsBlockDevice() && device.IsDeviceNumber(disk.major, disk.minor);
}

// Whether a silent test may ask for the disk: by its size, and by its partitions where the
// kernel reads them. A disk whose table the kernel reads and that shows no partition is no
// card the recorder formatted (its table always lists its partition); one whose table the
// kernel never reads (a loop device without partition scanning, an image file) shows nothing
// either way, and is judged by its size alone.
bool MayBeRecorderCard(DiskService& service, const CatalogDisk& disk) {
    if (disk.sizeBytes <= kLargestSmallCardBytes) return false;
    if (disk.isImage || !disk.partitionsScanned) return true;
    const uint64_t sectors = disk.sizeBytes / kSectorSize;
    for (const CatalogVolume& volume : disk.volumes) {
        if (volume.partition <= 0 || volume.startSector != kRecorderPartitionStart ||
            volume.startSector + volume.sectors != sectors)
            continue;
        const std::optional<std::string> type = service.PartitionType(volume.node);
        return !type || ::strcasecmp(type->c_str(), kRecorderPartitionType) == 0;
    }
    return false;
}

struct Answer {
    RawError error = RawError::kNone;
    bool kept = false;  // kept as a refusal: no prompt again for it at once
};

// Asks the service for the disk: reading and writing first, so one answer serves play and jobs;
// a medium that cannot be written is asked for reading, and its grant reads only. The
// descriptor must be the listed disk's. Then a direct one, in the same authorization.
Answer Ask(DiskService& service, const CatalogDisk& disk, Grant& grant) {
    int fd = -1;
    bool write = true;
    RawError e = service.OpenDevice(disk.node, true, fd);
    if (e == RawError::kReadOnly) {
        write = false;
        e = service.OpenDevice(disk.node, false, fd);
    }
    if (e != RawError::kNone) return {e, e == RawError::kAccessDenied};
    if (grant.device.Adopt(fd, disk.node) != RawError::kNone || !IsListedDevice(disk, grant.device)) {
        DebuggerPrintf("disk service: the descriptor for %s is of another device\n", disk.node.c_str());
        grant.device.Close();
        return {RawError::kNotFound, true};
    }
    int direct = -1;
    if (service.OpenDirect(disk.node, write, direct) == RawError::kNone &&
        (grant.direct.Adopt(direct, disk.node) != RawError::kNone || !grant.direct.IsDirect() ||
         !grant.direct.HoldsSameMediumAs(grant.device) || grant.direct.IsWritable() != grant.device.IsWritable()))
        grant.direct.Close();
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

RawError OpenThroughService(const CatalogDisk& disk, RawDevice& device, RawAccess access, RawCaching caching,
                            DiskAsk ask) {
    Grants& state = State();
    const std::string identity = IdentityOf(disk);
    std::vector<Grant> dropped;  // closed after the lock is let go
    std::unique_lock<std::mutex> lock(state.mutex);
    std::shared_ptr<Asking> waited;
    std::optional<bool> candidate;
    for (;;) {
        if (Grant* grant = ServingGrant(state, disk, identity, dropped)) {
            const bool direct = caching == RawCaching::kDirect && grant->direct.IsOpen();
            return device.OpenGranted(direct ? grant->direct : grant->device, access, caching);
        }
        // The answer another open of this disk waited for is this one's too: asked once.
        if (waited) return waited->result == RawError::kNone ? RawError::kNotFound : waited->result;
        if (ask == DiskAsk::kGrantedOnly || !state.service) return RawError::kAccessDenied;
        if (auto under = state.asking.find(identity); under != state.asking.end()) {
            // Asked again from within the ask (a window's wait lets events through): no answer
            // can come while this waits.
            if (under->second->asker == std::this_thread::get_id()) return RawError::kAccessDenied;
            waited = under->second;
            state.answered.wait(lock, [&] { return waited->done; });
            continue;
        }
        if (auto refused = state.refused.find(identity); refused != state.refused.end() &&
            (ask == DiskAsk::kSilent || state.clock->NowNs() - refused->second.atNs < kRefusalKeptNs))
            return refused->second.error;
        if (ask == DiskAsk::kSilent && !candidate) {
            // The partition type may come from the service: not under the lock.
            std::shared_ptr<DiskService> service = state.service;
            lock.unlock();
            candidate = MayBeRecorderCard(*service, disk);
            lock.lock();
            continue;
        }
        if (candidate == false) return RawError::kAccessDenied;

        auto mine = std::make_shared<Asking>();
        mine->asker = std::this_thread::get_id();
        state.asking[identity] = mine;
        std::shared_ptr<DiskService> service = state.service;
        const uint64_t generation = state.generation;
        lock.unlock();
        Grant grant{identity, {}, {}};
        const Answer answer = Ask(*service, disk, grant);
        lock.lock();
        if (auto under = state.asking.find(identity); under != state.asking.end() && under->second == mine)
            state.asking.erase(under);
        mine->done = true;
        mine->result = answer.error;
        state.answered.notify_all();
        if (generation == state.generation) {
            if (answer.error == RawError::kNone) {
                state.refused.erase(identity);
                if (auto old = state.byNode.find(disk.node); old != state.byNode.end()) {
                    dropped.push_back(std::move(old->second));
                    state.byNode.erase(old);
                }
                state.byNode.emplace(disk.node, std::move(grant));
            } else if (answer.kept) {
                state.refused[identity] = {state.clock->NowNs(), answer.error};
            }
        }
        if (answer.error != RawError::kNone) {
            DebuggerPrintf("disk service refused %s: %s\n", disk.node.c_str(), RawErrorText(answer.error));
            return answer.error;
        }
        waited = mine;
    }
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

RawError DiskService::OpenDirect(const std::filesystem::path&, bool, int& fd) {
    fd = -1;
    return RawError::kNotSupported;
}

std::optional<std::string> DiskService::PartitionType(const std::filesystem::path&) { return std::nullopt; }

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
