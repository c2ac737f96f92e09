#pragma once
// The one reader of a recorder card's own sectors: the partition table, the PC volume's boot
// sector (with its fallback to sector 1), the recorder volume's boot sector, the root
// directory, the lock map and the header sector of a recording slot. It reads through any
// handle on the card's drive (the card file system's, the job worker's), and the scan of the
// recording slots that the card jobs walk is made here from the same pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "storage/CardLayout.h"

#pragma pack(push, 1)
// A recorder directory entry as the slot scan patches it in place: afterwards it has the
// layout of the recorder header's 32 information bytes, so an export writes it behind the
// header mark.
struct FileEntry {
    uint8_t cName;             // 'P', the entry name's first character
    uint8_t zero[10];
    uint8_t nResolution;       // resolution code of the slot's frame size
    uint8_t nDirIndex;         // the recording's number, as the card file system gives it: its lock pair
    uint8_t nFps;
    uint8_t startTime[6];      // year - 2000, month, day, hour, minute, second
    uint16_t wFirstClusterHigh;
    uint8_t nLockFlags;        // odd byte of the entry's lock-map pair
    uint8_t bDamaged;          // 1 when the recording has no frames
    uint8_t nGroup;
    uint8_t nDateHigh;         // kept from the directory entry
    uint16_t wFirstClusterLow;
    uint32_t nTotalFrames;

    uint32_t FirstCluster() const { return uint32_t{wFirstClusterHigh} << 16 | wFirstClusterLow; }
    uint16_t GroupKey() const { return static_cast<uint16_t>(nGroup | nDateHigh << 8); }
};
#pragma pack(pop)
static_assert(sizeof(FileEntry) == 32, "recorder header information bytes");

namespace card {

// What a boot-sector read found.
enum class BootRead {
    kOk,
    kReadFailed,   // the device did not give the sector
    kUnsigned,     // the sector does not end in 55 AA
    kUnknownType,  // no file system type the readers know
};

class CardReader {
public:
    // All n bytes at a card byte address, or false.
    using ReadAt = std::function<bool(uint64_t address, void* buffer, size_t n)>;

    // cardBytes: the size of the card's drive, past whose end no file of the card lies.
    CardReader(ReadAt read, uint64_t cardBytes) : m_read(std::move(read)), m_nCardBytes(cardBytes) {}

    // Sector 0: the partition table, which must be signed.
    BootRead PartitionTable(Sector& mbr) const;
    // The PC volume's boot sector at sector 4, which must be signed; when it states no 32-bit
    // size, the one right after the partition table, which must be signed as well. Its type
    // and mark are the caller's test.
    BootRead PcBootSector(Sector& boot) const;
    // The recorder volume's boot sector at byte 0x20000000: signed and of a type the readers
    // know. Its data start comes from ParseVolumeBootSector.
    BootRead RecorderBootSector(Sector& boot) const;

    // The 256 entries of the root directory at root (the card address of the root cluster).
    bool Directory(uint64_t root, std::span<uint8_t, kDirectoryBytes> bytes) const;
    bool LockMapOf(uint64_t root, LockMap& locks) const;
    // The first sector of the file whose first cluster is given (at least the root cluster).
    bool FileHeader(uint64_t root, uint32_t firstCluster, Sector& header) const;

    bool Read(uint64_t address, void* buffer, size_t n) const { return m_read(address, buffer, n); }
    uint64_t CardBytes() const { return m_nCardBytes; }

private:
    BootRead SignedSector(uint64_t address, Sector& sector) const;

    ReadAt m_read;
    uint64_t m_nCardBytes;
};

// The card address of the recorder volume's root cluster from its parsed boot sector.
inline uint64_t RecorderRootAddress(const BootSectorInfo& boot) {
    return kRecorderVolumeStart + boot.DataStartBytes();
}

// ---- The slot scan -------------------------------------------------------------------------
// The job worker's view of the card: every recording the card file system lists whose slot
// begins with "RIFF", patched into a FileEntry from its slot header and the lock map, in
// directory order.
enum class SlotScanError {
    kNone,
    kReadFailed,
    kNotRecorderPc,  // PC volume without the boot signature or "DUZIZ"
    kBadVolume,      // recorder volume boot sector not of a known kind, or no room for its root
    kBadEntry,       // a directory entry with an unknown first byte
    kNoRecordings,
};

struct SlotScan {
    SlotScanError error = SlotScanError::kNone;
    uint64_t volumeDataOffset = 0;  // data start of the recorder volume, bytes
    uint64_t rootAddress = 0;
    std::vector<FileEntry*> entries;  // into the directory the scan filled, in directory order
};

// Reads the directory into `directory` (the caller keeps it; the entries point into it).
SlotScan ScanRecordingSlots(const CardReader& reader, std::array<FileEntry, kDirEntries>& directory);

}  // namespace card
