#pragma once
// A root run under a user's home (sudo -E) is that user's run: only the card opener keeps root.
//
// Everything in a home belongs to its owner, who may have planted links there to turn a root
// process's hand elsewhere; so the program does not write there as root at all. Before Qt or
// any thread starts, it starts the card opener (see CardOpener.h) and becomes the home's owner
// for good: that user's id, group and groups from the passwd entry (SUDO_GID only where
// SUDO_UID names that owner and the passwd database does not know the user). The window, the
// engine, the map's browser and every file the run makes are then the user's, as in the user's
// own run. Root with root's own home, or with no other home, runs as started.

#include <string>

#include "platform/DriveCatalog.h"

namespace platform {

enum class RunAs {
    kStarted,    // as the process was started: not root, or root's own home
    kHomeOwner,  // now the home's owner, with the card opener as the disk service
    kFailed,     // root under another's home that could not become its owner: it must not go on
};

// Decides, and for a root run under another's home starts the card opener over `openerRoots`,
// installs it as the disk service and becomes the home's owner. Variables that name a place of
// root's which the user cannot write (root's XDG_RUNTIME_DIR, its session bus) are unset, as
// though not given; the rest of the environment stays. `failure` says why on kFailed.
RunAs BecomeHomeOwnerWhereRoot(const CatalogRoots& openerRoots, std::string& failure);

}  // namespace platform
