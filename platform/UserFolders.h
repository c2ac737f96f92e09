#pragma once
// The user's folders by the desktop's base-directory rules, and what the program makes in them.
//
// A root run with a user's HOME (sudo -E) keeps that user's files the user's: every folder and
// file the program makes under a home that is not root's is handed to the home's owner as it
// is made (SUDO_UID and SUDO_GID, where set, name that owner); what stood there before keeps
// its owner.

#include <filesystem>

namespace platform {

// The user's home: $HOME when it is an absolute path, else the home of this process's user in
// the passwd database; empty when neither names one.
std::filesystem::path HomeFolder();
// A base folder of the desktop's rules: $<variable> when it is an absolute path (a relative or
// empty value is ignored), else <home>/<belowHome>; empty without a home.
std::filesystem::path BaseFolder(const char* variable, const std::filesystem::path& belowHome);
// Hands the folder or file open on fd, which this process has just made, to the owner of the
// home it lies in, when this process runs as root and that home is not root's. Anything else
// stays as it is.
void HandOverToHomeOwner(int fd);
// Makes each missing folder of the path with mode 0700, each handed over as it is made. False,
// with errno telling why, when the folder is not there afterwards.
bool MakePrivateFolders(const std::filesystem::path& folder);

}  // namespace platform
