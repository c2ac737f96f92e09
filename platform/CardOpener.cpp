#include "platform/CardOpener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "platform/VolumeControl.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// "KCO1": a request or answer of this protocol, so that a stray message is told from one.
constexpr uint32_t kMagic = 0x314f434b;

enum Request : uint32_t {
    kOpenDevice = 1,
    kDescribe = 2,
    kUnmount = 3,
    kRescan = 4,
};

constexpr uint32_t kMediumReadOnly = 1;  // an answer's flag: the card's lock switch is on

struct RequestHead {
    uint32_t magic;
    uint32_t request;
    uint32_t write;  // 1: OpenDevice for reading and writing
};
struct AnswerHead {
    uint32_t magic;
    int32_t error;  // a RawError
    uint32_t flags;
};

constexpr size_t kLongestRequest = sizeof(RequestHead) + kOpenerLongestNode;

struct Received {
    ssize_t bytes = -1;      // -1 when the socket failed
    bool truncated = false;  // the message was longer than the buffer
    std::vector<int> fds;    // what rode along, this process's to close or keep
};

// Reads one message into `buffer`, with the descriptors that came with it (EINTR retried).
Received ReceiveMessage(int socket, void* buffer, size_t size) {
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    Received received;
    do {
        received.bytes = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received.bytes < 0 && errno == EINTR);
    if (received.bytes < 0) return received;
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            received.fds.push_back(fd);
        }
    }
    return received;
}

void CloseAll(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
}

// The node exactly as a catalog names one: absolute, without "." or "..", doubled or trailing
// slashes, and no longer than a request may carry.
bool IsPlainNode(const std::string& text) {
    if (text.empty() || text.size() > kOpenerLongestNode || text.front() != '/' || text.back() == '/') return false;
    if (text.find('\0') != std::string::npos) return false;
    // Paths compare by their parts, which would take "/dev//sdb" for "/dev/sdb": the text does.
    const fs::path node(text);
    if (node.lexically_normal().string() != text) return false;
    for (const fs::path& part : node)
        if (part == "." || part == "..") return false;
    return true;
}

struct Found {
    CatalogDisk disk;
    bool volume = false;  // the node is one of the disk's volumes, not the disk itself
};

// The listed disk that `node` names (itself, or with `volumesToo` one of its volumes), where the
// node is that block device itself and not a link to one.
std::optional<Found> FindListed(DriveCatalog& catalog, const std::string& node, bool volumesToo) {
    if (!IsPlainNode(node)) return std::nullopt;
    std::optional<Found> found;
    for (CatalogDisk& disk : catalog.Disks()) {
        if (disk.isImage) continue;
        if (disk.node.string() == node) {
            found = Found{std::move(disk), false};
            break;
        }
        if (!volumesToo) continue;
        const bool ofVolume = std::any_of(disk.volumes.begin(), disk.volumes.end(),
                                          [&](const CatalogVolume& v) { return v.node.string() == node; });
        if (ofVolume) {
            found = Found{std::move(disk), true};
            break;
        }
    }
    if (!found) return std::nullopt;
    struct stat st {};
    if (::lstat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    if (!found->volume && st.st_rdev != makedev(found->disk.major, found->disk.minor)) return std::nullopt;
    return found;
}

bool IsWriteProtected(const CatalogRoots& roots, const CatalogDisk& disk) {
    std::ifstream flag(roots.sysBlock / disk.kernelName / "ro");
    char c = '0';
    return flag.get(c) && c == '1';
}

// Opens the listed disk, direct as the desktop's service gives it, and checks that what opened
// is that disk.
RawError OpenListed(const CatalogDisk& disk, bool write, int& fd) {
    RawDevice device;
    if (RawError e = device.Open(disk.node, write ? RawAccess::kReadWrite : RawAccess::kRead, RawCaching::kDirect);
        e != RawError::kNone)
        return e;
    if (!device.IsBlockDevice() || !device.IsDeviceNumber(disk.major, disk.minor) || device.KnownSize() != disk.sizeBytes)
        return RawError::kNotFound;
    fd = ::fcntl(device.Descriptor(), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? RawErrorFromErrno(errno) : RawError::kNone;
}

struct Answer {
    RawError error = RawError::kNone;
    uint32_t flags = 0;
    int fd = -1;
};

Answer Handle(DriveCatalog& catalog, const RequestHead& head, const std::string& node) {
    if (head.magic != kMagic || head.write > 1) return {RawError::kNotSupported};
    switch (head.request) {
        case kOpenDevice: {
            const std::optional<Found> found = FindListed(catalog, node, false);
            if (!found) return {RawError::kNotFound};
            Answer answer;
            answer.error = OpenListed(found->disk, head.write == 1, answer.fd);
            return answer;
        }
        case kDescribe: {
            const std::optional<Found> found = FindListed(catalog, node, false);
            if (!found) return {RawError::kNotFound};
            return {RawError::kNone, IsWriteProtected(catalog.Roots(), found->disk) ? kMediumReadOnly : 0u};
        }
        case kUnmount: {
            // Every file system of the card goes: its volumes are asked for one after another.
            const std::optional<Found> found = FindListed(catalog, node, true);
            if (!found || found->disk.number == kNoDriveNumber) return {RawError::kNotFound};
            return {DismountDisk(catalog, found->disk.number)};
        }
        case kRescan: {
            const std::optional<Found> found = FindListed(catalog, node, false);
            if (!found || found->disk.number == kNoDriveNumber) return {RawError::kNotFound};
            return {RereadPartitionTable(catalog, found->disk.number)};
        }
        default:
            return {RawError::kNotSupported};
    }
}

// Whether the peer has closed its end (a message of no bytes reads as 0 too).
bool PeerClosed(int socket) {
    pollfd p{socket, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Sends the answer without waiting: a peer that does not read its answers loses them, and the
// opener never blocks on it.
bool SendAnswer(int socket, const Answer& answer) {
    AnswerHead head{kMagic, static_cast<int32_t>(answer.error), answer.flags};
    iovec iov{&head, sizeof head};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (answer.fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &answer.fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

void ServeCardOpener(int socket, const CatalogRoots& roots) {
    DriveCatalog catalog(roots);
    for (;;) {
        // One byte more than the longest request, so that a longer one shows as too long.
        alignas(RequestHead) char buffer[kLongestRequest + 1];
        const Received received = ReceiveMessage(socket, buffer, sizeof buffer);
        if (received.bytes < 0) return;  // the socket itself failed
        // The opener takes no descriptor from its peer.
        CloseAll(received.fds);
        const auto n = static_cast<size_t>(received.bytes);
        if (n == 0 && PeerClosed(socket)) return;
        Answer answer;
        if (received.truncated || n > kLongestRequest || n <= sizeof(RequestHead)) {
            answer.error = RawError::kNotSupported;
        } else {
            RequestHead head;
            std::memcpy(&head, buffer, sizeof head);
            const std::string node(buffer + sizeof head, n - sizeof head);
            answer = Handle(catalog, head, node);
        }
        // The volume requests' record is for tests of the program: the opener keeps none.
        ClearRecordedVolumeEvents();
        const bool sent = SendAnswer(socket, answer);
        if (answer.fd >= 0) ::close(answer.fd);
        if (!sent) return;  // the peer is gone
    }
}

CardOpenerService::CardOpenerService(int socket) : m_socket(socket) {}

CardOpenerService::~CardOpenerService() { ::close(m_socket); }

RawError CardOpenerService::Call(unsigned request, bool write, const fs::path& node, unsigned* flags, int* fd) {
    const std::string text = node.string();
    if (text.size() > kOpenerLongestNode || text.empty()) return RawError::kNotFound;
    RequestHead head{kMagic, request, write ? 1u : 0u};
    std::vector<char> out(sizeof head + text.size());
    std::memcpy(out.data(), &head, sizeof head);
    std::memcpy(out.data() + sizeof head, text.data(), text.size());

    std::lock_guard<std::mutex> lock(m_mutex);
    ssize_t sent;
    do {
        sent = ::send(m_socket, out.data(), out.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(out.size())) {
        DebuggerPrintf("card opener: not reached: %s\n", std::strerror(errno));
        return RawError::kAccessDenied;
    }
    AnswerHead answer{};
    Received received = ReceiveMessage(m_socket, &answer, sizeof answer);
    std::vector<int>& fds = received.fds;
    const bool whole = received.bytes == static_cast<ssize_t>(sizeof answer) && !received.truncated && answer.magic == kMagic &&
                       answer.error >= static_cast<int32_t>(RawError::kNone) &&
                       answer.error <= static_cast<int32_t>(RawError::kIo);
    if (!whole) {
        CloseAll(fds);
        DebuggerPrintf("card opener: no answer\n");
        return RawError::kAccessDenied;
    }
    const auto error = static_cast<RawError>(answer.error);
    if (flags) *flags = answer.flags;
    if (fd && error == RawError::kNone && fds.size() == 1) {
        *fd = fds.front();
        return error;
    }
    CloseAll(fds);
    return fd && error == RawError::kNone ? RawError::kIo : error;
}

RawError CardOpenerService::OpenDevice(const fs::path& node, bool write, int& fd) {
    fd = -1;
    return Call(kOpenDevice, write, node, nullptr, &fd);
}

std::optional<ServiceDiskView> CardOpenerService::Describe(const fs::path& node) {
    unsigned flags = 0;
    if (Call(kDescribe, false, node, &flags, nullptr) != RawError::kNone) return std::nullopt;
    ServiceDiskView view;
    view.readOnly = (flags & kMediumReadOnly) != 0;
    return view;
}

RawError CardOpenerService::Unmount(const fs::path& node) { return Call(kUnmount, false, node, nullptr, nullptr); }

RawError CardOpenerService::Rescan(const fs::path& node) { return Call(kRescan, false, node, nullptr, nullptr); }

}  // namespace platform
