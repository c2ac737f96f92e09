#pragma once
// A small file system of its own (a tmpfs of the given size), mounted for one test at a folder
// and unmounted when the object goes, so a test can fill a disk without touching the machine's.
// It is mounted in a mount namespace of the test process's own, so no other process (the
// program's drive catalog among them) ever sees it, and a test that crashes leaves nothing
// behind. Where the machine gives no such namespace it is not mounted, and Error() says why.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace testutil {

namespace detail {

struct PrivateMounts {
    std::string error;  // empty once the process has a mount namespace of its own
    ino_t ns = 0;       // that namespace
};

// A mount namespace is a thread's: one unshared later would hold only the thread that asked,
// and threads started before it (a job worker writing into the small file system) would not
// see the mount. So the process takes its own before main, while it has one thread, and every
// thread it starts afterwards shares it.
inline PrivateMounts EnterPrivateMountNamespace() {
    PrivateMounts result;
    if (::unshare(CLONE_NEWNS) != 0) {
        result.error = std::string("no mount namespace of its own for the test: unshare: ") + std::strerror(errno);
        return result;
    }
    // Mounts made here must not reach the machine's namespace through shared propagation.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        result.error = std::string("the test's mount namespace cannot be made private: ") + std::strerror(errno);
        return result;
    }
    struct stat st {};
    if (::stat("/proc/thread-self/ns/mnt", &st) == 0) result.ns = st.st_ino;
    return result;
}

inline const PrivateMounts& TheProcessMounts() {
    static const PrivateMounts mounts = EnterPrivateMountNamespace();
    return mounts;
}

// Taken at start-up in every test program that uses small file systems.
inline const bool kPrivateMountsTaken = (TheProcessMounts(), true);

// Empty when the calling thread lives in the process's own mount namespace, else why not.
inline std::string PrivateMountError() {
    const PrivateMounts& mounts = TheProcessMounts();
    if (!mounts.error.empty()) return mounts.error;
    struct stat st {};
    if (::stat("/proc/thread-self/ns/mnt", &st) != 0 || st.st_ino != mounts.ns)
        return "this thread was started before the test's mount namespace was taken";
    return {};
}

}  // namespace detail

class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, uint64_t bytes) : m_at(at) {
        m_error = detail::PrivateMountError();
        if (!m_error.empty()) return;
        std::filesystem::create_directories(at);
        const std::string size = "size=" + std::to_string((bytes + 4095) / 4096 * 4) + "k";
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace testutil
