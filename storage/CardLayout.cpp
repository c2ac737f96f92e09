/*
 * Computes the FAT geometry of the recorder volume and of a whole-card volume from the card's
 * sector count. It builds the byte images of every sector a format writes: MBR, PC boot sector,
 * the player's FAT16 chain and directory entries, card template, staging sectors, FAT32 boot and
 * FSInfo sectors, FAT sectors, slot directory and size sector. It also parses boot sectors and
 * directory entries read back from a card. Checks that can fail return a LayoutResult with its
 * error field set instead of a value.
 */
#include "storage/CardLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace card {
namespace {

// One row of the geometry table, whose heads and sectors per track apply to any volume of at most
// maxSectors sectors.
struct GeometryRow {
    uint64_t maxSectors;
    uint8_t heads;
    uint8_t sectorsPerTrack;
};
// Rows are in ascending maxSectors, so LookupGeometry takes the first and smallest row that fits.
// A count above the last limit finds no row.
constexpr GeometryRow kGeometryTable[] = {
    {4096, 2, 16},       {0x8000, 4, 16},     {0x10000, 8, 16},   {0x20000, 8, 32},
    {0x80000, 16, 32},   {0x100000, 16, 63},  {0x200000, 33, 63}, {0x400000, 66, 63},
    {0x800000, 132, 63}, {0x4000000, 128, 32},
};
// The last limit equals kMaxVolumeSectors, so every volume size the layout allows has a row.
static_assert(kGeometryTable[std::size(kGeometryTable) - 1].maxSectors == kMaxVolumeSectors);

constexpr uint8_t kPartitionBootable = 0x80;
constexpr uint8_t kPartitionFirstChs[3] = {0x01, 0x01, 0x00};
constexpr uint8_t kPartitionTypeFat32Lba = platform::kRecorderPartitionType;
constexpr uint8_t kPartitionLastChs[3] = {0x83, 0x3F, 0xA5};
constexpr uint8_t kMediaFixed = 0xF8;
constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr uint8_t kPcDriveNumber = 0x80;
constexpr uint32_t kFat16Media = 0xFFF8;

// Zero-fills the whole field and then copies at most N bytes, so shorter text leaves trailing
// zeros and text of N bytes or more gets no terminator.
template <size_t N>
void CopyText(char (&field)[N], const char* text, size_t length) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, length));
}

void SetSignature(uint8_t (&signature)[2]) {
    signature[0] = kBootSignature[0];
    signature[1] = kBootSignature[1];
}

// Compares strlen(text) bytes at offset, so the sector needs no terminator there. Callers pass
// fixed offsets (3, 54, 71, 82) that keep the text inside the sector.
bool TextAt(const Sector& s, size_t offset, const char* text) {
    return std::memcmp(s.data() + offset, text, std::strlen(text)) == 0;
}

// Stores v in host byte order, unaligned.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A recorder volume starts at kRecorderVolumeStartSector and covers the rest of the card, so a
// card no larger than that start is refused. A whole-card volume takes every sector.
LayoutResult<VolumeLayout> ComputeVolume(VolumeKind kind, uint64_t totalSectors) {
    LayoutResult<VolumeLayout> result;
    VolumeLayout& v = result.value;
    v.kind = kind;
    v.cardSectors = totalSectors;
    uint64_t source = totalSectors;
    if (kind == VolumeKind::Recorder) {
        if (totalSectors <= kRecorderVolumeStartSector) {
            result.error = LayoutError::CardTooSmall;
            return result;
        }
        v.firstCardSector = kRecorderVolumeStartSector;
        source = totalSectors - kRecorderVolumeStartSector;
    }
    auto geometry = LookupGeometry(source);
    if (!geometry) {
        result.error = LayoutError::VolumeTooLarge;
        return result;
    }
    // After a successful lookup, source is at most the last table limit, so the cast keeps every
    // bit.
    v.sourceSectors = static_cast<uint32_t>(source);
    v.geometry = *geometry;
    // The volume is rounded down to whole cylinders and may be smaller than source. For example,
    // 1000 sectors take the row of 2 heads and 16 sectors, giving 1000 / 2 / 16 = 31 cylinders and
    // 31 × 2 × 16 = 992 sectors.
    v.totalSectors = uint32_t{geometry->cylinders} * geometry->heads * geometry->sectorsPerTrack;

    // The reserved area is padded so that R + FATs x F is a whole number of clusters.
    const uint32_t spc = kind == VolumeKind::Recorder ? kRecorderSectorsPerCluster
                                                      : kWholeCardSectorsPerCluster;
    const uint32_t fats = kind == VolumeKind::Recorder ? 1 : 2;
    // Counts 4-byte entries at 128 per sector, one per cluster, plus one sector. For example,
    // 1,000,000 clusters give 1,000,000 × 32 >> 12 = 7812, then 7813 sectors, enough for the
    // 1,000,000 entries.
    const uint32_t f = (((v.totalSectors / spc) * 32) >> 12) + 1;
    const uint32_t used = kReservedBase + fats * f;
    // Pads up to the next multiple of spc, adding a whole cluster when used is already a multiple.
    // For example, with spc 64 and used 1000, 1000 % 64 = 40, so r grows by 24 and the data start
    // lands on 1024.
    uint32_t r = kReservedBase + spc - used % spc;
    // On very small volumes one more cluster of padding keeps the data start at 2 × spc or beyond.
    if (used < 2 * spc) r += spc;
    v.sectorsPerCluster = static_cast<uint8_t>(spc);
    v.numberOfFats = static_cast<uint8_t>(fats);
    v.sectorsPerFat = f;
    v.reservedSectors = static_cast<uint16_t>(r);
    v.dataStartSector = r + fats * f;
    // At least one whole cluster must follow the data start, which also keeps dataClusters at 1 or
    // more for the slot count below. The check is done in 64 bits.
    if (uint64_t{v.totalSectors} < uint64_t{v.dataStartSector} + spc) {
        result.error = LayoutError::VolumeTooSmall;
        return result;
    }
    v.dataClusters = (v.totalSectors - v.dataStartSector) / spc;
    if (kind == VolumeKind::Recorder) {
        // Cluster 2 is the root cluster; slot i ends on cluster 4096 (i + 1) + 2, which must
        // still lie in the data region (clusters 2 to dataClusters + 1).
        v.slotCount = std::min(kMaxSlots, (v.dataClusters - 1) / kSlotClusters);
    }
    return result;
}

}  // namespace

// Maps each LayoutError to a fixed text. A value outside the enumeration falls through to "unknown
// error".
const char* LayoutErrorText(LayoutError error) {
    switch (error) {
        case LayoutError::None: return "no error";
        case LayoutError::VolumeTooLarge: return "volume larger than 0x4000000 sectors";
        case LayoutError::VolumeTooSmall: return "volume too small for its root cluster";
        case LayoutError::CardTooSmall: return "card ends before the recorder volume";
        case LayoutError::CardTooLarge: return "card too large for the partition table";
        case LayoutError::PlayerTooLarge: return "player copy does not fit the PC volume";
        case LayoutError::NoBootSignature: return "boot sector lacks 55 AA";
        case LayoutError::BadBytesPerSector: return "bytes per sector is not 512";
        case LayoutError::UnknownFileSystem: return "file-system type not recognised";
        case LayoutError::FatTooLarge: return "FAT larger than 0xFFFFF sectors";
        case LayoutError::NoDataStart: return "no data start";
        case LayoutError::BadCluster: return "cluster outside the volume";
    }
    return "unknown error";
}

// Cylinders are truncated and stored in 16 bits. For example, 8,000,000 sectors fall in the row of
// 132 heads and 63 sectors, giving 8,000,000 / 132 / 63 = 962 cylinders. A count of zero takes the
// first row and gives 0 cylinders.
std::optional<DiskGeometry> LookupGeometry(uint64_t sectors) {
    for (const GeometryRow& row : kGeometryTable) {
        if (sectors <= row.maxSectors) {
            DiskGeometry g;
            g.heads = row.heads;
            g.sectorsPerTrack = row.sectorsPerTrack;
            g.cylinders = static_cast<uint16_t>(sectors / row.heads / row.sectorsPerTrack);
            return g;
        }
    }
    return std::nullopt;
}

LayoutResult<VolumeLayout> ComputeRecorderGeometry(uint64_t totalSectors) {
    return ComputeVolume(VolumeKind::Recorder, totalSectors);
}

LayoutResult<VolumeLayout> ComputeWholeCardGeometry(uint64_t totalSectors) {
    return ComputeVolume(VolumeKind::WholeCard, totalSectors);
}

// ---- PC volume ---------------------------------------------------------------------------

Sector BuildMbr(uint32_t partitionSectorCount) {
    MasterBootRecord mbr{};
    PartitionEntry& p = mbr.partitions[0];
    p.bootIndicator = kPartitionBootable;
    std::memcpy(p.firstChs, kPartitionFirstChs, 3);
    p.type = kPartitionTypeFat32Lba;
    std::memcpy(p.lastChs, kPartitionLastChs, 3);
    p.firstSector = kPcBootSector;
    p.sectorCount = partitionSectorCount;
    SetSignature(mbr.signature);
    return ToSector(mbr);
}

// Every field comes from constants, so the PC volume is the same on every card. hiddenSectors
// equals its starting sector, and the OEM name sits at offset 3, where IsRecorderCard looks for
// it.
Sector BuildPcBootSector() {
    Fat16BootSector b{};
    b.bpb.jump[0] = 0xEB;
    b.bpb.jump[1] = 0x3C;
    b.bpb.jump[2] = 0x90;
    CopyText(b.bpb.oemName, kPcOemName, 5);
    b.bpb.bytesPerSector = kSectorSize;
    b.bpb.sectorsPerCluster = kPcSectorsPerCluster;
    b.bpb.reservedSectors = kPcReservedSectors;
    b.bpb.numberOfFats = kPcFatCount;
    b.bpb.rootEntries = kPcRootEntries;
    b.bpb.media = kMediaFixed;
    b.bpb.sectorsPerFat16 = kPcFatSectors;
    b.bpb.sectorsPerTrack = 63;
    b.bpb.heads = 128;
    b.bpb.hiddenSectors = kPcBootSector;
    b.bpb.totalSectors32 = kPcVolumeSectors;
    b.driveNumber = kPcDriveNumber;
    b.extendedSignature = kExtendedBootSignature;
    CopyText(b.volumeLabel, "NO NAME    ", 11);
    CopyText(b.fileSystemType, "FAT16   ", 8);
    SetSignature(b.signature);
    return ToSector(b);
}

// Packs 5 bits of hour, 6 of minute and 5 of seconds halved. For example, 14:30:45 gives 14 × 2048
// + 30 × 32 + 22 = 29654. Years before 1980 give 0, and years after 2107 give 23:59:58.
uint16_t FatTime(const FatDateTime& t) {
    if (t.year < 1980) return 0;
    if (t.year > 2107) return static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    return static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

// Packs the year as an offset from 1980 in the top 7 bits, then 4 bits of month and 5 of day.
// Years outside 1980 to 2107 clamp to the first or the last day the format can hold.
uint16_t FatDate(const FatDateTime& t) {
    if (t.year < 1980) return static_cast<uint16_t>(1 << 5 | 1);
    if (t.year > 2107) return static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    return static_cast<uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
}

uint8_t ShortNameChecksum(std::span<const uint8_t, 11> shortName) {
    uint8_t sum = 0;
    for (uint8_t c : shortName) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

// Only the 11 name bytes are summed, and the twelfth char, the terminator, is left out.
uint8_t ShortNameChecksum(const char (&shortName)[12]) {
    return ShortNameChecksum(
        std::span<const uint8_t, 11>(reinterpret_cast<const uint8_t*>(shortName), 11));
}

// Rounds the length up to whole sectors, then to clusters. For example, 1,000,000 bytes take 1954
// sectors, which is 1,000,448 bytes. A length of 0 plans 0 clusters and is accepted.
LayoutResult<PlayerCopy> PlanPlayerCopy(uint64_t programLength) {
    LayoutResult<PlayerCopy> result;
    const uint64_t rounded = (programLength + kSectorSize - 1) / kSectorSize * kSectorSize;
    const uint64_t clusters = (rounded + kPcClusterSize - 1) / kPcClusterSize;
    if (clusters > kPcDataClusters) {
        result.error = LayoutError::PlayerTooLarge;
        return result;
    }
    result.value.roundedLength = static_cast<uint32_t>(rounded);
    result.value.clusters = static_cast<uint32_t>(clusters);
    return result;
}

// Builds enough FAT16 sectors, at 256 entries each, to reach the chain's last entry. For example,
// a chain ending at entry 301 needs 301 / 256 + 1 = 2 sectors. With no clusters, one sector holds
// only entries 0 and 1.
std::vector<PcFatSector> BuildPlayerFatSectors(const PlayerCopy& copy) {
    constexpr uint32_t kEntriesPerSector = kSectorSize / 2;
    const uint32_t lastEntry = copy.clusters ? kPlayerFirstCluster + copy.clusters - 1 : 1;
    const uint32_t sectors = lastEntry / kEntriesPerSector + 1;
    std::vector<uint16_t> fat(size_t{sectors} * kEntriesPerSector, 0);
    fat[0] = kFat16Media;
    fat[1] = kFat16EndOfChain;
    // Each cluster points to the next and the last one ends the chain. The copy.clusters test
    // skips the loop for an empty copy.
    for (uint32_t c = kPlayerFirstCluster; c <= lastEntry && copy.clusters; ++c)
        fat[c] = c == lastEntry ? kFat16EndOfChain : static_cast<uint16_t>(c + 1);
    std::vector<PcFatSector> out(sectors);
    for (uint32_t i = 0; i < sectors; ++i) {
        out[i].index = i;
        std::memcpy(out[i].bytes.data(), &fat[size_t{i} * kEntriesPerSector], kSectorSize);
    }
    return out;
}

// Produces 64 bytes: one long-name entry, which is both the first and the last piece, followed by
// its short entry. Each of the 13 name bytes is widened to one UTF-16 unit and split 5, 6 and 2
// over name1, name2 and name3.
std::array<uint8_t, 64> BuildPlayerEntries(const PlayerCopy& copy, const FatDateTime& localTime) {
    static_assert(sizeof(kPlayerFileName) - 1 == 13, "the long name fills exactly one entry");
    char16_t name[13];
    for (size_t i = 0; i < 13; ++i) name[i] = static_cast<unsigned char>(kPlayerFileName[i]);

    LongNameEntry lfn{};
    lfn.ordinal = kLongNameLastOrdinal | 1;
    lfn.attribute = kAttrLongName;
    lfn.type = 0;
    lfn.checksum = ShortNameChecksum(kPlayerShortName);
    lfn.firstCluster = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&lfn) + offsetof(LongNameEntry, name1), name, 10);
    std::memcpy(reinterpret_cast<uint8_t*>(&lfn) + offsetof(LongNameEntry, name2), name + 5, 12);
    std::memcpy(reinterpret_cast<uint8_t*>(&lfn) + offsetof(LongNameEntry, name3), name + 11, 4);

    DirFileEntry e{};
    std::memcpy(e.name, kPlayerShortName, 8);
    std::memcpy(e.ext, kPlayerShortName + 8, 3);
    e.attribute = kAttrArchive;
    const uint16_t time = FatTime(localTime), date = FatDate(localTime);
    e.createTime = time;
    e.createDate = date;
    e.accessDate = date;
    e.writeTime = time;
    e.writeDate = date;
    // An empty copy gets first cluster 0, as an empty FAT file does.
    const uint32_t first = copy.clusters ? kPlayerFirstCluster : 0;
    e.firstClusterHigh = static_cast<uint16_t>(first >> 16);
    e.firstClusterLow = static_cast<uint16_t>(first);
    // The size is the sector-rounded length, so the file includes the zero padding written after
    // the program.
    e.fileSize = copy.roundedLength;

    std::array<uint8_t, 64> out{};
    std::memcpy(out.data(), &lfn, 32);
    std::memcpy(out.data() + 32, &e, 32);
    return out;
}

// Entry 0 is the volume label and entries 1 and 2 are the player's. The rest of the sector stays
// zero, so the next entry's first byte ends the directory.
Sector BuildPcRootDirSector(const PlayerCopy* copy, const FatDateTime& localTime) {
    Sector s{};
    DirFileEntry label{};
    std::memcpy(label.name, kPcVolumeLabel, 8);
    std::memcpy(label.ext, kPcVolumeLabel + 8, 3);
    label.attribute = kAttrVolumeLabel;
    std::memcpy(s.data(), &label, 32);
    if (copy) {
        const auto entries = BuildPlayerEntries(*copy, localTime);
        std::memcpy(s.data() + 32, entries.data(), entries.size());
    }
    return s;
}

// A template of kTemplateSize zero bytes holding the MBR, PC boot sector, both FAT copies with no
// chain, and a root directory with only the label. Its partition count is
// kTemplatePartitionSectors until the other overload patches it.
std::vector<uint8_t> BuildCardTemplate() {
    std::vector<uint8_t> t(kTemplateSize, 0);
    auto put = [&t](uint32_t sector, const Sector& s) {
        std::memcpy(t.data() + size_t{sector} * kSectorSize, s.data(), kSectorSize);
    };
    put(kMbrSector, BuildMbr(kTemplatePartitionSectors));
    put(kPcBootSector, BuildPcBootSector());
    const Sector fat = BuildPlayerFatSectors(PlayerCopy{}).front().bytes;
    put(kPcFat1Sector, fat);
    put(kPcFat2Sector, fat);
    put(kPcRootDirSector, BuildPcRootDirSector(nullptr, FatDateTime{}));
    return t;
}

// Refuses cards that end before the recorder volume or whose partition count would not fit 32
// bits. It then patches the count at kPartitionCountOffset and, when programLength is not 0, adds
// the player's FAT chain and directory entries.
LayoutResult<std::vector<uint8_t>> BuildCardTemplate(uint64_t totalSectors,
                                                     uint64_t programLength,
                                                     const FatDateTime& localTime) {
    LayoutResult<std::vector<uint8_t>> result;
    if (totalSectors <= kRecorderVolumeStartSector) {
        result.error = LayoutError::CardTooSmall;
        return result;
    }
    if (totalSectors - kPcBootSector > UINT32_MAX) {
        result.error = LayoutError::CardTooLarge;
        return result;
    }
    std::vector<uint8_t> t = BuildCardTemplate();
    PutU32(t.data() + kPartitionCountOffset, static_cast<uint32_t>(totalSectors - kPcBootSector));
    if (programLength > 0) {
        const auto plan = PlanPlayerCopy(programLength);
        if (!plan.ok()) {
            result.error = plan.error;
            return result;
        }
        for (const PcFatSector& s : BuildPlayerFatSectors(plan.value)) {
            // Fat1Address and Fat2Address serve here as byte offsets into the template, which
            // begins at card byte 0.
            std::memcpy(t.data() + s.Fat1Address(), s.bytes.data(), kSectorSize);
            std::memcpy(t.data() + s.Fat2Address(), s.bytes.data(), kSectorSize);
        }
        const Sector root = BuildPcRootDirSector(&plan.value, localTime);
        std::memcpy(t.data() + size_t{kPcRootDirSector} * kSectorSize, root.data(), kSectorSize);
    }
    result.value = std::move(t);
    return result;
}

// ---- Staging areas -------------------------------------------------------------------------

Sector BuildStagingMarker() {
    Sector s;
    s.fill(kStagingEmptyByte);
    return s;
}

// Only the image's sum and size are set, and every other header field is zero.
StagingHeader BuildStagingHeader(uint32_t imageSum, uint32_t imageSize) {
    StagingHeader h{};
    h.imageSum = imageSum;
    h.imageSize = imageSize;
    return h;
}

// A non-zero 32-bit word at kStagingChoiceOffset selects area A. An image too short to hold that
// word, or with zero there, goes to area B.
uint64_t ChooseStagingArea(std::span<const uint8_t> image) {
    if (image.size() >= kStagingChoiceOffset + 4) {
        uint32_t v;
        std::memcpy(&v, image.data() + kStagingChoiceOffset, 4);
        if (v != 0) return kStagingAreaA;
    }
    return kStagingAreaB;
}

// ---- Recorder volume -----------------------------------------------------------------------

Sector BuildVolumeBootSector(const VolumeLayout& layout) {
    Fat32BootSector b{};
    b.bpb.jump[0] = 0xE9;
    b.bpb.bytesPerSector = kSectorSize;
    b.bpb.sectorsPerCluster = layout.sectorsPerCluster;
    b.bpb.reservedSectors = layout.reservedSectors;
    b.bpb.numberOfFats = layout.numberOfFats;
    b.bpb.media = kMediaFixed;
    b.bpb.sectorsPerTrack = layout.geometry.sectorsPerTrack;
    b.bpb.heads = layout.geometry.heads;
    b.bpb.totalSectors32 = layout.totalSectors;
    b.sectorsPerFat32 = layout.sectorsPerFat;
    b.rootCluster = kRootCluster;
    b.fsInfoSector = kFsInfoSector;
    b.backupBootSector = kBackupBootSector;
    b.extendedSignature = kExtendedBootSignature;
    b.volumeSerial = kVolumeSerial;
    CopyText(b.volumeLabel, "NO NAME", 7);
    CopyText(b.fileSystemType,
             layout.kind == VolumeKind::Recorder ? kRecorderFsType : kWholeCardFsType, 8);
    SetSignature(b.signature);
    return ToSector(b);
}

// A free count of 0xFFFFFFFF tells readers the count is unknown. The search for free clusters
// starts at cluster 2.
Sector BuildFsInfoSector() {
    FsInfoSector f{};
    std::memcpy(f.leadSignature, "RRaA", 4);
    std::memcpy(f.structSignature, "rrAa", 4);
    f.freeClusters = 0xFFFFFFFF;
    f.nextFreeCluster = 2;
    SetSignature(f.signature);
    return ToSector(f);
}

// Places the boot sector at 0 and its backup, and the FSInfo sector and its backup.
// layout.reservedSectors must exceed every one of these sector numbers for the copies to fall
// inside the area.
std::vector<uint8_t> BuildReservedArea(const VolumeLayout& layout) {
    std::vector<uint8_t> area(size_t{layout.reservedSectors} * kSectorSize, 0);
    const Sector boot = BuildVolumeBootSector(layout), fsinfo = BuildFsInfoSector();
    for (uint32_t n : {0u, uint32_t{kBackupBootSector}})
        std::memcpy(area.data() + size_t{n} * kSectorSize, boot.data(), kSectorSize);
    for (uint32_t n : {uint32_t{kFsInfoSector}, uint32_t{kBackupFsInfoSector}})
        std::memcpy(area.data() + size_t{n} * kSectorSize, fsinfo.data(), kSectorSize);
    return area;
}

// Computes one FAT32 entry instead of storing the table. Entry 0 holds the media value, entries 1
// and the root cluster end a chain, slot clusters chain to the next, and the last cluster of each
// slot ends its chain. For example, with slots of 4096 starting at cluster 3, cluster 4098 is
// offset 4095 and ends slot 0. Everything past the slots, or on a whole-card volume, is free.
uint32_t FatEntry(const VolumeLayout& layout, uint32_t cluster) {
    if (cluster == 0) return kFat32Media;
    if (cluster <= kRootCluster) return kFat32EndOfChain;
    const uint64_t slotEnd = kFirstSlotCluster + uint64_t{kSlotClusters} * layout.slotCount;
    if (layout.kind != VolumeKind::Recorder || cluster >= slotEnd) return 0;
    const bool lastOfSlot = (cluster - kFirstSlotCluster) % kSlotClusters == kSlotClusters - 1;
    return lastOfSlot ? kFat32EndOfChain : cluster + 1;
}

// Sector fatSector of the FAT holds the entries from fatSector × kFat32EntriesPerSector upward.
Sector BuildFatSector(const VolumeLayout& layout, uint32_t fatSector) {
    Sector s{};
    for (uint32_t i = 0; i < kFat32EntriesPerSector; ++i)
        PutU32(s.data() + 4 * i, FatEntry(layout, fatSector * kFat32EntriesPerSector + i));
    return s;
}

// Counts the FAT sectors up to the last non-zero entry, since every sector after it is all zero.
// For example, two 4096-cluster slots from cluster 3 end at 8194, and at 128 entries per sector
// that is 8194 / 128 + 1 = 65 sectors.
uint32_t FatSectorsInUse(const VolumeLayout& layout) {
    const uint32_t lastEntry =
        layout.kind == VolumeKind::Recorder && layout.slotCount
            ? kFirstSlotCluster + kSlotClusters * layout.slotCount - 1
            : kRootCluster;
    return lastEntry / kFat32EntriesPerSector + 1;
}

// Slot numbers are 1-based in the name, so slot 0 becomes PICT0001.AVI. The size is always a full
// slot, whatever the slot holds.
DirFileEntry BuildSlotEntry(uint32_t slot) {
    DirFileEntry e{};
    char name[16];
    std::snprintf(name, sizeof name, "PICT%04u", slot + 1);
    std::memcpy(e.name, name, 8);
    std::memcpy(e.ext, "AVI", 3);
    e.attribute = kAttrArchive;
    const uint32_t first = kFirstSlotCluster + kSlotClusters * slot;
    e.firstClusterHigh = static_cast<uint16_t>(first >> 16);
    e.firstClusterLow = static_cast<uint16_t>(first);
    e.fileSize = static_cast<uint32_t>(kSlotSize);
    return e;
}

// Only the first min(slotCount, kDirEntries) entries are filled. The zero entry after them ends
// the directory.
std::vector<uint8_t> BuildRecorderDirectory(uint32_t slotCount) {
    std::vector<uint8_t> dir(kDirectoryBytes, 0);
    for (uint32_t i = 0; i < std::min(slotCount, kDirEntries); ++i) {
        const DirFileEntry e = BuildSlotEntry(i);
        std::memcpy(dir.data() + size_t{i} * sizeof e, &e, sizeof e);
    }
    return dir;
}

// Stores the recorder volume's source sector count. cardSectors must exceed
// kRecorderVolumeStartSector, as ComputeVolume requires, or the subtraction wraps.
Sector BuildSizeSector(uint64_t cardSectors) {
    SizeSector s{};
    std::memcpy(s.mark, kSizeSectorMark, 2);
    s.volumeSourceSectors = static_cast<uint32_t>(cardSectors - kRecorderVolumeStartSector);
    s.signature = kSizeSectorSignature;
    return ToSector(s);
}

// Returns false when the mark and hours already match, so the caller can skip rewriting the
// sector. It returns true after a change.
bool SetTimeZone(SettingsSector& settings, int8_t hours) {
    if (settings.timeZoneMark == kSettingsMark && settings.timeZoneHours == hours) return false;
    settings.timeZoneMark = kSettingsMark;
    settings.timeZoneHours = hours;
    return true;
}

// ---- Parsing -------------------------------------------------------------------------------

bool HasBootSignature(std::span<const uint8_t> sector) {
    return sector.size() >= kSectorSize && sector[510] == kBootSignature[0] &&
           sector[511] == kBootSignature[1];
}

// The FAT12 and FAT16 type text sits at offset 54 and the FAT32 text at 82. FAT12 is reported as
// Fat16.
VolumeType PcVolumeType(const Sector& boot) {
    if (TextAt(boot, 54, "FAT12") || TextAt(boot, 54, "FAT16")) return VolumeType::Fat16;
    if (TextAt(boot, 82, "FAT32")) return VolumeType::Fat32;
    return VolumeType::Unknown;
}

// Like PcVolumeType, but it also takes two further type texts at offset 82 as FAT32.
VolumeType RecorderVolumeType(const Sector& boot) {
    if (TextAt(boot, 54, "FAT12") || TextAt(boot, 54, "FAT16")) return VolumeType::Fat16;
    if (TextAt(boot, 82, "FAT32") || TextAt(boot, 82, "DOZE ") || TextAt(boot, 82, "DUZIZ"))
        return VolumeType::Fat32;
    return VolumeType::Unknown;
}

// A FAT16 PC volume counts only with kPcOemName at offset 3, where BuildPcBootSector puts it. A
// FAT32 one needs a fixed text at offset 71.
bool IsRecorderCard(const Sector& pcBoot, VolumeType pcType) {
    if (pcType == VolumeType::Fat16) return TextAt(pcBoot, 3, kPcOemName);
    if (pcType == VolumeType::Fat32) return TextAt(pcBoot, 71, "DOZE");
    return false;
}

// Checks the signature, the type, bytes per sector and the FAT size, in that order. Any failure
// returns with the fields read so far. The data start counts reserved and FAT sectors only;
// rootDirSectors is kept apart, for example 512 root entries give 32 sectors, and a FAT32 volume
// gives 0.
LayoutResult<BootSectorInfo> ParseVolumeBootSector(const Sector& boot) {
    LayoutResult<BootSectorInfo> result;
    BootSectorInfo& info = result.value;
    if (!HasBootSignature(boot)) {
        result.error = LayoutError::NoBootSignature;
        return result;
    }
    info.type = RecorderVolumeType(boot);
    if (info.type == VolumeType::Unknown) {
        result.error = LayoutError::UnknownFileSystem;
        return result;
    }
    const auto b = FromSector<Fat32BootSector>(boot);
    info.bytesPerSector = b.bpb.bytesPerSector;
    if (info.bytesPerSector != kSectorSize) {
        result.error = LayoutError::BadBytesPerSector;
        return result;
    }
    info.sectorsPerCluster = b.bpb.sectorsPerCluster;
    info.reservedSectors = b.bpb.reservedSectors;
    info.numberOfFats = b.bpb.numberOfFats;
    info.rootEntries = b.bpb.rootEntries;
    info.rootDirSectors = (uint32_t{b.bpb.rootEntries} * 32 + kSectorSize - 1) / kSectorSize;
    info.totalSectors = b.bpb.totalSectors16 ? b.bpb.totalSectors16 : b.bpb.totalSectors32;
    if (info.type == VolumeType::Fat16) {
        info.sectorsPerFat = b.bpb.sectorsPerFat16;
    } else {
        info.sectorsPerFat = b.sectorsPerFat32;
        if (info.sectorsPerFat > kMaxFat32Size) {
            result.error = LayoutError::FatTooLarge;
            return result;
        }
    }
    info.dataStartSector = uint32_t{info.reservedSectors} + info.numberOfFats * info.sectorsPerFat;
    // The info stays filled. Only a start of 0, with no reserved and no FAT sectors, sets the
    // error.
    if (info.dataStartSector == 0) result.error = LayoutError::NoDataStart;
    return result;
}

// A slot holds a recording when its first 4 bytes equal kSlotRecordingMark.
bool SlotHoldsRecording(std::span<const uint8_t> firstSector) {
    return firstSector.size() >= 4 &&
           std::memcmp(firstSector.data(), kSlotRecordingMark, 4) == 0;
}

// Clusters below the root cluster, including 0, mean no file. base is checked against cardBytes
// before the subtraction so it cannot wrap, and a file ending exactly at the card's end is
// accepted.
bool FileLiesOnCard(const DirFileEntry& e, uint64_t rootAddress, uint64_t cardBytes) {
    const uint32_t first = e.FirstCluster();
    if (first < kRootCluster) return false;
    const uint64_t base = FileAddress(rootAddress, first);
    return base <= cardBytes && e.fileSize <= cardBytes - base;
}

// Stops at the end marker. The number is taken before deleted or unfit entries are skipped, so
// each recording entry keeps its position. For example, a live, a deleted and a live entry give
// numbers 0 and 2. The output pairs the directory index with that number.
std::vector<DirRecording> RecordingEntries(std::span<const uint8_t, kDirectoryBytes> directory,
                                           uint64_t rootAddress, uint64_t cardBytes) {
    std::vector<DirRecording> out;
    uint32_t number = 0;
    for (uint32_t i = 0; i < kDirEntries; ++i) {
        DirFileEntry e;
        std::memcpy(&e, directory.data() + size_t{i} * sizeof e, sizeof e);
        const DirEntryUse use = EntryUse(static_cast<uint8_t>(e.name[0]));
        if (use == DirEntryUse::kEnd) break;
        if (!IsRecordingEntry(e)) continue;
        const uint32_t n = number++;
        if (use == DirEntryUse::kDeleted) continue;
        if (e.fileSize == 0 || e.fileSize > kSlotSize || !FileLiesOnCard(e, rootAddress, cardBytes)) continue;
        out.push_back({i, n});
    }
    return out;
}

// Trims trailing spaces and zeros from both fields and adds a dot only with an extension. For
// example, "PICT0001" with "AVI" gives "PICT0001.AVI", and "README  " with a blank extension gives
// "README".
std::string EntryFileName(const DirFileEntry& e) {
    auto trimmed = [](const char* p, size_t n) {
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
        return std::string(p, n);
    };
    std::string name = trimmed(e.name, sizeof e.name);
    const std::string ext = trimmed(e.ext, sizeof e.ext);
    return ext.empty() ? name : name + "." + ext;
}

}  // namespace card
