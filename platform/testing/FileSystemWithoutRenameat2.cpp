/*
 * Replaces the process-wide no-replace rename call, and with Links::kNone the link call too, with
 * functions that fail and count each call; the destructor restores the pair saved at construction.
 */
#include "platform/testing/FileSystemWithoutRenameat2.h"

#include <atomic>
#include <cerrno>

#include "platform/FileBeside.h"

namespace platform {
namespace {

std::atomic<int> g_error{EINVAL};
std::atomic<int> g_renames{0};
std::atomic<int> g_links{0};
NoReplaceCalls g_before;

int RefuseRename(const char*, const char*) {
    g_renames.fetch_add(1);
    errno = g_error.load();
    return -1;
}

int RefuseLink(const char*, const char*) {
    g_links.fetch_add(1);
    // Links always fail with EPERM, whatever error the constructor was given.
    errno = EPERM;
    return -1;
}

}  // namespace

FileSystemWithoutRenameat2::FileSystemWithoutRenameat2(Links links, int error) {
    g_error = error != 0 ? error : EINVAL;
    g_renames = 0;
    g_links = 0;
    // With Links::kKept the link slot is null, so RefuseLink is never installed and LinksRefused
    // stays 0.
    g_before = SetNoReplaceCalls({&RefuseRename, links == Links::kNone ? &RefuseLink : nullptr});
}

FileSystemWithoutRenameat2::~FileSystemWithoutRenameat2() { SetNoReplaceCalls(g_before); }

int FileSystemWithoutRenameat2::RenamesRefused() const { return g_renames.load(); }
int FileSystemWithoutRenameat2::LinksRefused() const { return g_links.load(); }

}  // namespace platform
