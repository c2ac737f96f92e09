#pragma once
// The user's folders by the desktop's base-directory rules, and what the program makes in them.
// A root run under a user's home is that user's run before it makes anything (HomeOwnerRun.h).

#include <filesystem>

namespace platform {

// The user's home: $HOME when it is an absolute path, else the home of this process's user in
// the passwd database; empty when neither names one.
std::filesystem::path HomeFolder();
// A base folder of the desktop's rules: $<variable> when it is an absolute path (a relative or
// empty value is ignored), else <home>/<belowHome>; empty without a home.
std::filesystem::path BaseFolder(const char* variable, const std::filesystem::path& belowHome);
// Makes each missing folder of the path with mode 0700. False,
// with errno telling why, when the folder is not there afterwards.
bool MakePrivateFolders(const std::filesystem::path& folder);

}  // namespace platform
