#pragma once
#include <filesystem>

namespace platform {

// The folder of the running program (/proc/self/exe).
std::filesystem::path ProgramFolder();
// The program file itself (the format copies it to the card's PC volume).
std::filesystem::path ProgramFile();
// Tests point the program folder elsewhere; an empty path restores the real one.
void SetProgramFolderOverride(const std::filesystem::path& folder);

// True when the program in `folder` was put there by `cmake --install`: the mark of the install
// layout stands in the data folder beside it (share/KivPlayer/ beside bin/), under any DESTDIR.
bool IsInstalledProgramFolder(const std::filesystem::path& folder);
// That mark, relative to the installed program's folder ("../share/KivPlayer/installed").
std::filesystem::path InstallLayoutMark();
// The mark as this user finds it beside the program in `folder`: there (the installed program),
// absent (a copy), or there for the system but not for this user, whom a folder of the layout
// keeps out (made private by the installing user's umask) or who may not read the mark itself.
struct InstallMarkAccess {
    bool unreadable = false;
    std::filesystem::path folder;  // when unreadable: the folder that keeps the user out, or the mark's
    int error = 0;                 // when unreadable: the system's reason (errno)
};
InstallMarkAccess CheckInstallLayoutMark(const std::filesystem::path& folder);
// The folder of the settings file "Default_Folder.ini" and of the skin files that replace the
// built-in bitmaps. The program's own folder, as on Windows, so a program run from a card or a
// copied folder keeps them beside itself; the installed program, whose folder is the system's,
// keeps them per user: $XDG_CONFIG_HOME/KivPlayer ($HOME/.config/KivPlayer when the variable is
// unset or not absolute). Empty when the user has no home folder to keep them in.
std::filesystem::path SettingsFolder();
// Makes the installed program's settings folder (and its missing parents) with mode 0700, as
// platform/UserFolders.h makes folders; the program's own folder is never made. False, with
// errno telling why, when the folder is not there afterwards.
bool MakeSettingsFolder();

}  // namespace platform
