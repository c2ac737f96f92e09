#include "platform/DiskService.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Trace.h"

namespace platform {
namespace {

// A refusal stands for a moment: one click of the user's opens the same disk several times (the
// candidates' password pre-tests, the source dialog's, the chosen card's), and a prompt the user
// has just cancelled must not come back for each of them.
constexpr int64_t kRefusalKeptNs = 10'000'000'000;

struct Grant {
    std::string identity;
    RawDevice device;
};

struct Grants {
    std::mutex mutex;  // also held while the service asks, so one disk is asked once
    std::shared_ptr<DiskService> service;
    std::map<std::filesystem::path, Grant> byNode;
    std::map<std::string, int64_t> refusedAt;  // by disk identity
    Clock* clock = &RealClock();
};

Grants& State() {
    static Grants grants;
    return grants;
}

// What tells one disk from the next one behind the same node.
std::string IdentityOf(const CatalogDisk& disk) {
    return disk.node.string() + '|' + std::to_string(disk.major) + ':' + std::to_string(disk.minor) + '|' +
           std::to_string(disk.sizeBytes) + (disk.isImage ? "|image" : "");
}

bool IsListedDevice(const CatalogDisk& disk, const RawDevice& device) {
    bool same = device.KnownSize() == disk.sizeBytes;
    if (!disk.isImage) same = same && device.IsBlockDevice() && device.IsDeviceNumber(disk.major, disk.minor);
    return same;
}

// Asks the service for the disk: reading and writing first, so one answer serves play and jobs;
// a medium that cannot be written is asked for reading.
RawError Ask(DiskService& service, const CatalogDisk& disk, bool needWrite, RawDevice& grant) {
    int fd = -1;
    RawError e = service.OpenDevice(disk.node, true, fd);
    if (e == RawError::kReadOnly && !needWrite) e = service.OpenDevice(disk.node, false, fd);
    if (e != RawError::kNone) return e;
    return grant.Adopt(fd, disk.node, true);
}

RawError OpenGrantedLocked(Grants& state, const CatalogDisk& disk, RawDevice& device, RawAccess access,
                           RawCaching caching, DiskAsk ask) {
    const std::string identity = IdentityOf(disk);
    auto it = state.byNode.find(disk.node);
    if (it != state.byNode.end() &&
        (it->second.identity != identity || !it->second.device.HoldsMedium() ||
         (access == RawAccess::kReadWrite && !it->second.device.IsWritable() && ask == DiskAsk::kMayAsk))) {
        state.byNode.erase(it);  // another card, a pulled one, or a grant too narrow for a write
        it = state.byNode.end();
    }
    if (it == state.byNode.end()) {
        if (ask == DiskAsk::kGrantedOnly || !state.service) return RawError::kAccessDenied;
        const int64_t now = state.clock->NowNs();
        if (auto refused = state.refusedAt.find(identity);
            refused != state.refusedAt.end() && now - refused->second < kRefusalKeptNs)
            return RawError::kAccessDenied;
        Grant grant{identity, {}};
        if (RawError e = Ask(*state.service, disk, access == RawAccess::kReadWrite, grant.device);
            e != RawError::kNone) {
            DebuggerPrintf("disk service refused %s: %s\n", disk.node.c_str(), RawErrorText(e));
            if (e == RawError::kReadOnly || e == RawError::kNotFound) return e;
            state.refusedAt[identity] = now;
            return RawError::kAccessDenied;
        }
        state.refusedAt.erase(identity);
        it = state.byNode.emplace(disk.node, std::move(grant)).first;
    }
    return device.OpenGranted(it->second.device, access, caching);
}

}  // namespace

void SetDiskService(std::shared_ptr<DiskService> service, Clock& clock) {
    Grants& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.service = std::move(service);
    state.clock = &clock;
    state.byNode.clear();
    state.refusedAt.clear();
}

std::shared_ptr<DiskService> CurrentDiskService() {
    Grants& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.service;
}

void ForgetDiskGrants() {
    Grants& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.byNode.clear();
    state.refusedAt.clear();
}

RawError OpenDisk(const CatalogDisk& disk, RawDevice& device, RawAccess access, RawCaching caching, DiskAsk ask) {
    RawError opened = device.Open(disk.node, access, caching);
    if (opened == RawError::kAccessDenied) {
        Grants& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        opened = OpenGrantedLocked(state, disk, device, access, caching, ask);
    }
    if (opened != RawError::kNone || access == RawAccess::kRead) return opened;
    // A write goes only to the very device just listed: the node could name another one by now
    // (a reader's medium changed, a loop device set up anew).
    if (IsListedDevice(disk, device)) return opened;
    device.Close();
    return RawError::kNotFound;
}

}  // namespace platform
