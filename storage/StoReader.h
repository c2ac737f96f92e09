#pragma once
// A bare handle on a physical drive: exact sector reads and writes at a position that a
// 64-bit seek sets, bounded by the drive's size. The card commands and the job worker derive
// from it.

#include <cstddef>
#include <cstdint>

#include "platform/RawDevice.h"

namespace platform {
struct CatalogDisk;
}

class CStoReader {
public:
    // Move methods, as for a drive handle.
    enum : int { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

    CStoReader() = default;
    virtual ~CStoReader();
    CStoReader(const CStoReader&) = delete;
    CStoReader& operator=(const CStoReader&) = delete;

    // Opens physical drive nDrive; a handle still open is closed first.
    bool OpenDevice(int nDrive, platform::RawAccess access);
    // Opens the disk a command was given, only while it is that very disk (OpenChosenDisk).
    bool OpenDevice(const platform::CatalogDisk& disk, platform::RawAccess access,
                    platform::RawCaching caching = platform::RawCaching::kBuffered);
    void Close();
    bool IsDeviceOpen() const { return m_device.IsOpen(); }

    // All n bytes (whole sectors) at the position, which advances; false otherwise.
    bool ReadDevice(void* buffer, size_t n);
    bool WriteDevice(const void* buffer, size_t n);
    // Brings what this handle wrote onto the card, the drive's own cache flushed; true when
    // nothing waits. Every command that writes the card ends with it before it reports done.
    bool FlushWrites();

    // Positions within the drive: the address may equal the drive's size but not pass it; it
    // is rounded down to a whole sector.
    bool SetDevicePointer64(uint64_t address, int moveMethod, uint64_t* newPosition = nullptr);
    // The same positioning without the bound and without rounding.
    bool SetFilePointer64(int64_t address, int moveMethod, uint64_t* newPosition = nullptr);

    // Size of the drive in bytes, asked anew; false when the drive cannot tell.
    bool GetDriveSize(uint64_t& bytes);

    platform::RawError LastDeviceError() const { return m_lastError; }
    int LastDeviceErrno() const { return m_device.LastErrno(); }

protected:
    platform::RawDevice m_device;

private:
    platform::RawError m_lastError = platform::RawError::kNone;
};
