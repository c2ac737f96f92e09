#pragma once
// A recording file inside the recorder volume of a card opened as a physical drive: an extent
// (base address and length) on the drive, read through a one-sector cache so the AVI reader's
// many small reads inside one sector cost one device read. The card file system derives from
// this class and uses the same device operations for the card's boot areas and directory.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/RawDevice.h"
#include "storage/FileIOInstance.h"

class WDiskFileIO;

// The card file system as seen by the files it opens.
class WDiskFileOwner {
public:
    // Opens the named recording into `file` (opens the drive, sets the extent); 0 or -1.
    virtual int OpenFile(const std::filesystem::path& name, WDiskFileIO* file, char mode) = 0;
    // The file was closed: forget it.
    virtual void RemoveOpenFile(WDiskFileIO* file) = 0;

protected:
    ~WDiskFileOwner() = default;
};

class WDiskFileIO : public FileIOInstance {
public:
    // Move methods of SeekDevice, as for a drive handle.
    enum : int { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

    explicit WDiskFileIO(WDiskFileOwner* owner = nullptr) : m_pOwner(owner) {}
    // Does what Close does, telling the card file system, so its list never keeps a freed file.
    virtual ~WDiskFileIO();
    WDiskFileIO(const WDiskFileIO&) = delete;
    WDiskFileIO& operator=(const WDiskFileIO&) = delete;

    void SetOwner(WDiskFileOwner* owner) { m_pOwner = owner; }

    // mode "r..." or "w...": asks the card file system to open the named file here.
    bool Open(const std::filesystem::path& name, const char* mode) override;
    // n bytes at the position, never past the end of the extent: n, or 0 (nothing partial).
    int64_t Read(void* buffer, int64_t n) override;
    // Card recordings are written by the recorder only: always -1.
    int64_t Write(const void* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell(int whence) override;
    // Closes the drive and tells the card file system; 0.
    int Close() override;
    bool IsOpen() override { return Usable(); }
    // The card file system closed the card: from now on the file fails every call, while its
    // handle stays its own until its Close (so no other file can inherit the descriptor).
    void MarkClosed() { m_bClosedByOwner.store(true); }

    void SetExtent(uint64_t base, uint32_t size);

    // Device operations shared with the card file system.
    bool OpenDevice(int nDrive, platform::RawAccess access);
    // As OpenDevice, on the open file of a handle the card file system holds on the drive.
    bool ShareDevice(const platform::RawDevice& device);
    bool ReadDevice(void* buffer, size_t n);
    bool WriteDevice(const void* buffer, size_t n);
    bool SeekDevice(int64_t address, int moveMethod, uint64_t* newPosition = nullptr);
    // Closes the drive without telling the card file system (the system closing its files).
    void CloseDevice();
    // Lets go of the drive under a handle that other threads may be using (a pulled card): see
    // platform::RawDevice::Revoke.
    void RevokeDevice() { m_device.Revoke(); }
    // Why the last device operation failed (kAccessDenied after an open tells "no rights").
    platform::RawError LastDeviceError() const { return m_lastError; }
    int LastDeviceErrno() const { return m_device.LastErrno(); }

    uint64_t Base() const { return m_nBase; }
    uint32_t Size() const { return m_nSize; }

private:
    bool Usable() const { return m_device.IsOpen() && !m_bClosedByOwner.load(); }
    bool ReadSpan(uint64_t address, void* buffer, size_t n);

    WDiskFileOwner* m_pOwner;
    platform::RawDevice m_device;
    platform::RawError m_lastError = platform::RawError::kNone;
    uint64_t m_nBase = 0;
    uint64_t m_nPosition = 0;
    uint32_t m_nSize = 0;
    unsigned char m_sectorCache[platform::kSectorSize] = {};
    int64_t m_nCachedSector = -1;
    std::atomic<bool> m_bClosedByOwner{false};
};
