#pragma once
// The recorder card's layout, byte by byte: the partition table and the small PC-visible
// FAT16 volume with the player copy, the two firmware staging areas, the recorder's own
// FAT32-like volume at byte 0x20000000 (boot sector, FSInfo, FAT, root cluster with the
// directory of 128 MiB recording slots, lock map, size and settings sectors), and the single
// FAT32 volume that the remove format leaves. Pure: builds and parses sectors in memory, no I/O.
// All multi-byte values are little-endian; addresses are card byte addresses unless a name
// says otherwise; a sector is 512 bytes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/RecorderCardShape.h"

static_assert(std::endian::native == std::endian::little, "card records are read in place");

namespace card {

using Sector = std::array<uint8_t, 512>;

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint8_t kBootSignature[2] = {0x55, 0xAA};

// ---- Map of a formatted card (card sectors) ------------------------------------------------
inline constexpr uint32_t kMbrSector = 0;
inline constexpr uint32_t kPcBootSector = platform::kRecorderPartitionSector;
inline constexpr uint32_t kPcReservedSectors = 2;
inline constexpr uint32_t kPcFatCount = 2;
inline constexpr uint32_t kPcFatSectors = 63;
inline constexpr uint32_t kPcFat1Sector = 6;
inline constexpr uint32_t kPcFat2Sector = 69;
inline constexpr uint32_t kPcRootDirSector = 132;
inline constexpr uint32_t kPcRootEntries = 512;
inline constexpr uint32_t kPcRootDirSectors = kPcRootEntries * 32 / kSectorSize;
inline constexpr uint32_t kPcDataSector = 164;
inline constexpr uint32_t kPcVolumeSectors = 1032160;
inline constexpr uint32_t kPcSectorsPerCluster = 64;
inline constexpr uint32_t kPcClusterSize = kPcSectorsPerCluster * kSectorSize;
inline constexpr uint32_t kPcDataClusters =
    (kPcVolumeSectors - (kPcDataSector - kPcBootSector)) / kPcSectorsPerCluster;
inline constexpr uint32_t kPcVolumeEndSector = kPcBootSector + kPcVolumeSectors;
inline constexpr uint64_t kPlayerCopyAddress = uint64_t{kPcDataSector} * kSectorSize;
inline constexpr uint16_t kFat16EndOfChain = 0xFFFF;
static_assert(kPcFat1Sector + kPcFatSectors == kPcFat2Sector);
static_assert(kPcFat2Sector + kPcFatSectors == kPcRootDirSector);
static_assert(kPcRootDirSector + kPcRootDirSectors == kPcDataSector);
static_assert((kPcDataClusters + 2) * 2 <= kPcFatSectors * kSectorSize, "FAT covers the volume");

// The card template (first 164 sectors, resource RAWDATA 260).
inline constexpr uint32_t kTemplateSectors = kPcDataSector;
inline constexpr uint32_t kTemplateSize = kTemplateSectors * kSectorSize;
inline constexpr uint32_t kTemplatePartitionSectors = 0x00EEF3FC;  // patched by the format
inline constexpr uint32_t kPartitionCountOffset = 458;

// Player entries in the PC root directory (entries 1 and 2 of sector 132).
inline constexpr char kPlayerFileName[] = "KivPlayer.exe";
inline constexpr char kPlayerShortName[12] = "KIVPLA~1EXE";
inline constexpr char kPcVolumeLabel[12] = "DI_VERO    ";
inline constexpr char kPcOemName[6] = "DUZIZ";
inline constexpr uint32_t kPlayerFirstCluster = 2;
// Clusters whose chain fits the first sector of a PC FAT (entries 2 to 255).
inline constexpr uint32_t kPlayerClustersPerFatSector = kSectorSize / 2 - 2;

// Firmware staging areas.
inline constexpr uint64_t kStagingAreaA = 0x1F800000;
inline constexpr uint64_t kStagingAreaASize = 5u << 20;
inline constexpr uint64_t kStagingAreaB = 0x1FD00000;
inline constexpr uint64_t kStagingAreaBSize = 3u << 20;
inline constexpr uint32_t kStagingBlockSize = 102400;
inline constexpr uint32_t kStagingChoiceOffset = 0xA81F8;  // a non-zero u32 here picks area A
inline constexpr uint8_t kStagingEmptyByte = 0xFF;

// ---- Recorder volume -----------------------------------------------------------------------
inline constexpr uint64_t kRecorderVolumeStart = 0x20000000;
inline constexpr uint32_t kRecorderVolumeStartSector = kRecorderVolumeStart / kSectorSize;
inline constexpr uint64_t kMaxVolumeSectors = 0x4000000;  // 32 GiB: larger is refused
inline constexpr uint64_t kSmallCardSectors = platform::kSmallCardSectors;
inline constexpr uint8_t kRecorderSectorsPerCluster = 64;
inline constexpr uint8_t kWholeCardSectorsPerCluster = 8;
inline constexpr uint32_t kClusterSize = kRecorderSectorsPerCluster * kSectorSize;
inline constexpr uint32_t kRootCluster = 2;
inline constexpr uint16_t kFsInfoSector = 1;
inline constexpr uint16_t kBackupBootSector = 6;
inline constexpr uint16_t kBackupFsInfoSector = 7;
// The FSInfo sector and the backup boot sector number in the reserved-sector formula.
inline constexpr uint32_t kReservedBase = 7;
inline constexpr uint32_t kVolumeSerial = 0x12345678;
inline constexpr char kRecorderFsType[9] = "DOZE    ";
inline constexpr char kWholeCardFsType[9] = "FAT32   ";
inline constexpr uint32_t kFat32Media = 0x0FFFFFF8;
inline constexpr uint32_t kFat32EndOfChain = 0x0FFFFFFF;
inline constexpr uint32_t kFat32EntriesPerSector = kSectorSize / 4;
inline constexpr uint32_t kMaxFat32Size = 0xFFFFF;  // readers refuse larger FATs

// Recording slots.
inline constexpr uint32_t kSlotClusters = 4096;
inline constexpr uint64_t kSlotSize = uint64_t{kSlotClusters} * kClusterSize;
inline constexpr uint32_t kFirstSlotCluster = 3;
inline constexpr uint32_t kMaxSlots = 256;
inline constexpr char kSlotRecordingMark[4] = {'R', 'I', 'F', 'F'};
// Tail areas of a slot, 32 KiB each.
inline constexpr uint64_t kTailAreaSize = 0x8000;
inline constexpr uint64_t kTailIQOffset = 0x7FE8000;
inline constexpr uint64_t kTailGSensorOffset = 0x7FF0000;
inline constexpr uint64_t kTailGpsOffset = 0x7FF8000;
inline constexpr char kTailIQMark[4] = {'Z', 'T', 'I', 'Q'};
inline constexpr char kTailGSensorMark[4] = {'Z', 'T', 'G', 'S'};
inline constexpr char kTailGpsMark[4] = {'Z', 'T', 'G', 'I'};
static_assert(kTailGpsOffset + kTailAreaSize == kSlotSize);

// Root cluster, by sector within it.
inline constexpr uint32_t kDirEntries = 256;
inline constexpr uint32_t kDirectoryBytes = kDirEntries * 32;
inline constexpr uint32_t kLockMapRootSector = 16;
inline constexpr uint32_t kSizeRootSector = 17;
inline constexpr uint32_t kSettingsRootSector = 18;

// Directory entry attributes and marks.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kAttrNotRecording = 0x80;
inline constexpr uint8_t kDeletedEntryMark = 0xE5;
inline constexpr uint8_t kLongNameLastOrdinal = 0x40;

// Lock map: byte 2i + 1 holds the lock flags of the i-th listed recording.
inline constexpr uint8_t kLockMask = 0x0A;

// Size sector.
inline constexpr char kSizeSectorMark[2] = {'Z', 'T'};
inline constexpr uint16_t kSizeSectorSignature = 0x55AA;

// Settings sector fields (byte offsets).
inline constexpr size_t kSettingsPasswordOffset = 0;
inline constexpr size_t kSettingsPasswordSize = 32;
inline constexpr size_t kSettingsTvSystemOffset = 39;
inline constexpr size_t kSettingsTimeZoneMarkOffset = 40;
inline constexpr size_t kSettingsTimeZoneOffset = 41;
inline constexpr size_t kSettingsResolutionOffset = 42;
inline constexpr size_t kSettingsFrameRateOffset = 43;
inline constexpr size_t kSettingsMicrophoneOffset = 44;
inline constexpr size_t kSettingsGSensorOffset = 45;  // X, Y, Z
inline constexpr size_t kSettingsDeviceMarkOffset = 48;
inline constexpr uint8_t kSettingsMark = 'U';

// ---- On-card records -----------------------------------------------------------------------
#pragma pack(push, 1)

struct PartitionEntry {
    uint8_t bootIndicator;
    uint8_t firstChs[3];
    uint8_t type;
    uint8_t lastChs[3];
    uint32_t firstSector;
    uint32_t sectorCount;
};
static_assert(sizeof(PartitionEntry) == 16);

struct MasterBootRecord {
    uint8_t bootCode[446];
    PartitionEntry partitions[4];
    uint8_t signature[2];
};
static_assert(sizeof(MasterBootRecord) == 512);

// The first 36 bytes of every FAT boot sector.
struct BootParameters {
    uint8_t jump[3];
    char oemName[8];
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t reservedSectors;
    uint8_t numberOfFats;
    uint16_t rootEntries;
    uint16_t totalSectors16;
    uint8_t media;
    uint16_t sectorsPerFat16;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    uint32_t hiddenSectors;
    uint32_t totalSectors32;
};
static_assert(sizeof(BootParameters) == 36);

// Boot sector of a FAT12/FAT16 volume (the PC volume).
struct Fat16BootSector {
    BootParameters bpb;
    uint8_t driveNumber;
    uint8_t reserved1;
    uint8_t extendedSignature;
    uint32_t volumeSerial;
    char volumeLabel[11];
    char fileSystemType[8];
    uint8_t bootCode[448];
    uint8_t signature[2];
};
static_assert(sizeof(Fat16BootSector) == 512);
static_assert(offsetof(Fat16BootSector, fileSystemType) == 54);

// Boot sector of a FAT32-style volume (the recorder volume and the remove-format volume).
struct Fat32BootSector {
    BootParameters bpb;
    uint32_t sectorsPerFat32;
    uint16_t flags;
    uint16_t version;
    uint32_t rootCluster;
    uint16_t fsInfoSector;
    uint16_t backupBootSector;
    uint8_t reserved1[12];
    uint8_t driveNumber;
    uint8_t reserved2;
    uint8_t extendedSignature;
    uint32_t volumeSerial;
    char volumeLabel[11];
    char fileSystemType[8];
    uint8_t bootCode[420];
    uint8_t signature[2];
};
static_assert(sizeof(Fat32BootSector) == 512);
static_assert(offsetof(Fat32BootSector, sectorsPerFat32) == 36);
static_assert(offsetof(Fat32BootSector, volumeLabel) == 71);
static_assert(offsetof(Fat32BootSector, fileSystemType) == 82);

struct FsInfoSector {
    char leadSignature[4];
    uint8_t reserved1[480];
    char structSignature[4];
    uint32_t freeClusters;     // 0xFFFFFFFF: not maintained
    uint32_t nextFreeCluster;
    uint8_t reserved2[14];
    uint8_t signature[2];
};
static_assert(sizeof(FsInfoSector) == 512);
static_assert(offsetof(FsInfoSector, structSignature) == 484);

// A 32-byte directory entry. The card file system lists recordings in this form with three
// fields reused: byte 11 then holds the lock flags, byte 12 the entry's list index, and
// bytes 24-25 the even lock-map byte of its pair.
struct DirFileEntry {
    char name[8];
    char ext[3];
    uint8_t attribute;
    uint8_t reserved;
    uint8_t createTenths;
    uint16_t createTime;
    uint16_t createDate;
    uint16_t accessDate;
    uint16_t firstClusterHigh;
    uint16_t writeTime;
    uint16_t writeDate;
    uint16_t firstClusterLow;
    uint32_t fileSize;

    uint32_t FirstCluster() const { return uint32_t{firstClusterHigh} << 16 | firstClusterLow; }
};
static_assert(sizeof(DirFileEntry) == 32);

struct LongNameEntry {
    uint8_t ordinal;
    char16_t name1[5];
    uint8_t attribute;
    uint8_t type;
    uint8_t checksum;
    char16_t name2[6];
    uint16_t firstCluster;
    char16_t name3[2];
};
static_assert(sizeof(LongNameEntry) == 32);

struct StagingHeader {
    uint32_t imageSum;   // 16-bit word sum of the whole image file
    uint32_t imageSize;  // bytes
    uint8_t zero[504];
};
static_assert(sizeof(StagingHeader) == 512);

struct LockMap {
    uint8_t pairs[kDirEntries][2];  // [i][1]: lock flags of the i-th listed recording
};
static_assert(sizeof(LockMap) == 512);

struct SizeSector {
    char mark[2];                  // "ZT"
    uint32_t volumeSourceSectors;  // card sectors - 0x100000, before the cylinder rounding
    uint16_t signature;            // 0x55AA
    uint8_t zero[504];
};
static_assert(sizeof(SizeSector) == 512);

struct SettingsSector {
    char passwordDigest[kSettingsPasswordSize];  // lowercase hex MD5; all zero: no password
    uint8_t zero[7];
    uint8_t tvSystem;       // 0 NTSC, 1 PAL
    uint8_t timeZoneMark;   // 'U' when timeZoneHours holds a time zone
    int8_t timeZoneHours;   // local time minus UTC
    uint8_t resolution;     // 1 1280x720, 0 VGA
    uint8_t frameRate;      // 1 30 frames/s, 0 15 frames/s
    uint8_t microphone;     // 0 on, 1 off
    uint8_t gSensorSensitivity[3];  // X, Y, Z, 1 to 20
    uint8_t deviceMark;     // 'U' when the device settings are held
    uint8_t recorderOwned[463];     // never changed by this program
};
static_assert(sizeof(SettingsSector) == 512);
static_assert(offsetof(SettingsSector, passwordDigest) == kSettingsPasswordOffset);
static_assert(offsetof(SettingsSector, tvSystem) == kSettingsTvSystemOffset);
static_assert(offsetof(SettingsSector, timeZoneMark) == kSettingsTimeZoneMarkOffset);
static_assert(offsetof(SettingsSector, timeZoneHours) == kSettingsTimeZoneOffset);
static_assert(offsetof(SettingsSector, resolution) == kSettingsResolutionOffset);
static_assert(offsetof(SettingsSector, frameRate) == kSettingsFrameRateOffset);
static_assert(offsetof(SettingsSector, microphone) == kSettingsMicrophoneOffset);
static_assert(offsetof(SettingsSector, gSensorSensitivity) == kSettingsGSensorOffset);
static_assert(offsetof(SettingsSector, deviceMark) == kSettingsDeviceMarkOffset);

#pragma pack(pop)

// A sector's bytes as a record and back.
template <typename Record>
Record FromSector(const Sector& s) {
    return std::bit_cast<Record>(s);
}
template <typename Record>
Sector ToSector(const Record& r) {
    return std::bit_cast<Sector>(r);
}

// ---- Failures ------------------------------------------------------------------------------
enum class LayoutError {
    None,
    VolumeTooLarge,     // more than 0x4000000 sectors: no geometry
    VolumeTooSmall,     // no room for the reserved area, the FAT and the root cluster
    CardTooSmall,       // the card ends before the recorder volume
    CardTooLarge,       // the partition's sector count does not fit 32 bits
    PlayerTooLarge,     // the player copy does not fit the PC volume
    NoBootSignature,    // sector does not end in 55 AA
    BadBytesPerSector,  // not 512
    UnknownFileSystem,  // no FAT12/FAT16/FAT32/DOZE/DUZIZ type
    FatTooLarge,        // 32-bit FAT size above 0xFFFFF
    NoDataStart,        // data start is 0, or below two clusters
    BadCluster,         // cluster number outside the volume
};
const char* LayoutErrorText(LayoutError error);

template <typename T>
struct LayoutResult {
    T value{};
    LayoutError error = LayoutError::None;
    bool ok() const { return error == LayoutError::None; }
};

// ---- Geometry and the volume formulas ------------------------------------------------------
struct DiskGeometry {
    uint8_t heads = 0;
    uint8_t sectorsPerTrack = 0;
    uint16_t cylinders = 0;
};
// Heads and sectors per track by the sector count a volume is derived from; cylinders
// truncated. Nothing above kMaxVolumeSectors.
std::optional<DiskGeometry> LookupGeometry(uint64_t sectors);

enum class VolumeKind {
    Recorder,   // at card sector 0x100000, one FAT, 64 sectors per cluster, "DOZE    "
    WholeCard,  // remove format: at sector 0, two FATs, 8 sectors per cluster, "FAT32   "
};

struct VolumeLayout {
    VolumeKind kind = VolumeKind::Recorder;
    uint64_t cardSectors = 0;     // the card's total sector count
    uint64_t firstCardSector = 0; // where the volume starts on the card
    uint32_t sourceSectors = 0;   // T: the count the geometry is looked up by
    DiskGeometry geometry;
    uint32_t totalSectors = 0;    // S = cylinders x heads x sectors per track
    uint32_t sectorsPerFat = 0;   // F
    uint16_t reservedSectors = 0; // R
    uint8_t numberOfFats = 0;
    uint8_t sectorsPerCluster = 0;
    uint32_t dataStartSector = 0; // R + FATs x F, relative to the volume
    uint32_t dataClusters = 0;    // whole clusters in the data region
    uint32_t slotCount = 0;       // recording slots n (0 for the whole-card volume)

    uint64_t VolumeAddress() const { return firstCardSector * kSectorSize; }
    uint32_t ClusterBytes() const { return uint32_t{sectorsPerCluster} * kSectorSize; }
    // Card byte address of the root cluster (cluster 2).
    uint64_t RootAddress() const {
        return VolumeAddress() + uint64_t{dataStartSector} * kSectorSize;
    }
    uint64_t ClusterAddress(uint32_t cluster) const {
        return RootAddress() + uint64_t{cluster - kRootCluster} * ClusterBytes();
    }
    uint64_t FatAddress(uint32_t fat) const {
        return VolumeAddress() + (uint64_t{reservedSectors} + uint64_t{fat} * sectorsPerFat) *
                                     kSectorSize;
    }
};

// The recorder volume of a card of totalSectors sectors: T = total - 0x100000, geometry, S,
// F = ((S / 64) x 32 >> 12) + 1, R = 7 + 64 - ((7 + F) mod 64) (+64 when 7 + F < 128), data
// start, clusters and the slot count. A slot needs 4096 clusters after the root cluster, so
// n = (clusters - 1) / 4096, at most 256.
LayoutResult<VolumeLayout> ComputeRecorderGeometry(uint64_t totalSectors);
// The single FAT32 volume over the whole card that the remove format writes.
LayoutResult<VolumeLayout> ComputeWholeCardGeometry(uint64_t totalSectors);

// ---- Builders ------------------------------------------------------------------------------
// Partition table with partition 0 over sectorCount sectors from sector 4.
Sector BuildMbr(uint32_t partitionSectorCount);
Sector BuildPcBootSector();

// Local date and time for the FAT time stamps (the caller converts from the clock).
struct FatDateTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// hour << 11 | minute << 5 | second / 2 and (year - 1980) << 9 | month << 5 | day; years
// outside 1980..2107 are clamped to the first or last day FAT can encode.
uint16_t FatTime(const FatDateTime& t);
uint16_t FatDate(const FatDateTime& t);
// The long-name checksum of an 11-byte short name (rotate right, add).
uint8_t ShortNameChecksum(const char (&shortName)[12]);
uint8_t ShortNameChecksum(std::span<const uint8_t, 11> shortName);

struct PlayerCopy {
    uint32_t roundedLength = 0;  // program length rounded up to a multiple of 512
    uint32_t clusters = 0;       // m: clusters 2 to m + 1
};
// Fails with PlayerTooLarge when the copy does not fit the PC volume's data clusters.
LayoutResult<PlayerCopy> PlanPlayerCopy(uint64_t programLength);

// One sector of the PC volume's FAT, to be written at the same index into both FATs.
struct PcFatSector {
    uint32_t index = 0;  // sector within the FAT
    Sector bytes{};
    uint64_t Fat1Address() const { return (uint64_t{kPcFat1Sector} + index) * kSectorSize; }
    uint64_t Fat2Address() const { return (uint64_t{kPcFat2Sector} + index) * kSectorSize; }
};
// Every FAT sector the player chain touches (at least the first, which also holds entries 0
// and 1), in order: a copy longer than one FAT sector can chain runs on into the next ones.
std::vector<PcFatSector> BuildPlayerFatSectors(const PlayerCopy& copy);
// Root directory entries 1 and 2 (64 bytes): the long name and the short entry of the player.
std::array<uint8_t, 64> BuildPlayerEntries(const PlayerCopy& copy, const FatDateTime& localTime);
// The first root directory sector: the volume label, and the player entries when given.
Sector BuildPcRootDirSector(const PlayerCopy* copy, const FatDateTime& localTime);

// The template as stored (the RAWDATA 260 resource): 83968 bytes, partition count 0x00EEF3FC.
std::vector<uint8_t> BuildCardTemplate();
// The template as the format writes it: partition count = totalSectors - 4 and, for a
// programLength above 0, the player chain in both FATs and the player entries stamped with
// localTime. The player bytes themselves go to kPlayerCopyAddress.
LayoutResult<std::vector<uint8_t>> BuildCardTemplate(uint64_t totalSectors,
                                                     uint64_t programLength,
                                                     const FatDateTime& localTime);

Sector BuildStagingMarker();  // all 0xFF: no image staged
StagingHeader BuildStagingHeader(uint32_t imageSum, uint32_t imageSize);
// Area A when the image holds a non-zero u32 at 0xA81F8, else area B.
uint64_t ChooseStagingArea(std::span<const uint8_t> image);

Sector BuildVolumeBootSector(const VolumeLayout& layout);
Sector BuildFsInfoSector();
// The reserved area (R sectors): boot sector, FSInfo, their copies at 6 and 7, zeros.
std::vector<uint8_t> BuildReservedArea(const VolumeLayout& layout);

// The FAT entry of a cluster: for the recorder volume the slot chains, for the whole-card
// volume only entries 0 to 2.
uint32_t FatEntry(const VolumeLayout& layout, uint32_t cluster);
// Sector fatSector (0 to F - 1) of a FAT.
Sector BuildFatSector(const VolumeLayout& layout, uint32_t fatSector);
// FAT sectors that hold a non-zero entry (the rest of the FAT is zero).
uint32_t FatSectorsInUse(const VolumeLayout& layout);

// Directory entry i of a formatted card: "PICT%04d" (i + 1), "AVI", archive, first cluster
// 3 + 4096 i, size 128 MiB.
DirFileEntry BuildSlotEntry(uint32_t slot);
// The root cluster's 16 directory sectors: slotCount entries, then zeros.
std::vector<uint8_t> BuildRecorderDirectory(uint32_t slotCount);
Sector BuildSizeSector(uint64_t cardSectors);
// Sets 'U' and the hours; returns whether the sector changed.
bool SetTimeZone(SettingsSector& settings, int8_t hours);

// ---- Addresses -----------------------------------------------------------------------------
inline uint64_t RootSectorAddress(uint64_t rootAddress, uint32_t rootSector) {
    return rootAddress + uint64_t{rootSector} * kSectorSize;
}
// Start of a recorder file from its first cluster, as readers compute it.
inline uint64_t FileAddress(uint64_t rootAddress, uint32_t firstCluster) {
    return rootAddress + (uint64_t{firstCluster} - kRootCluster) * kClusterSize;
}
inline uint64_t SlotAddress(const VolumeLayout& layout, uint32_t slot) {
    return layout.ClusterAddress(kFirstSlotCluster + slot * kSlotClusters);
}

// ---- Parsing (as readers do) ---------------------------------------------------------------
bool HasBootSignature(std::span<const uint8_t> sector);

// '1' FAT12 or FAT16, '3' FAT32, '0' not recognised.
enum class VolumeType : char { Unknown = '0', Fat16 = '1', Fat32 = '3' };
// The PC volume's boot sector: "FAT12"/"FAT16" at 54, else "FAT32" at 82.
VolumeType PcVolumeType(const Sector& boot);
// The recorder volume's boot sector: "FAT12"/"FAT16" at 54; "FAT32", "DOZE " or "DUZIZ" at 82.
VolumeType RecorderVolumeType(const Sector& boot);
// The recorder's mark on the PC volume: OEM "DUZIZ" (FAT16) or label "DOZE" (FAT32).
bool IsRecorderCard(const Sector& pcBoot, VolumeType pcType);

struct BootSectorInfo {
    VolumeType type = VolumeType::Unknown;
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t numberOfFats = 0;
    uint16_t rootEntries = 0;
    uint32_t totalSectors = 0;    // 16-bit field, or the 32-bit one when it is 0
    uint32_t sectorsPerFat = 0;   // 16-bit for FAT12/16, else 32-bit
    uint32_t rootDirSectors = 0;  // (root entries x 32 + 511) / 512
    uint32_t dataStartSector = 0; // reserved + FATs x FAT size
    uint64_t DataStartBytes() const { return uint64_t{dataStartSector} * kSectorSize; }
    // Card commands also require the data start plus a FAT16 root directory to span at
    // least two clusters.
    bool HasRoomForRootCluster() const {
        return uint64_t{dataStartSector} + rootDirSectors >= 2ull * sectorsPerCluster;
    }
};
// Reads the recorder volume's boot sector the way readers find the data start: signature
// 55 AA, a recognised type, 512 bytes per sector, a 32-bit FAT of at most 0xFFFFF sectors
// and a data start above 0.
LayoutResult<BootSectorInfo> ParseVolumeBootSector(const Sector& boot);

// Readers take the entries with bit 0x20 and neither 0x10 nor 0x80.
inline bool IsRecordingEntry(const DirFileEntry& e) {
    return (e.attribute & kAttrArchive) && !(e.attribute & (kAttrDirectory | kAttrNotRecording));
}
// How readers walk the root directory by an entry's first byte: a 0 ends the directory and an
// entry the recorder deleted (0xE5) is passed over; every reader of the directory keeps to it.
enum class DirEntryUse { kEnd, kDeleted, kInUse };
inline DirEntryUse EntryUse(uint8_t firstByte) {
    if (firstByte == 0) return DirEntryUse::kEnd;
    return firstByte == kDeletedEntryMark ? DirEntryUse::kDeleted : DirEntryUse::kInUse;
}
// One recording of the root directory as every reader lists it: its place among the 256
// entries and its number, which is also its lock-map pair.
struct DirRecording {
    uint32_t position;
    uint32_t number;
};
// True when the file of the entry lies wholly on a card of cardBytes whose recorder root cluster
// is at rootAddress.
bool FileLiesOnCard(const DirFileEntry& e, uint64_t rootAddress, uint64_t cardBytes);
// The recordings of a root directory, in directory order: entries with the recording
// attribute before the first entry that starts with 0 are numbered; those the recorder
// deleted keep their number but are not listed, nor are those whose size names no
// recording (0, or more than their 128 MiB slot, such as the 0xFFFFFFFF of erased flash) or
// that name no slot on the card (a cluster below the root's, or a file running past the
// card's end).
std::vector<DirRecording> RecordingEntries(std::span<const uint8_t, kDirectoryBytes> directory,
                                           uint64_t rootAddress, uint64_t cardBytes);
inline bool IsProtected(uint8_t lockFlags) { return (lockFlags & kLockMask) != 0; }
// A slot holds a recording when it starts with "RIFF".
bool SlotHoldsRecording(std::span<const uint8_t> firstSector);
// "PICT0001.AVI" from the 8.3 fields (trailing blanks dropped).
std::string EntryFileName(const DirFileEntry& e);

}  // namespace card

using card::DirFileEntry;
