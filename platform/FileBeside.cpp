#include "platform/FileBeside.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? "." : folder;
}

std::string TempPrefix(const std::string& base) { return "." + base + ".tmp"; }

bool AllOf(std::string_view s, bool (*is)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is(c)) return false;
    return true;
}

// "." + name + ".tmp", or that followed by ".<pid>.<n>.<8 hex digits>" as Create makes it.
bool IsTempName(std::string_view entry, const std::string& prefix) {
    if (entry.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = entry.substr(prefix.size());
    if (rest.empty()) return true;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        if (rest.empty() || rest.front() != '.') return false;
        rest.remove_prefix(1);
        const size_t end = rest.find('.');
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return rest.empty() && AllOf(parts[0], +digit) && AllOf(parts[1], +digit) && parts[2].size() == 8 &&
           AllOf(parts[2], +hex);
}

// Whether the name still holds the file open on fd (and not a link or another file put there).
bool NameHolds(int fd, const std::filesystem::path& name) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the temporary files of the name that no writer holds: what a crash left behind.
void RemoveLeftovers(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        if (!IsTempName(entry.filename().native(), prefix)) continue;
        const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            NameHolds(fd, entry))
            ::unlink(entry.c_str());
        ::close(fd);
    }
}

// Renames only where nothing stands under `to`; link and unlink where the file system has no
// such rename.
int RenameWhereNone(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    ::fsync(dirfd);
    ::close(dirfd);
}

}  // namespace

ReplacingFile::ReplacingFile(const std::filesystem::path& file) : m_final(file) { Create(); }

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::Create() {
    const std::filesystem::path folder = FolderOf(m_final);
    const std::string base = m_final.filename().string();
    if (base.empty()) {
        m_error = EISDIR;
        return;
    }
    const std::string prefix = TempPrefix(base);
    RemoveLeftovers(folder, prefix);
    struct stat old {};
    const bool replaces = ::lstat(m_final.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        if (attempt > 0) {
            char suffix[48];
            std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(::getpid()),
                          counter.fetch_add(1), static_cast<unsigned>(rd()));
            name += suffix;
        }
        m_temp = folder / name;
        // O_CREAT | O_EXCL never follows a link and never opens a file that already exists.
        const int fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            m_error = errno;
            return;
        }
        // Another writer's clean-up may have taken it for a leftover before the lock was ours.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !NameHolds(fd, m_temp)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        if (replaces) {
            // The owner first: a change of owner clears the set-id bits that the mode then restores.
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
                (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            if (::fchmod(fd, old.st_mode & 07777) != 0) m_error = errno;
        }
        return;
    }
    m_error = EEXIST;
}

void ReplacingFile::Write(const void* data, size_t n) {
    if (m_fd < 0 || m_error != 0) return;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(m_fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            m_error = errno;
            return;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
}

void ReplacingFile::SetError(int error) {
    if (m_error == 0) m_error = error ? error : EIO;
}

bool ReplacingFile::Commit(Over over) {
    if (m_fd < 0) {
        if (m_error == 0) m_error = EBADF;
        return false;
    }
    if (m_error == 0 && ::fsync(m_fd) != 0) m_error = errno;
    // A name that no longer holds this file would give the final name to whatever stands there.
    if (m_error == 0 && !NameHolds(m_fd, m_temp)) m_error = ESTALE;
    if (m_error == 0) {
        const int renamed = over == Over::kReplace ? ::rename(m_temp.c_str(), m_final.c_str())
                                                   : RenameWhereNone(m_temp, m_final);
        if (renamed != 0) m_error = errno;
    }
    if (m_error != 0) {
        Discard();
        return false;
    }
    SyncFolder(FolderOf(m_final));
    // The lock goes only now: the temporary name never stood unlocked while it was ours.
    ::close(m_fd);
    m_fd = -1;
    return true;
}

void ReplacingFile::Discard() {
    if (m_fd < 0) return;
    if (NameHolds(m_fd, m_temp)) ::unlink(m_temp.c_str());
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace platform
