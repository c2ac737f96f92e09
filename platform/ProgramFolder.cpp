#include "platform/ProgramFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/UserFolders.h"

// The install layout's mark, relative to the installed program's folder: the build sets it from
// its install folders.
#ifndef KIV_INSTALL_MARK
#error "KIV_INSTALL_MARK comes from platform/CMakeLists.txt"
#endif

namespace platform {
namespace {
std::mutex g_mutex;
std::filesystem::path g_override;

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

std::filesystem::path SettingsFolder() {
    const std::filesystem::path program = ProgramFolder();
    if (!IsInstalledProgramFolder(program)) return program;
    const std::filesystem::path config = BaseFolder("XDG_CONFIG_HOME", ".config");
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
