#pragma once
// An ordinary file (a recording copied to the PC, an export being written) behind the file
// interface of the AVI reader and writer: one buffered stdio stream with 64-bit offsets.

#include <cstdio>
#include <filesystem>

#include "storage/FileIOInstance.h"

class DiskFileIO : public FileIOInstance {
public:
    DiskFileIO() = default;
    ~DiskFileIO();
    DiskFileIO(const DiskFileIO&) = delete;
    DiskFileIO& operator=(const DiskFileIO&) = delete;

    // The reader asks for "r+b"; a file it may not write (read-only file or file system) is
    // then opened "rb", so it still plays. Writes to it fail.
    bool Open(const std::filesystem::path& path, const char* mode) override;
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Write(const void* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell(int whence) override;
    int Close() override;
    bool IsOpen() override { return m_pFile != nullptr; }

private:
    // stdio needs a seek between reading and writing one stream.
    bool SwitchTo(bool writing);

    std::FILE* m_pFile = nullptr;
    enum class LastOp { kNone, kRead, kWrite } m_lastOp = LastOp::kNone;
};
