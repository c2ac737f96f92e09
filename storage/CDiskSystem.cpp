// The steps every card command shares: finding the card, letting go of its volumes, the
// recorder volume's data start, and writing the recorder volume or the whole-card volume.
#include "storage/CDiskSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DriveCatalog.h"
#include "platform/Trace.h"
#include "platform/VolumeControl.h"

using platform::RawAccess;
using platform::RawError;

namespace {

// A volume device text is this prefix, the letter and a colon.
constexpr char kVolumeDevicePrefix[] = "\\\\.\\";

// FATs are written in runs of at most this many sectors.
constexpr uint32_t kFatRunSectors = 64;
// Bytes of the FAT that hold the chains of one slot (4096 entries of 4 bytes).
constexpr uint32_t kSlotFatBytes = card::kSlotClusters * 4;
// The FAT entries that every volume starts with (media, end of chain, the root cluster).
constexpr uint32_t kFatHeadEntries = 3;

}  // namespace

CDiskSystem::~CDiskSystem() { Close(); }

std::optional<char> CDiskSystem::DriveLetterOf(const std::string& strDrive) {
    std::string_view text = strDrive;
    if (text.starts_with(kVolumeDevicePrefix)) text.remove_prefix(std::size(kVolumeDevicePrefix) - 1);
    if (text.empty() || (text.size() > 1 && text[1] != ':')) return std::nullopt;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c >= 0x80 || !std::isalpha(c)) return std::nullopt;
    return static_cast<char>(std::toupper(c));
}

bool CDiskSystem::GetDiskInfo(char cDrive, bool bSizeCheck, int& nDrive, int& nPartition,
                              uint64_t& nTotalSectors, int& nStatus) {
    CardDrive drive;
    const bool found = FindCard(std::string(1, cDrive), bSizeCheck, drive, nStatus);
    if (!found) return false;
    nDrive = drive.number;
    nPartition = drive.partition;
    nTotalSectors = drive.totalSectors;
    return true;
}

bool CDiskSystem::FindCard(const std::string& strDrive, bool bSizeCheck, CardDrive& drive,
                           int& nStatus, const platform::CatalogDisk* chosen) {
    nStatus = kStatusDriveFailed;
    const std::optional<char> letter = DriveLetterOf(strDrive);
    if (!letter) return false;
    // The disk and its volume from one look: a disk that comes meanwhile cannot stand in.
    std::optional<platform::CatalogDisk> disk = platform::DefaultDriveCatalog()->DiskOfLetter(*letter);
    if (!disk || disk->number == platform::kNoDriveNumber) return false;
    const auto volume = std::find_if(disk->volumes.begin(), disk->volumes.end(),
                                     [&](const platform::CatalogVolume& v) { return v.letter == *letter; });
    if (volume == disk->volumes.end()) return false;
    {
        // Refused is no missing volume: the drive open that follows asks the disk service.
        platform::RawDevice handle;
        const RawError e = handle.Open(volume->node, RawAccess::kRead);
        if (e != RawError::kNone && e != RawError::kAccessDenied) return false;
    }
    if (chosen && !platform::IsSameDisk(*disk, *chosen)) {
        KIV_TRACE("CDiskSystem - drive %c is no longer the disk chosen\n", *letter);
        return false;
    }
    drive.number = disk->number;
    drive.partition = volume->partition;
    drive.totalSectors = disk->sizeBytes / platform::kSectorSize;
    drive.disk = std::move(*disk);
    if (drive.totalSectors == 0) return false;
    if (bSizeCheck && drive.totalSectors <= card::kSmallCardSectors) {
        nStatus = kStatusSmallCard;
        return false;
    }
    nStatus = kStatusOk;
    return true;
}

bool CDiskSystem::IsStillListed(const CardDrive& drive) {
    const std::optional<platform::CatalogDisk> now = platform::DefaultDriveCatalog()->DiskOfNumber(drive.number);
    return now && platform::IsSameDisk(*now, drive.disk);
}

bool CDiskSystem::ReleaseVolumes(const CardDrive& drive, bool bDismount) {
    platform::DriveCatalog& catalog = *platform::DefaultDriveCatalog();
    const int nDrive = drive.number;
    if (!IsStillListed(drive)) {
        KIV_TRACE("CDiskSystem - drive %d names another disk by now\n", nDrive);
        return false;
    }
    if (!bDismount) {
        // The writes stay clear of the mounted file systems: they only must not lag behind.
        if (RawError e = platform::FlushDisk(catalog, nDrive); e != RawError::kNone)
            KIV_TRACE("CDiskSystem - flush of drive %d: %s\n", nDrive, platform::RawErrorText(e));
        return true;
    }
    const RawError e = platform::DismountDisk(catalog, nDrive);
    // A mount still in use was detached lazily: no new access reaches it.
    if (e == RawError::kNone || e == RawError::kBusy) return true;
    KIV_TRACE("CDiskSystem - dismount of drive %d failed: %s\n", nDrive, platform::RawErrorText(e));
    return false;
}

bool CDiskSystem::ReadAt(uint64_t nAddress, void* pBuffer, size_t n) {
    return SetDevicePointer64(nAddress, kFileBegin) && ReadDevice(pBuffer, n);
}

bool CDiskSystem::WriteAt(uint64_t nAddress, const void* pBuffer, size_t n) {
    if (SetDevicePointer64(nAddress, kFileBegin) && WriteDevice(pBuffer, n)) return true;
    KIV_TRACE("CDiskSystem - write of %zu bytes at 0x%llx failed\n", n,
              static_cast<unsigned long long>(nAddress));
    return false;
}

void CDiskSystem::Report(ProgressCallback pfnProgress, uint32_t nUser, uint32_t nPercent) {
    if (pfnProgress) pfnProgress(nUser, nPercent);
}

uint64_t CDiskSystem::BuildRecordFiles(uint64_t nTotalSectors, bool bWrite) {
    card::Sector boot{};
    if (!ReadAt(card::kRecorderVolumeStart, boot.data(), boot.size())) {
        Close();
        return 0;
    }
    const auto parsed = card::ParseVolumeBootSector(boot);
    if (!parsed.ok() || !parsed.value.HasRoomForRootCluster()) {
        KIV_TRACE("CDiskSystem::BuildRecordFiles - no recorder volume: %s\n",
                  card::LayoutErrorText(parsed.ok() ? card::LayoutError::NoDataStart : parsed.error));
        return 0;
    }
    const card::BootSectorInfo& info = parsed.value;
    const uint64_t dataStart = info.DataStartBytes();
    if (!bWrite) return dataStart;

    // Slots are runs of 4096 clusters of 32 KiB.
    const uint64_t used = uint64_t{info.rootDirSectors} + uint64_t{info.numberOfFats} * info.sectorsPerFat +
                          info.reservedSectors;
    if (info.sectorsPerCluster != card::kRecorderSectorsPerCluster || info.totalSectors <= used)
        return 0;
    const uint32_t clusters = static_cast<uint32_t>((info.totalSectors - used) / info.sectorsPerCluster);
    // Cluster 2 is the root cluster, so a slot's last cluster must stay inside the data region.
    const uint32_t slots = clusters ? std::min(card::kMaxSlots, (clusters - 1) / card::kSlotClusters) : 0;
    m_nSlots = slots;

    const uint64_t root = card::kRecorderVolumeStart + dataStart;
    if (slots > 0) {
        const std::vector<uint8_t> directory = card::BuildRecorderDirectory(slots);
        const size_t bytes = (size_t{slots - 1} * sizeof(DirFileEntry) / card::kSectorSize + 1) *
                             card::kSectorSize;
        if (!WriteAt(root, directory.data(), bytes)) return 0;
    }
    const card::Sector size = card::BuildSizeSector(nTotalSectors);
    if (!WriteAt(card::RootSectorAddress(root, card::kSizeRootSector), size.data(), size.size()))
        return 0;

    // The slot chains, written into the FAT that the format left with its first entries only.
    const size_t fatBytes = size_t{slots} * kSlotFatBytes + card::kSectorSize;
    if (fatBytes > uint64_t{info.sectorsPerFat} * card::kSectorSize) return 0;
    const uint64_t fatAddress =
        card::kRecorderVolumeStart + uint64_t{info.reservedSectors} * card::kSectorSize;
    std::vector<uint8_t> fat(fatBytes);
    if (!ReadAt(fatAddress, fat.data(), fat.size())) return 0;
    card::VolumeLayout chains;
    chains.kind = card::VolumeKind::Recorder;
    chains.slotCount = slots;
    const uint32_t slotEnd = card::kFirstSlotCluster + card::kSlotClusters * slots;
    for (uint32_t c = card::kFirstSlotCluster; c < slotEnd; ++c) {
        const uint32_t entry = card::FatEntry(chains, c);
        std::memcpy(fat.data() + size_t{c} * 4, &entry, 4);
    }
    if (!WriteAt(fatAddress, fat.data(), fat.size())) return 0;
    std::vector<uint8_t> check(fatBytes);
    if (!ReadAt(fatAddress, check.data(), check.size()) || check != fat) {
        KIV_TRACE("CDiskSystem::BuildRecordFiles - FAT does not read back as written\n");
        return 0;
    }
    return dataStart;
}

bool CDiskSystem::FormatFAT32(uint64_t nTotalSectors, int nType, ProgressCallback pfnProgress,
                              uint32_t nUser) {
    const bool wholeCard = nType == kWholeCardVolume;
    if (!wholeCard && nType != kRecorderVolume) return false;
    const auto computed = wholeCard ? card::ComputeWholeCardGeometry(nTotalSectors)
                                    : card::ComputeRecorderGeometry(nTotalSectors);
    if (!computed.ok()) {
        KIV_TRACE("CDiskSystem::FormatFAT32 - %s\n", card::LayoutErrorText(computed.error));
        return false;
    }
    const card::VolumeLayout& layout = computed.value;
    m_nHeads = layout.geometry.heads;
    m_nSectorsPerTrack = layout.geometry.sectorsPerTrack;
    m_nCylinders = layout.geometry.cylinders;

    // The boot sector goes out without its signature and cluster size; they are set last, so
    // a volume whose format was cut short carries no valid boot sector.
    std::vector<uint8_t> reserved = card::BuildReservedArea(layout);
    reserved[offsetof(card::BootParameters, sectorsPerCluster)] = 0;
    reserved[510] = reserved[511] = 0;
    if (!WriteAt(layout.VolumeAddress(), reserved.data(), reserved.size())) return false;

    const uint64_t planned = uint64_t{layout.sectorsPerCluster} + layout.reservedSectors +
                             uint64_t{layout.numberOfFats} * layout.sectorsPerFat;
    uint64_t written = layout.reservedSectors;
    std::vector<uint8_t> run(size_t{kFatRunSectors} * card::kSectorSize);
    for (uint32_t fat = 0; fat < layout.numberOfFats; ++fat) {
        for (uint32_t sector = 0; sector < layout.sectorsPerFat; sector += kFatRunSectors) {
            const uint32_t count = std::min(kFatRunSectors, layout.sectorsPerFat - sector);
            std::fill(run.begin(), run.end(), 0);
            if (sector == 0) {
                for (uint32_t c = 0; c < kFatHeadEntries; ++c) {
                    const uint32_t entry = card::FatEntry(layout, c);
                    std::memcpy(run.data() + size_t{c} * 4, &entry, 4);
                }
            }
            if (!WriteAt(layout.FatAddress(fat) + uint64_t{sector} * card::kSectorSize, run.data(),
                         size_t{count} * card::kSectorSize))
                return false;
            written += count;
            if (wholeCard) Report(pfnProgress, nUser, static_cast<uint32_t>(written * 100 / planned));
        }
    }

    const std::vector<uint8_t> rootCluster(layout.ClusterBytes(), 0);
    if (!WriteAt(layout.RootAddress(), rootCluster.data(), rootCluster.size())) return false;

    card::Sector boot{};
    if (!ReadAt(layout.VolumeAddress(), boot.data(), boot.size())) return false;
    boot[510] = card::kBootSignature[0];
    boot[511] = card::kBootSignature[1];
    boot[offsetof(card::BootParameters, sectorsPerCluster)] = layout.sectorsPerCluster;
    if (!WriteAt(layout.VolumeAddress(), boot.data(), boot.size())) return false;

    if (wholeCard) Report(pfnProgress, nUser, 100);
    return true;
}

