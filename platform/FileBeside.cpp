#include "platform/FileBeside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>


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

// What a temporary name of the file tells of its writer.
struct TempName {
    long pid = 0;        // 0: the name holds none
    std::string writer;  // empty: the name does not say which machine and pid namespace
};

// "." + name + ".tmp", or that followed by ".<pid>.<n>.<8 hex digits>" and, for an unlocked
// writer, ".<16 hex digits>" as Create makes it; nullopt for any other name.
std::optional<TempName> ParseTempName(std::string_view entry, const std::string& prefix) {
    if (entry.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = entry.substr(prefix.size());
    if (rest.empty()) return TempName{};
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        if (rest.front() != '.' || parts.size() == 4) return std::nullopt;
        rest.remove_prefix(1);
        const size_t end = rest.find('.');
        parts.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (parts.size() < 3 || !AllOf(parts[0], +digit) || !AllOf(parts[1], +digit) ||
        parts[2].size() != 8 || !AllOf(parts[2], +hex))
        return std::nullopt;
    if (parts.size() == 4 && (parts[3].size() != 16 || !AllOf(parts[3], +hex))) return std::nullopt;
    TempName name;
    // No pid has more than nine digits.
    if (parts[0].size() <= 9) name.pid = std::stol(std::string(parts[0]));
    if (parts.size() == 4) name.writer = std::string(parts[3]);
    return name;
}

// The errors of flock on a file system that has no locks.
bool NoLocksThere(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

std::atomic<FileLockCall> g_lockCall{nullptr};

// Takes the file's lock without waiting: 0, or the errno of the failure.
int TryLock(int fd) {
    const FileLockCall call = g_lockCall.load();
    return (call ? call : ::flock)(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

std::string FirstLine(const char* file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// This boot of this machine and this process's pid namespace, as 16 hex digits: among the
// writers of one folder, the pid of a writer with the same is a process this one can see.
// Empty when either cannot be read.
const std::string& WriterOfThisProcess() {
    static const std::string writer = [] {
        const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
        char ns[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        if (boot.empty() || n <= 0) return std::string();
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (char c : boot + '\n' + std::string(ns, static_cast<size_t>(n))) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 1099511628211ull;
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        return std::string(text);
    }();
    return writer;
}

// Whether an unlocked writer's temporary file was left by a process that has ended: only a
// name that carries this process's writer can tell, by a pid that no process has.
bool WriterHasEnded(const TempName& name) {
    if (name.pid <= 0 || name.writer.empty() || name.writer != WriterOfThisProcess()) return false;
    return ::kill(static_cast<pid_t>(name.pid), 0) != 0 && errno == ESRCH;
}

// Whether the name still holds the file open on fd (and not a link or another file put there).
bool NameHolds(int fd, const std::filesystem::path& name) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the name when it still holds the file open on fd, and closes fd.
void RemoveOwn(int fd, const std::filesystem::path& name) {
    if (NameHolds(fd, name)) ::unlink(name.c_str());
    ::close(fd);
}

// Removes the temporary files of the name that no writer holds: what a crash left behind. Where
// the file system has no locks, only those whose names tell their writer has ended.
void RemoveLeftovers(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        const std::optional<TempName> name = ParseTempName(entry.filename().native(), prefix);
        if (!name) continue;
        const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        bool left = false;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const int locked = TryLock(fd);
            left = locked == 0 || (NoLocksThere(locked) && WriterHasEnded(*name));
        }
        if (left) RemoveOwn(fd, entry);
        else ::close(fd);
    }
}

int SystemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

std::atomic<int (*)(const char*, const char*)> g_renameCall{nullptr};
std::atomic<int (*)(const char*, const char*)> g_linkCall{nullptr};
std::atomic<int (*)(const char*, const char*)> g_replaceCall{nullptr};

// The errors of a file system without the call.
bool NoSuchRename(int error) { return error == EINVAL || error == ENOSYS; }
bool NoLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Renames only where nothing stands under `to` (else -1 with EEXIST): link and unlink where the
// file system has no such rename, and where it has no links either, an empty file made with
// O_EXCL claims the name for the rename that then replaces it. A failed rename removes the claim
// only: a file another writer put under the name meanwhile stays, and the name counts as taken.
int RenameWhereNone(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto rename = g_renameCall.load();
    if ((rename ? rename : SystemRenameNoReplace)(from.c_str(), to.c_str()) == 0) return 0;
    if (!NoSuchRename(errno)) return -1;
    const auto link = g_linkCall.load();
    if ((link ? link : ::link)(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (!NoLinks(errno)) return -1;
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) return -1;
    const auto replace = g_replaceCall.load();
    if ((replace ? replace : ::rename)(from.c_str(), to.c_str()) == 0) {
        ::close(claim);
        return 0;
    }
    const int error = errno;
    const bool claimed = NameHolds(claim, to);
    RemoveOwn(claim, to);
    errno = claimed ? error : EEXIST;
    return -1;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    ::fsync(dirfd);
    ::close(dirfd);
}

}  // namespace

WholeFile::WholeFile(const std::filesystem::path& file) : m_final(file) { Create(false); }

WholeFile::WholeFile(const std::filesystem::path& firstName, AsNew) : m_final(firstName) { Create(true); }

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Create(bool asNew) {
    const std::filesystem::path folder = FolderOf(m_final);
    const std::string base = m_final.filename().string();
    if (base.empty()) {
        m_error = EISDIR;
        return;
    }
    const std::string prefix = TempPrefix(base);
    RemoveLeftovers(folder, prefix);
    struct stat old {};
    const bool replaces = !asNew && ::lstat(m_final.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    bool unlocked = false;  // the folder's file system has no locks: the name tells the writer
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        if (attempt > 0 || unlocked) {
            char suffix[48];
            std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(::getpid()),
                          counter.fetch_add(1), static_cast<unsigned>(rd()));
            name += suffix;
            if (unlocked && !WriterOfThisProcess().empty()) name += "." + WriterOfThisProcess();
        }
        m_temp = folder / name;
        // O_CREAT | O_EXCL never follows a link and never opens a file that already exists.
        const int fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            m_error = errno;
            return;
        }
        const int locked = TryLock(fd);
        if (locked != 0 && !NoLocksThere(locked)) {
            // Another writer's clean-up holds it for a leftover: it goes, by whichever of us.
            RemoveOwn(fd, m_temp);
            continue;
        }
        // Another writer's clean-up may have taken it for a leftover before the lock was ours.
        if (!NameHolds(fd, m_temp)) {
            ::close(fd);
            continue;
        }
        if (locked != 0 && !unlocked) {
            // Unlocked, a file must carry its writer in its name, or no clean-up could tell it
            // from a leftover.
            RemoveOwn(fd, m_temp);
            unlocked = true;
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

void WholeFile::Write(const void* data, size_t n) {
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

void WholeFile::SetError(int error) {
    if (m_error == 0) m_error = error ? error : EIO;
}

void WholeFile::StartWriteBack() {
    if (m_fd >= 0 && m_error == 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool WholeFile::ReadyToCommit() {
    if (m_fd < 0) {
        if (m_error == 0) m_error = EBADF;
        return false;
    }
    if (m_error == 0 && ::fsync(m_fd) != 0) m_error = errno;
    // A name that no longer holds this file would give the final name to whatever stands there.
    if (m_error == 0 && !NameHolds(m_fd, m_temp)) m_error = ESTALE;
    if (m_error == 0) return true;
    Discard();
    return false;
}

void WholeFile::Committed() {
    SyncFolder(FolderOf(m_final));
    // The lock goes only now: the temporary name never stood unlocked while it was ours.
    ::close(m_fd);
    m_fd = -1;
}

bool WholeFile::Commit() {
    if (!ReadyToCommit()) return false;
    if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        m_error = errno;
        Discard();
        return false;
    }
    Committed();
    return true;
}

bool WholeFile::CommitAsNew(const std::function<std::filesystem::path(int)>& nameOf, int& number) {
    if (!ReadyToCommit()) return false;
    for (;; ++number) {
        const std::filesystem::path name = nameOf(number);
        if (RenameWhereNone(m_temp, name) == 0) {
            m_final = name;
            Committed();
            return true;
        }
        if (errno != EEXIST || number == std::numeric_limits<int>::max()) break;
    }
    m_error = errno;
    Discard();
    return false;
}

void WholeFile::Discard() {
    if (m_fd < 0) return;
    if (NameHolds(m_fd, m_temp)) ::unlink(m_temp.c_str());
    ::close(m_fd);
    m_fd = -1;
}

FileLockCall SetFileLockCall(FileLockCall call) { return g_lockCall.exchange(call); }

NoReplaceCalls SetNoReplaceCalls(NoReplaceCalls calls) {
    return {g_renameCall.exchange(calls.rename), g_linkCall.exchange(calls.link),
            g_replaceCall.exchange(calls.replace)};
}

}  // namespace platform
