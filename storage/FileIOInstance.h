#pragma once
// The file interface through which the AVI reader and writer see a recording: an ordinary
// file (DiskFileIO) or a recording file inside the recorder volume of a card (WDiskFileIO).

#include <cstdint>
#include <filesystem>

class FileIOInstance {
public:
    // Opens the file; mode is a C stdio mode text ("r+b", "rb", "w+b"). True on success.
    virtual bool Open(const std::filesystem::path& path, const char* mode) = 0;
    // Opens on a copy of a descriptor its owner created (the owner keeps fd); false where the
    // file kind has no descriptors.
    virtual bool OpenDescriptor(int fd, const char* mode) {
        (void)fd;
        (void)mode;
        return false;
    }
    // Reads exactly n bytes: returns n, or 0 when fewer could be read (nothing partial).
    virtual int64_t Read(void* buffer, int64_t n) = 0;
    // Writes exactly n bytes: returns n, or -1 on failure. A buffered file may hold them back
    // until Flush, a seek or Close.
    virtual int64_t Write(const void* buffer, int64_t n) = 0;
    // Hands what the writes hold back to the file; false when that fails.
    virtual bool Flush() { return true; }
    // whence 0 from the start, 1 from the current position, 2 from the end; new position or -1.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // The current position, or for whence 2 the file's size, without moving.
    virtual int64_t Tell(int whence) = 0;
    // 0 on success.
    virtual int Close() = 0;
    virtual bool IsOpen() = 0;

protected:
    // Owners destroy the concrete class, never through this interface.
    ~FileIOInstance() = default;
};
