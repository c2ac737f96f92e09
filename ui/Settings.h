#pragma once
// The settings file "Default_Folder.ini": its path and the sections and keys the windows keep
// there. It lies beside the program, or in the user's configuration folder for the installed
// program (platform::SettingsFolder holds that rule).

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

// The settings file's full path; empty when the user has no folder to keep it in.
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

// Reads and writes of the settings file at GetIniPath(); a write makes the installed program's
// settings folder first.
std::string Read(std::string_view section, std::string_view key, std::string_view def = "");
int ReadInt(std::string_view section, std::string_view key, int def);
bool Write(std::string_view section, std::string_view key, std::string_view value);

// The text of message 310, "Setting failed", for the last write that failed. The installed
// program adds below it its settings folder and the system's reason, so the user can mend
// what is wrong; a program beside its settings keeps the text alone, which asks to unlock the
// card it runs from.
QString FailedText();

}  // namespace settings
