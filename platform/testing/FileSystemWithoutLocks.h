#pragma once
// For as long as it lives, every lock a WholeFile asks for fails as on a file system without
// locks (an NFS mount without its lock service: ENOLCK), or with the error given.

namespace platform {

class FileSystemWithoutLocks {
public:
    explicit FileSystemWithoutLocks(int error = 0);  // 0: ENOLCK
    ~FileSystemWithoutLocks();
    FileSystemWithoutLocks(const FileSystemWithoutLocks&) = delete;
    FileSystemWithoutLocks& operator=(const FileSystemWithoutLocks&) = delete;

    // Lock calls refused so far.
    int Refused() const;
};

}  // namespace platform
