#include "ui/Settings.h"

#include "platform/ProfileFile.h"
#include "platform/ProgramFolder.h"

std::filesystem::path GetIniPath() {
    const std::filesystem::path folder = platform::SettingsFolder();
    return folder.empty() ? folder : folder / "Default_Folder.ini";
}

namespace settings {

std::string Read(std::string_view section, std::string_view key, std::string_view def) {
    return platform::ReadProfileString(GetIniPath(), section, key, def);
}

int ReadInt(std::string_view section, std::string_view key, int def) {
    return platform::ReadProfileInt(GetIniPath(), section, key, def);
}

bool Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::filesystem::path file = GetIniPath();
    return !file.empty() && platform::MakeSettingsFolder() && platform::WriteProfileString(file, section, key, value);
}

}  // namespace settings
