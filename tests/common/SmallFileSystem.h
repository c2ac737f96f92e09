#pragma once
// A small file system of its own (a tmpfs of the given size), mounted for one test at a folder
// and unmounted when the object goes, so a test can fill a disk without touching the machine's.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace testutil {

class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, uint64_t bytes) : m_at(at) {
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
