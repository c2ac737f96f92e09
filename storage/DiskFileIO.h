#pragma once
// An ordinary file (a recording copied to the PC, an export being written) behind the file
// interface of the AVI reader and writer: one buffered stdio stream with 64-bit offsets. A
// write may stay in the buffer until a seek, a read or Close, whose result tells whether it
// reached the file.

#include <cstdio>
#include <filesystem>
#include <memory>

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
    // The stream works on a copy of fd, so Close leaves the owner's descriptor open.
    bool OpenDescriptor(int fd, const char* mode) override;
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Write(const void* buffer, int64_t n) override;
    bool Flush() override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell(int whence) override;
    int Close() override;
    bool IsOpen() override { return m_pFile != nullptr; }

private:
    bool Opened(const char* mode);
    // stdio needs a seek between reading and writing one stream.
    bool SwitchTo(bool writing);

    static constexpr size_t kWriteBufferSize = 1 << 20;

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pWriteBuffer;  // outlives the stream it serves
    enum class LastOp { kNone, kRead, kWrite } m_lastOp = LastOp::kNone;
};
