#include "platform/UserFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// A user or group id given in a variable such as SUDO_UID; nullopt when unset or not a number.
std::optional<unsigned> IdFromVariable(const char* name) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || id >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<unsigned>(id);
}

// Whether `path` lies inside `folder` (both without links or dots).
bool LiesIn(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != "." && *rest.begin() != "..";
}

// Where the file open on fd lies, as the kernel names it.
std::filesystem::path PathOf(int fd) {
    std::error_code ec;
    std::filesystem::path where = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : where;
}

}  // namespace

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

std::filesystem::path BaseFolder(const char* variable, const std::filesystem::path& belowHome) {
    if (const char* value = std::getenv(variable); IsAbsolute(value)) return value;
    const std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / belowHome;
}

void HandOverToHomeOwner(int fd) {
    if (::geteuid() != 0) return;
    struct stat made {};
    if (::fstat(fd, &made) != 0 || made.st_uid != ::geteuid()) return;
    const std::filesystem::path home = HomeFolder();
    struct stat owner {};
    if (home.empty() || ::stat(home.c_str(), &owner) != 0 || owner.st_uid == 0) return;
    std::error_code ec;
    const std::filesystem::path realHome = std::filesystem::canonical(home, ec);
    // The place the descriptor was opened at, not a name a link could turn elsewhere since.
    if (ec || !LiesIn(PathOf(fd), realHome)) return;
    const uid_t uid = IdFromVariable("SUDO_UID").value_or(owner.st_uid);
    const gid_t gid = IdFromVariable("SUDO_GID").value_or(owner.st_gid);
    (void)::fchown(fd, uid, gid);
}

bool MakePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder && !parent.empty() && !MakePrivateFolders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            HandOverToHomeOwner(fd);
            ::close(fd);
        }
    } else if (errno != EEXIST) {
        return false;
    }
    if (std::filesystem::is_directory(folder, ec)) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace platform
