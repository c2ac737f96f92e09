/*
 * Reads a recorder card's boot sectors, root directory, lock map and slot header sectors through
 * the read function it was given, and builds from them the list of recording slots. SignedSector
 * is the shared step for boot sectors: it reads one sector, then sorts the outcome into read
 * failure, unsigned or ok. ScanRecordingSlots needs a fixed order: the PC boot sector and its
 * mark, the recorder boot sector and its layout, the root directory, a check of each entry's first
 * byte, the slot headers, and last the lock map. The entries it returns point into the caller's
 * directory array, which it patches in place.
 */
#include "storage/CardReader.h"

#include <cstring>

#include "platform/Trace.h"
#include "storage/AviFormat.h"
#include "storage/LittleEndian.h"

namespace card {

// A read failure comes before the signature test, so kUnsigned always means the sector was read
// and is left in the buffer.
BootRead CardReader::SignedSector(uint64_t address, Sector& sector) const {
    if (!m_read(address, sector.data(), sector.size())) return BootRead::kReadFailed;
    return HasBootSignature(sector) ? BootRead::kOk : BootRead::kUnsigned;
}

BootRead CardReader::PartitionTable(Sector& mbr) const {
    return SignedSector(uint64_t{kMbrSector} * kSectorSize, mbr);
}

BootRead CardReader::PcBootSector(Sector& boot) const {
    // Any failure at the first location returns at once; only a signed sector whose totalSectors32
    // is 0 leads to the second read.
    if (const BootRead r = SignedSector(uint64_t{kPcBootSector} * kSectorSize, boot); r != BootRead::kOk) return r;
    // A volume that states no 32-bit size keeps its boot sector right after the partition table.
    if (FromSector<Fat16BootSector>(boot).bpb.totalSectors32 != 0) return BootRead::kOk;
    // kSectorSize is the byte address of sector 1; its result is returned as it is, so an unsigned
    // fallback gives kUnsigned.
    return SignedSector(kSectorSize, boot);
}

BootRead CardReader::RecorderBootSector(Sector& boot) const {
    // kRecorderVolumeStart is already a byte address, so unlike the PC sectors it is not
    // multiplied by the sector size.
    if (const BootRead r = SignedSector(kRecorderVolumeStart, boot); r != BootRead::kOk) return r;
    return RecorderVolumeType(boot) == VolumeType::Unknown ? BootRead::kUnknownType : BootRead::kOk;
}

bool CardReader::Directory(uint64_t root, std::span<uint8_t, kDirectoryBytes> bytes) const {
    return m_read(root, bytes.data(), bytes.size());
}

bool CardReader::LockMapOf(uint64_t root, LockMap& locks) const {
    return m_read(RootSectorAddress(root, kLockMapRootSector), &locks, sizeof locks);
}

bool CardReader::FileHeader(uint64_t root, uint32_t firstCluster, Sector& header) const {
    // Clusters below kRootCluster are refused without a read and give false, just as a failed read
    // does.
    return firstCluster >= kRootCluster && m_read(FileAddress(root, firstCluster), header.data(), header.size());
}

// ---------------------------------------------------------------------------------------------

namespace {

// The recorder header's bytes from the slot's AVI header sector.
void PatchFromSlotHeader(FileEntry& e, uint8_t dirIndex, const Sector& header) {
    // Only cName, both first-cluster halves, nLockFlags and nDateHigh keep their directory values,
    // so FirstCluster and GroupKey still work after the patch.
    const uint8_t* const h = header.data();
    std::memset(e.zero, 0, sizeof e.zero);
    e.nResolution = recdata::ResolutionCode(Le32(h + slot::kWidth), Le32(h + slot::kHeight));
    e.nDirIndex = dirIndex;
    e.nFps = h[slot::kVideoRate];
    std::memcpy(e.startTime, h + slot::kStartTime, sizeof e.startTime);
    e.nTotalFrames = Le32(h + slot::kTotalFrames);
    // A header that reports 0 frames marks the entry damaged; any other count clears the flag.
    e.bDamaged = e.nTotalFrames == 0 ? 1 : 0;
    e.nGroup = h[slot::kGroupNumber];
}

}  // namespace

SlotScan ScanRecordingSlots(const CardReader& reader, std::array<FileEntry, kDirEntries>& directory) {
    SlotScan scan;
    // Every error path returns a copy with the entries cleared, so no partial list reaches the
    // caller.
    const auto fail = [&scan](SlotScanError error) {
        scan.error = error;
        scan.entries.clear();
        return scan;
    };

    // The PC volume must be the recorder's.
    Sector sector{};
    // An unsigned sector at either location, or any other result besides a read failure, counts as
    // not the recorder's PC volume.
    switch (reader.PcBootSector(sector)) {
        case BootRead::kOk: break;
        case BootRead::kReadFailed: return fail(SlotScanError::kReadFailed);
        default: return fail(SlotScanError::kNotRecorderPc);
    }
    // The five mark bytes are read from whichever boot sector PcBootSector left in sector.
    if (std::memcmp(sector.data() + offsetof(BootParameters, oemName), kPcOemName, 5) != 0)
        return fail(SlotScanError::kNotRecorderPc);

    // The recorder volume's data area.
    switch (reader.RecorderBootSector(sector)) {
        case BootRead::kOk: break;
        case BootRead::kReadFailed: return fail(SlotScanError::kReadFailed);
        default: return fail(SlotScanError::kBadVolume);
    }
    const auto info = ParseVolumeBootSector(sector);
    if (!info.ok() || !info.value.HasRoomForRootCluster()) {
        KIV_TRACE("card scan - recorder volume: %s\n", LayoutErrorText(info.error));
        return fail(SlotScanError::kBadVolume);
    }
    // volumeDataOffset is relative to the recorder volume; rootAddress adds the volume's start to
    // it.
    scan.volumeDataOffset = info.value.DataStartBytes();
    scan.rootAddress = RecorderRootAddress(info.value);

    static_assert(sizeof directory == kDirectoryBytes);
    if (!reader.Directory(scan.rootAddress, std::span<uint8_t, kDirectoryBytes>(
                                                reinterpret_cast<uint8_t*>(directory.data()), kDirectoryBytes)))
        return fail(SlotScanError::kReadFailed);

    // The recorder's own entries start with 'P'; its folders with 'D'. Anything else is not a
    // directory the recorder wrote.
    for (uint32_t d = 0; d < kDirEntries; ++d) {
        const uint8_t first = directory[d].cName;
        const DirEntryUse use = EntryUse(first);
        // Entries after the end marker are neither checked nor scanned.
        if (use == DirEntryUse::kEnd) break;
        if (use == DirEntryUse::kDeleted || first == 'D' || first == 'P') continue;
        KIV_TRACE("card scan - entry %u is no recording slot (0x%02x)\n", d, first);
        return fail(SlotScanError::kBadEntry);
    }
    // The card file system's recordings, so each keeps the number the play list gives it.
    for (const DirRecording& r : RecordingEntries(std::span<const uint8_t, kDirectoryBytes>(
                                                      reinterpret_cast<const uint8_t*>(directory.data()), kDirectoryBytes),
                                                  scan.rootAddress, reader.CardBytes())) {
        // r.number becomes nDirIndex and is truncated to 8 bits.
        FileEntry& e = directory[r.position];
        // A header that cannot be read aborts the whole scan, while a header that fails
        // SlotHoldsRecording only skips that entry.
        if (!reader.FileHeader(scan.rootAddress, e.FirstCluster(), sector)) return fail(SlotScanError::kReadFailed);
        if (!SlotHoldsRecording(sector)) continue;
        PatchFromSlotHeader(e, static_cast<uint8_t>(r.number), sector);
        scan.entries.push_back(&e);
    }
    if (scan.entries.empty()) return fail(SlotScanError::kNoRecordings);

    LockMap locks{};
    if (!reader.LockMapOf(scan.rootAddress, locks)) return fail(SlotScanError::kReadFailed);
    // nDirIndex selects the lock pair, and the pair's second byte is stored; the lock map is only
    // read once at least one recording was found.
    for (FileEntry* e : scan.entries) e->nLockFlags = locks.pairs[e->nDirIndex][1];
    return scan;
}

}  // namespace card
