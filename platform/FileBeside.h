#pragma once
// The one way a file of the user's is written: it replaces another only once it is whole. It is
// written under a temporary name in the same folder, through the one descriptor that created it,
// synced, and renamed over its final name, so a failed write leaves whatever stood under the
// final name as it was.
//
// - The temporary name is "." + name + ".tmp" (with ".<pid>.<n>.<random>" behind it when anything,
//   even a link, stands there), made with O_CREAT | O_EXCL | O_NOFOLLOW and never opened by name
//   again. The file is locked (flock) for as long as it is written: a temporary file of the name
//   whose lock can be taken was left by a writer that died, and the next write of the name
//   removes it.
// - On a file system without locks (an NFS mount without its lock service, some FUSE file
//   systems: flock fails with ENOLCK, EOPNOTSUPP or ENOSYS) the file is written unlocked, under
//   ".<pid>.<n>.<random>.<writer>" behind the name, <writer> standing for this machine's boot and
//   this process's pid namespace. There a leftover is removed only when its name tells it is
//   not another writer's: the same <writer> and a pid that no process has.
// - A temporary file this writer made and cannot use (its lock taken by another's clean-up, a
//   failed write or commit) is removed at once.
// - A file that replaces another takes its owner, group and mode; a new file is the process's
//   (in a root run, under a user's home, that user's: platform/UserFolders.h), with mode 0666
//   cut by the umask.
// - A file made as new (an export's) replaces nothing: its commit gives it the first name of a
//   numbered row where nothing stands, by a rename that does not replace (renameat2 with
//   RENAME_NOREPLACE). Where the file system has no such rename (EINVAL, ENOSYS) the file is
//   linked under the name and its temporary name removed; where it has no links either (EPERM,
//   EOPNOTSUPP: FAT through FUSE) an empty file made with O_EXCL claims the name and the file is
//   renamed over it; a rename that fails removes that claim and nothing else. A name taken
//   meanwhile by another writer (EEXIST, or a claim no longer under the name) passes to the next.

#include <cstddef>
#include <filesystem>
#include <functional>

namespace platform {

// A file of the user's that takes its name only once it is whole: made to replace what stands
// under its name (Commit), or made as new (CommitAsNew), replacing nothing.
class WholeFile {
public:
    explicit WholeFile(const std::filesystem::path& file);
    // A file made as new, under a temporary name of `firstName`: it takes nothing of a file that
    // stands there, and it is committed with CommitAsNew.
    struct AsNew {};
    WholeFile(const std::filesystem::path& firstName, AsNew);
    // A file never committed goes.
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor to write through (a writer of its own may use a copy of it); -1 when the
    // file could not be created.
    int Descriptor() const { return m_fd; }
    const std::filesystem::path& TempPath() const { return m_temp; }
    const std::filesystem::path& FinalPath() const { return m_final; }

    // Every write is checked; after the first failure nothing more is written.
    void Write(const void* data, size_t n);
    // A failure of a writer that wrote through the descriptor: the commit then discards.
    void SetError(int error);
    // Starts writing to the disk what has reached the file so far, without waiting for it: the
    // sync of the commit then has less to wait for, and it still reports any failure.
    void StartWriteBack();
    // Syncs the file, gives it its final name (replacing what stands there) and syncs the folder;
    // false (Error() says why) and no temporary file left when any step failed.
    bool Commit();
    // Syncs the file and gives it the first of nameOf(number), nameOf(number + 1), ... where
    // nothing stands, replacing none, then syncs the folder; `number` is left at the name
    // taken (FinalPath() names it). False as Commit.
    bool CommitAsNew(const std::function<std::filesystem::path(int)>& nameOf, int& number);
    // Removes the temporary file; whatever stands under the final name stays.
    void Discard();
    // The first failure's errno, 0 while none.
    int Error() const { return m_error; }

private:
    void Create(bool asNew);
    // The sync and the checks before the file takes a name; false (the file discarded) when one failed.
    bool ReadyToCommit();
    void Committed();

    std::filesystem::path m_final, m_temp;
    int m_fd = -1;
    int m_error = 0;
};

// The lock call of every WholeFile, flock(2) unless a test hands in another (one that fails
// as a file system without locks does); nullptr puts flock back. Returns the call it replaced.
using FileLockCall = int (*)(int fd, int operation);
FileLockCall SetFileLockCall(FileLockCall call);

// The calls of a commit that replaces nothing: renameat2 with RENAME_NOREPLACE, link(2), and
// rename(2) over the claimed name, unless a test hands in others (ones that fail as a file
// system without them or with its own faults); a nullptr puts the system's call back. Returns
// the calls they replaced.
struct NoReplaceCalls {
    int (*rename)(const char* from, const char* to) = nullptr;
    int (*link)(const char* from, const char* to) = nullptr;
    int (*replace)(const char* from, const char* to) = nullptr;
};
NoReplaceCalls SetNoReplaceCalls(NoReplaceCalls calls);

}  // namespace platform
