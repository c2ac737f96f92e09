#include "platform/ProgramFolder.h"

#include <mutex>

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

}  // namespace platform
