#include "ui/Settings.h"

#include "platform/ProfileFile.h"
#include "platform/ProgramFolder.h"

std::filesystem::path GetIniPath() { return platform::ProgramFolder() / "Default_Folder.ini"; }

namespace settings {

std::string Read(std::string_view section, std::string_view key, std::string_view def) {
    return platform::ReadProfileString(GetIniPath(), section, key, def);
}

int ReadInt(std::string_view section, std::string_view key, int def) {
    return platform::ReadProfileInt(GetIniPath(), section, key, def);
}

bool Write(std::string_view section, std::string_view key, std::string_view value) {
    return platform::WriteProfileString(GetIniPath(), section, key, value);
}

}  // namespace settings
