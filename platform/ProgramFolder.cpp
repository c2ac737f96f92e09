/*
 * Finds the running program's folder from /proc/self/exe, or from a path tests set under a mutex,
 * and tells an installed program from a copy by whether the install mark exists beside it.
 * SettingsFolder and MakeSettingsFolder both ask IsInstalledProgramFolder first: a copy keeps its
 * settings in its own folder and makes nothing, while an installed program uses KivPlayer under
 * the XDG config base. CheckInstallLayoutMark tells a missing mark apart from one this user cannot
 * reach.
 */
#include "platform/ProgramFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/UserFolders.h"

// The install layout's mark, relative to the installed program's folder: the build sets it from
// its install folders.
#ifndef KIV_INSTALL_MARK
#error "KIV_INSTALL_MARK comes from platform/CMakeLists.txt"
#endif

namespace platform {
namespace {
// Guards g_override, which tests may set while other threads ask for the folder; an empty override
// means the real program file decides.
std::mutex g_mutex;
std::filesystem::path g_override;

}  // namespace

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc the error gives an empty path, so ProgramFolder is empty too, and
    // IsInstalledProgramFolder refuses an empty folder.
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
    // Normalized so "bin/../share" collapses and the walk below visits only named folders, e.g.
    // /usr/bin/../share/KivPlayer/installed becomes /usr/share/KivPlayer/installed.
    const std::filesystem::path mark = (folder / InstallLayoutMark()).lexically_normal();
    struct stat st{};
    if (::stat(mark.c_str(), &st) != 0) {
        if (errno != EACCES) return {};  // no mark: a copy
        // Somewhere on the way a folder may not be searched: the first one that keeps the user out.
        std::filesystem::path walked;
        // Checks search rights with the effective ids, one prefix at a time ("/", "/usr",
        // "/usr/share", ...); the first refused folder is reported with its errno, and if none
        // refuses, the mark's folder is reported with EACCES.
        for (const std::filesystem::path& part : mark.parent_path()) {
            walked /= part;
            if (::faccessat(AT_FDCWD, walked.c_str(), X_OK, AT_EACCESS) != 0) return {true, walked, errno};
        }
        return {true, mark.parent_path(), EACCES};
    }
    // A mark that exists but is no regular file counts neither as unreadable nor, in
    // IsInstalledProgramFolder, as installed.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, mark.c_str(), R_OK, AT_EACCESS) != 0)
        return {true, mark.parent_path(), errno};
    return {};
}

std::filesystem::path SettingsFolder() {
    const std::filesystem::path program = ProgramFolder();
    if (!IsInstalledProgramFolder(program)) return program;
    const std::filesystem::path config = BaseFolder("XDG_CONFIG_HOME", ".config");
    // An empty base folder (no home) stays empty, so callers can tell there is nowhere to keep
    // settings.
    return config.empty() ? config : config / "KivPlayer";
}

bool MakeSettingsFolder() {
    if (!IsInstalledProgramFolder(ProgramFolder())) return true;
    const std::filesystem::path folder = SettingsFolder();
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    return MakePrivateFolders(folder);
}

}  // namespace platform
