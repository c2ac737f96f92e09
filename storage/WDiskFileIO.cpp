/*
 * Reads one recording straight off the card as a read-only file. SetExtent fixes the recording's
 * start on the drive and its length. Read, Seek and Tell then work on a position inside that
 * extent. Open hands the object to the owner's OpenFile, and Close reports it back through
 * RemoveOpenFile. Reads that lie within one sector go through a one-sector cache, which writes and
 * device changes empty.
 */
#include "storage/WDiskFileIO.h"

#include <cstring>
#include <vector>

#include "platform/DriveCatalog.h"
#include "platform/Trace.h"

using platform::kSectorSize;
using platform::RawError;

WDiskFileIO::~WDiskFileIO() { Close(); }

bool WDiskFileIO::Open(const std::filesystem::path& name, const char* mode) {
    // Only modes beginning with r or w are accepted, and nothing opens without an owner.
    if (!mode || (mode[0] != 'r' && mode[0] != 'w') || !m_pOwner) return false;
    // Reopening: the card file system must not list this object twice.
    Close();
    if (m_pOwner->OpenFile(name, this, mode[0]) != 0) {
        // CloseDevice also empties the sector cache, so a failed open leaves no handle and no
        // cached data.
        CloseDevice();
        return false;
    }
    return Usable();
}

int64_t WDiskFileIO::Read(void* buffer, int64_t n) {
    if (!Usable() || n <= 0) return 0;
    // Never past the end of the recording: the sectors after it belong to other data.
    if (m_nPosition > m_nSize || static_cast<uint64_t>(n) > m_nSize - m_nPosition) return 0;

    const uint64_t count = static_cast<uint64_t>(n);
    const uint64_t address = m_nBase + m_nPosition;
    const uint64_t sector = address / kSectorSize * kSectorSize;
    const uint64_t offset = address - sector;
    // With sector size S, an offset of 10 and a count of S give a span of 2S, because the read
    // crosses into the next sector.
    const uint64_t span = (offset + count + kSectorSize - 1) / kSectorSize * kSectorSize;
    auto* out = static_cast<unsigned char*>(buffer);

    // The cache serves only a read whose end also falls inside the cached sector; any other read
    // goes to the drive.
    if (m_nCachedSector >= 0) {
        const uint64_t cached = static_cast<uint64_t>(m_nCachedSector);
        if (sector >= cached && address + count <= cached + kSectorSize) {
            std::memcpy(out, m_sectorCache + (address - cached), count);
            m_nPosition += count;
            return n;
        }
    }

    bool ok;
    // A read that starts and ends on sector boundaries goes straight into the caller's buffer.
    if (offset == 0 && span == count) {
        ok = ReadSpan(sector, out, count);
    } else if (span <= kSectorSize) {
        m_nCachedSector = -1;
        ok = ReadSpan(sector, m_sectorCache, kSectorSize);
        if (ok) {
            m_nCachedSector = static_cast<int64_t>(sector);
            std::memcpy(out, m_sectorCache + offset, count);
        }
    } else {
        // Longer unaligned reads go through a temporary whole-sector buffer; if memory runs out, 0
        // is returned and the position stays put.
        std::vector<unsigned char> temp;
        try {
            temp.resize(span);
        } catch (const std::bad_alloc&) {
            m_nCachedSector = -1;
            return 0;
        }
        ok = ReadSpan(sector, temp.data(), span);
        if (ok) std::memcpy(out, temp.data() + offset, count);
    }
    if (!ok) {
        m_nCachedSector = -1;
        return 0;
    }
    m_nPosition += count;
    return n;
}

bool WDiskFileIO::ReadSpan(uint64_t address, void* buffer, size_t n) {
    m_lastError = m_device.ReadAt(address, buffer, n);
    return m_lastError == RawError::kNone;
}

int64_t WDiskFileIO::Write(const void*, int64_t) { return -1; }

int64_t WDiskFileIO::Seek(int64_t offset, int whence) {
    if (!Usable()) return -1;
    int64_t target;
    switch (whence) {
        case 0: target = offset; break;
        // A position past the size is accepted; a later Read there returns 0.
        case 1: target = static_cast<int64_t>(m_nPosition) + offset; break;
        // The size, without moving: the readers ask for it this way.
        case 2: return m_nSize;
        default: return -1;
    }
    if (target < 0) return -1;
    m_nPosition = static_cast<uint64_t>(target);
    return target;
}

int64_t WDiskFileIO::Tell(int whence) {
    if (!Usable()) return -1;
    return whence == 2 ? static_cast<int64_t>(m_nSize) : static_cast<int64_t>(m_nPosition);
}

int WDiskFileIO::Close() {
    // Only an open device triggers RemoveOpenFile, so closing twice tells the owner once.
    if (m_device.IsOpen()) {
        CloseDevice();
        if (m_pOwner) m_pOwner->RemoveOpenFile(this);
    }
    return 0;
}

void WDiskFileIO::SetExtent(uint64_t base, uint32_t size) {
    m_nBase = base;
    m_nSize = size;
    m_nPosition = 0;
}

bool WDiskFileIO::OpenDevice(int nDrive, platform::RawAccess access) {
    CloseDevice();
    m_bClosedByOwner.store(false);
    m_lastError = platform::OpenPhysicalDrive(m_device, nDrive, access);
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("WDiskFileIO::OpenDevice - CreateFile GetLastError= %x\n", m_device.LastErrno());
        return false;
    }
    return true;
}

bool WDiskFileIO::ShareDevice(const platform::RawDevice& device) {
    CloseDevice();
    m_bClosedByOwner.store(false);
    m_lastError = m_device.OpenShared(device);
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("WDiskFileIO::OpenDevice - CreateFile GetLastError= %x\n", m_device.LastErrno());
        return false;
    }
    return true;
}

void WDiskFileIO::CloseDevice() {
    m_device.Close();
    m_nCachedSector = -1;
}

bool WDiskFileIO::ReadDevice(void* buffer, size_t n) {
    if (!Usable()) return false;
    m_lastError = m_device.Read(buffer, n);
    return m_lastError == RawError::kNone;
}

bool WDiskFileIO::WriteDevice(const void* buffer, size_t n) {
    if (!Usable()) return false;
    m_lastError = m_device.Write(buffer, n);
    // The cached sector may be among those just written.
    m_nCachedSector = -1;
    return m_lastError == RawError::kNone;
}

bool WDiskFileIO::SeekDevice(int64_t address, int moveMethod, uint64_t* newPosition) {
    if (!Usable()) return false;
    // The mask rounds down to a sector start, which relies on kSectorSize being a power of two.
    int64_t rounded = address & ~static_cast<int64_t>(kSectorSize - 1);
    if (rounded != address) KIV_TRACE("WDiskFileIO::WriteDevice - repair address = %llx\n", static_cast<long long>(address));
    m_lastError = m_device.Seek(rounded, moveMethod, newPosition);
    return m_lastError == RawError::kNone;
}
