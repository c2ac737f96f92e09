// The card opener keeps root for a root run that became the user's: it opens only the disks its
// catalog lists, by their very nodes, and every request it cannot take, whatever its shape, gets
// an error while it goes on serving; it ends when the program's end of the socket closes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/FixtureTool.h"
#include "common/HangGuard.h"
#include "common/LoopDevice.h"
#include "common/TempDir.h"
#include "platform/CardOpener.h"
#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"

namespace cardopener_test {
namespace {

namespace fs = std::filesystem;

// The request as the program sends it: code, write flag, node (see the opener's protocol).
std::string Request(uint32_t code, uint32_t write, const std::string& node, uint32_t magic = 0x314f434b) {
    std::string bytes(12, '\0');
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &code, 4);
    std::memcpy(bytes.data() + 8, &write, 4);
    return bytes + node;
}

// What this process holds open, by what each descriptor names.
std::multiset<std::string> OpenDescriptors() {
    std::multiset<std::string> held;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) held.insert(fs::read_symlink(e.path(), ec).string());
    return held;
}

// The opener on a thread of the test's own, serving the test's loop device alone.
class OpenerOnThread {
public:
    explicit OpenerOnThread(const std::string& kernelName) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        m_raw = ends[0];
        m_served = ends[1];
        m_thread = std::thread([this, kernelName] {
            platform::ServeCardOpener(m_served, platform::CatalogRoots::SystemDevices({kernelName}));
            m_ended = true;
        });
    }
    ~OpenerOnThread() { Stop(); }
    // The program's end closes: the opener must end by itself.
    bool Stop() {
        if (m_raw >= 0) ::close(m_raw);
        m_raw = -1;
        testutil::HangGuard guard(std::chrono::seconds(60), [this] { ::shutdown(m_served, SHUT_RDWR); });
        if (m_thread.joinable()) m_thread.join();
        guard.End();
        if (m_served >= 0) ::close(m_served);
        m_served = -1;
        return m_ended && !guard.Fired();
    }
    int Raw() const { return m_raw; }

    // Sends raw bytes (with a descriptor riding along where given) and reads the answer's error;
    // -1 when no answer came.
    int Exchange(const std::string& bytes, int passFd = -1) {
        iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (passFd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
        }
        if (::sendmsg(m_raw, &message, MSG_NOSIGNAL) < 0) return -1;
        char answer[64];
        const ssize_t n = ::recv(m_raw, answer, sizeof answer, 0);
        if (n != 12) return -1;
        int32_t error;
        std::memcpy(&error, answer + 4, 4);
        return error;
    }

private:
    int m_raw = -1, m_served = -1;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

TEST(CardOpener, OpensOnlyTheListedDiskByItsOwnNodeAndRefusesAllElseWhileServingOn) {
    const testutil::TempDir dir;
    const fs::path image = dir / "card.img";
    {
        std::ofstream out(image, std::ios::binary);
        out << std::string(8 << 20, '\x5a');
    }
    const std::string before = testutil::RunCommand({"md5sum", image.string()}).output;
    auto loop = testutil::LoopDevice::Attach(image, {.partitions = true});
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    auto other = testutil::LoopDevice::Attach(image, {.readOnly = true});
    if (!other) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    const std::string node = loop->Node().string();
    fs::create_symlink(loop->Node(), dir / "link-to-card");
    ASSERT_EQ(::mknod((dir / "copy-of-card").c_str(), S_IFBLK | 0600, [&] {
                  struct stat st {};
                  ::stat(node.c_str(), &st);
                  return st.st_rdev;
              }()),
              0);

    OpenerOnThread opener(loop->KernelName());
    auto owned = std::make_unique<platform::CardOpenerService>(::dup(opener.Raw()));
    platform::CardOpenerService& service = *owned;
    const std::multiset<std::string> descriptorsBefore = OpenDescriptors();
    const auto opensTheCard = [&] {
        int fd = -1;
        if (service.OpenDevice(node, true, fd) != platform::RawError::kNone) return false;
        struct stat st {}, listed {};
        const bool same = ::fstat(fd, &st) == 0 && ::stat(node.c_str(), &listed) == 0 && S_ISBLK(st.st_mode) &&
                          st.st_rdev == listed.st_rdev && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
        ::close(fd);
        return same;
    };
    ASSERT_TRUE(opensTheCard());
    ASSERT_TRUE(service.Describe(node).has_value());
    EXPECT_FALSE(service.Describe(node)->readOnly);
    EXPECT_EQ(service.Unmount(node), platform::RawError::kNone) << "nothing of it is mounted";
    EXPECT_EQ(service.Rescan(node), platform::RawError::kNone);

    // What the program's own calls may name, and none of it listed.
    const struct {
        const char* what;
        std::string node;
    } unlisted[] = {
        {"dots that lead back to the card", "/dev/../dev/" + loop->KernelName()},
        {"a doubled slash", "/dev//" + loop->KernelName()},
        {"a trailing slash", node + "/"},
        {"a relative path", "dev/" + loop->KernelName()},
        {"a link to the card", (dir / "link-to-card").string()},
        {"a node of the card's own number elsewhere", (dir / "copy-of-card").string()},
        {"a loop device the catalog does not look at", other->Node().string()},
        {"a device that is no disk", "/dev/null"},
        {"a file", image.string()},
        {"nothing", "/dev/no-such-disk"},
    };
    for (const auto& c : unlisted) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        EXPECT_EQ(service.OpenDevice(c.node, false, fd), platform::RawError::kNotFound);
        EXPECT_EQ(fd, -1);
        EXPECT_FALSE(service.Describe(c.node).has_value());
        EXPECT_EQ(service.Unmount(c.node), platform::RawError::kNotFound);
        EXPECT_EQ(service.Rescan(c.node), platform::RawError::kNotFound);
        EXPECT_TRUE(opensTheCard()) << "the opener stopped serving";
    }

    // Messages the program never sends.
    const int notSupported = static_cast<int>(platform::RawError::kNotSupported);
    const int notFound = static_cast<int>(platform::RawError::kNotFound);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const struct {
        const char* what;
        std::string bytes;
        int passFd;
        int expected;
    } malformed[] = {
        {"an empty message", "", -1, notSupported},
        {"a head cut short", Request(1, 1, node).substr(0, 7), -1, notSupported},
        {"a head without a node", Request(1, 1, ""), -1, notSupported},
        {"a node longer than any", Request(1, 1, "/dev/" + std::string(platform::kOpenerLongestNode, 'a')), -1,
         notSupported},
        {"a huge message", std::string(100 << 10, '\xff'), -1, notSupported},
        {"another protocol's mark", Request(1, 1, node, 0xdeadbeef), -1, notSupported},
        {"an unknown request", Request(99, 0, node), -1, notSupported},
        {"a write flag that is no flag", Request(1, 7, node), -1, notSupported},
        {"a node with a NUL inside", Request(1, 1, node + std::string(1, '\0') + "x"), -1, notFound},
        {"a descriptor sent along", Request(2, 0, "/dev/null"), pipeEnds[0], notFound},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(opener.Exchange(c.bytes, c.passFd), c.expected);
        EXPECT_TRUE(opensTheCard()) << "the opener stopped serving";
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // The opener keeps no descriptor a request carried, nor one it opened for an answer (it lets
    // go of the card's once it has sent it, before it takes the next request).
    EXPECT_FALSE(service.Describe("/dev/null").has_value());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    // Nothing on a request: the card holds what it held.
    EXPECT_EQ(testutil::RunCommand({"md5sum", image.string()}).output, before);

    // A peer that sends without reading its answers does not hold the opener: it ends with the peer.
    for (int i = 0; i < 5000; ++i)
        if (::send(opener.Raw(), Request(2, 0, "/dev/null").data(), 12 + 9, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    owned.reset();
    EXPECT_TRUE(opener.Stop()) << "the opener did not end with its peer";
}

}  // namespace
}  // namespace cardopener_test
