/*
 * Implements the drive handle on platform::RawDevice. Each device operation stores its RawError in
 * m_lastError for LastDeviceError. Open, write, flush and positioning failures are also traced
 * with the device's errno. SetDevicePointer64 checks the address against the drive's size and
 * rounds it down to a sector, then hands it to SetFilePointer64.
 */
#include "storage/StoReader.h"

#include "platform/DriveCatalog.h"
#include "platform/Trace.h"

using platform::kSectorSize;
using platform::RawError;

CStoReader::~CStoReader() { Close(); }

bool CStoReader::OpenDevice(int nDrive, platform::RawAccess access) {
    m_lastError = platform::OpenPhysicalDrive(m_device, nDrive, access);
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("CStoReader::OpenDevice - CreateFile GetLastError= %x\n", m_device.LastErrno());
        return false;
    }
    return true;
}

bool CStoReader::OpenDevice(const platform::CatalogDisk& disk, platform::RawAccess access,
                            platform::RawCaching caching) {
    m_lastError = platform::OpenChosenDisk(m_device, disk, access, caching);
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("CStoReader::OpenDevice - drive %d is not the disk chosen or cannot be opened: %s\n", disk.number,
                  platform::RawErrorText(m_lastError));
        return false;
    }
    return true;
}

void CStoReader::Close() { m_device.Close(); }

bool CStoReader::ReadDevice(void* buffer, size_t n) {
    // A closed handle returns false without touching m_lastError, so the error reported afterwards
    // may come from an earlier call.
    if (!m_device.IsOpen()) return false;
    m_lastError = m_device.Read(buffer, n);
    return m_lastError == RawError::kNone;
}

bool CStoReader::WriteDevice(const void* buffer, size_t n) {
    if (!m_device.IsOpen()) {
        KIV_TRACE("m_hDevice == INVALID_HANDLE_VALUE\n");
        return false;
    }
    m_lastError = m_device.Write(buffer, n);
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("WriteDevice GetLastError= %x\n", m_device.LastErrno());
        return false;
    }
    return true;
}

bool CStoReader::FlushWrites() {
    // Nothing has been written since the last sync, so no sync is issued and the call succeeds.
    if (!m_device.HasUnflushedWrites()) return true;
    m_lastError = m_device.Sync();
    if (m_lastError != RawError::kNone) {
        KIV_TRACE("FlushDevice GetLastError= %x\n", m_device.LastErrno());
        return false;
    }
    return true;
}

bool CStoReader::GetDriveSize(uint64_t& bytes) {
    m_lastError = m_device.QuerySize(bytes);
    return m_lastError == RawError::kNone;
}

bool CStoReader::SetDevicePointer64(uint64_t address, int moveMethod, uint64_t* newPosition) {
    // An address at 2^63 or above would turn negative in the signed seek, so it is refused.
    if (static_cast<int64_t>(address) < 0) return false;
    // The size known from the open; asked anew only for an address past it.
    uint64_t size = m_device.KnownSize();
    // Only an address past the known size costs a fresh size query. The call fails when that query
    // fails or the address still lies past the new size; an address equal to the size passes.
    if (address > size && (!GetDriveSize(size) || address > size)) return false;
    // Truncates to the start of the sector: three sectors plus ten bytes becomes three sectors.
    uint64_t rounded = address / kSectorSize * kSectorSize;
    if (rounded != address) KIV_TRACE("repair address = %llx\n", static_cast<unsigned long long>(address));
    if (!SetFilePointer64(static_cast<int64_t>(rounded), moveMethod, newPosition)) {
        KIV_TRACE("address = %llx error=%x\n", static_cast<unsigned long long>(rounded), m_device.LastErrno());
        return false;
    }
    return true;
}

bool CStoReader::SetFilePointer64(int64_t address, int moveMethod, uint64_t* newPosition) {
    m_lastError = m_device.Seek(address, moveMethod, newPosition);
    return m_lastError == RawError::kNone;
}
