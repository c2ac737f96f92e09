#include "platform/FileBeside.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace platform {

int CreateFileBeside(const std::filesystem::path& file, std::filesystem::path& temp) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const std::string base = file.filename().string();
    // O_CREAT | O_EXCL never follows a link and never opens a file that already exists.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + base + ".tmp";
        if (attempt > 0) {
            char suffix[48];
            std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(::getpid()),
                          counter.fetch_add(1), static_cast<unsigned>(rd()));
            name += suffix;
        }
        temp = folder / name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool RenameOver(const std::filesystem::path& temp, const std::filesystem::path& file) {
    if (::rename(temp.c_str(), file.c_str()) != 0) return false;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

ReplacingFile::ReplacingFile(const std::filesystem::path& file) : m_final(file) {
    const int fd = CreateFileBeside(file, m_temp);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        m_error = errno;
        ::close(fd);
        ::unlink(m_temp.c_str());
    }
}

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::Write(const void* data, size_t n) {
    if (!m_file || m_error != 0) return;
    errno = 0;  // a short write need not set it
    if (std::fwrite(data, 1, n, m_file) != n) m_error = errno ? errno : EIO;
}

bool ReplacingFile::Commit() {
    if (!m_file) return false;
    errno = 0;
    if (m_error == 0 && (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0)) m_error = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(m_file) != 0 && m_error == 0) m_error = errno ? errno : EIO;
    m_file = nullptr;
    if (m_error == 0 && !RenameOver(m_temp, m_final)) m_error = errno ? errno : EIO;
    if (m_error != 0) {
        ::unlink(m_temp.c_str());
        return false;
    }
    return true;
}

void ReplacingFile::Discard() {
    if (!m_file) return;
    std::fclose(m_file);
    m_file = nullptr;
    ::unlink(m_temp.c_str());
}

}  // namespace platform
