#pragma once
#include <filesystem>

namespace platform {

// The folder of the running program (/proc/self/exe); the settings file lives there.
std::filesystem::path ProgramFolder();
// The program file itself (the format copies it to the card's PC volume).
std::filesystem::path ProgramFile();
// Tests point the program folder elsewhere; an empty path restores the real one.
void SetProgramFolderOverride(const std::filesystem::path& folder);

}  // namespace platform
