/*
 * Finds the user's home and the desktop's base folders from the environment, falling back to the
 * passwd database. It also creates folder chains that only the user can enter. BaseFolder builds
 * on HomeFolder, and MakePrivateFolders recurses up the path so parents are made before children.
 */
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

}  // namespace

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return home;
    // If the passwd record does not fit this fixed buffer, getpwuid_r fails and the result falls
    // through to an empty path.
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

bool MakePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    const std::filesystem::path parent = folder.parent_path();
    // Recursion stops at the root, whose parent is itself, or at the first part of a relative
    // path, whose parent is empty.
    if (parent != folder && !parent.empty() && !MakePrivateFolders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (std::filesystem::is_directory(folder, ec)) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace platform
