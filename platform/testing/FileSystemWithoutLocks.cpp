/*
 * Swaps the process-wide file lock call for one that always fails with a chosen errno and counts
 * each refusal; the destructor puts back the call saved at construction.
 */
#include "platform/testing/FileSystemWithoutLocks.h"

#include <atomic>
#include <cerrno>

#include "platform/FileBeside.h"

namespace platform {
namespace {

std::atomic<int> g_error{ENOLCK};
std::atomic<int> g_refused{0};
FileLockCall g_before = nullptr;

int Refuse(int, int) {
    g_refused.fetch_add(1);
    errno = g_error.load();
    return -1;
}

}  // namespace

FileSystemWithoutLocks::FileSystemWithoutLocks(int error) {
    // An error of 0 means ENOLCK, and the count restarts with every instance.
    g_error = error != 0 ? error : ENOLCK;
    g_refused = 0;
    g_before = SetFileLockCall(&Refuse);
}

FileSystemWithoutLocks::~FileSystemWithoutLocks() { SetFileLockCall(g_before); }

int FileSystemWithoutLocks::Refused() const { return g_refused.load(); }

}  // namespace platform
