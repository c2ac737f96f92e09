#pragma once
// For as long as it lives, every rename that must not replace (renameat2 with RENAME_NOREPLACE)
// fails as on a file system without it (an NFS mount: EINVAL), or with the error given; without
// links too, every link call fails as on a file system without hard links (FAT through FUSE:
// EPERM).

namespace platform {

class FileSystemWithoutRenameat2 {
public:
    enum class Links { kKept, kNone };
    explicit FileSystemWithoutRenameat2(Links links = Links::kKept, int error = 0);  // 0: EINVAL
    ~FileSystemWithoutRenameat2();
    FileSystemWithoutRenameat2(const FileSystemWithoutRenameat2&) = delete;
    FileSystemWithoutRenameat2& operator=(const FileSystemWithoutRenameat2&) = delete;

    // Rename and link calls refused so far.
    int RenamesRefused() const;
    int LinksRefused() const;
};

}  // namespace platform
