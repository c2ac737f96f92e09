#include "platform/ProgramFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

// The install layout's mark, relative to the installed program's folder: the build sets it from
// its install folders.
#ifndef KIV_INSTALL_MARK
#error "KIV_INSTALL_MARK comes from platform/CMakeLists.txt"
#endif

namespace platform {
namespace {
std::mutex g_mutex;
std::filesystem::path g_override;

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// The user's configuration folder of the XDG base directories.
std::filesystem::path ConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(xdg)) return xdg;
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return std::filesystem::path(home) / ".config";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        IsAbsolute(found->pw_dir))
        return std::filesystem::path(found->pw_dir) / ".config";
    return {};
}

// Makes each missing folder of the path, private as the base directories ask.
bool MakePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder && !parent.empty() && !MakePrivateFolders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::filesystem::path ProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_override.empty()) return g_override;
    }
    return ProgramFile().parent_path();
}

void SetProgramFolderOverride(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = folder;
}

std::filesystem::path InstallLayoutMark() { return KIV_INSTALL_MARK; }

bool IsInstalledProgramFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_regular_file(folder / InstallLayoutMark(), ec);
}

InstallMarkAccess CheckInstallLayoutMark(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    const std::filesystem::path mark = (folder / InstallLayoutMark()).lexically_normal();
    struct stat st{};
    if (::stat(mark.c_str(), &st) != 0) {
        if (errno != EACCES) return {};  // no mark: a copy
        // Somewhere on the way a folder may not be searched: the first one that keeps the user out.
        std::filesystem::path walked;
        for (const std::filesystem::path& part : mark.parent_path()) {
            walked /= part;
            if (::faccessat(AT_FDCWD, walked.c_str(), X_OK, AT_EACCESS) != 0) return {true, walked, errno};
        }
        return {true, mark.parent_path(), EACCES};
    }
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, mark.c_str(), R_OK, AT_EACCESS) != 0)
        return {true, mark.parent_path(), errno};
    return {};
}

std::filesystem::path SettingsFolder() {
    const std::filesystem::path program = ProgramFolder();
    if (!IsInstalledProgramFolder(program)) return program;
    const std::filesystem::path config = ConfigHome();
    return config.empty() ? config : config / "KivPlayer";
}

bool MakeSettingsFolder() {
    if (!IsInstalledProgramFolder(ProgramFolder())) return true;
    const std::filesystem::path folder = SettingsFolder();
    return !folder.empty() && MakePrivateFolders(folder);
}

}  // namespace platform
