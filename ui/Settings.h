#pragma once
// The settings file "Default_Folder.ini" beside the program: its path and the sections and
// keys the windows keep there.

#include <filesystem>
#include <string>
#include <string_view>

// The settings file's full path: the program's folder and "Default_Folder.ini".
std::filesystem::path GetIniPath();

namespace settings {

inline constexpr std::string_view kSystem = "System";
inline constexpr std::string_view kLanguageId = "LanguageID";
inline constexpr std::string_view kGoogleMap = "GoogleMap";
inline constexpr std::string_view kEnable = "Enable";
inline constexpr std::string_view kSelect = "Select";
inline constexpr std::string_view kShowInfo = "ShowInfo";
inline constexpr std::string_view kGSensor = "GSensor";
inline constexpr std::string_view kFolderPath = "FolderPath";
inline constexpr std::string_view kPath = "Path";

// Reads and writes of the settings file at GetIniPath().
std::string Read(std::string_view section, std::string_view key, std::string_view def = "");
int ReadInt(std::string_view section, std::string_view key, int def);
bool Write(std::string_view section, std::string_view key, std::string_view value);

}  // namespace settings
