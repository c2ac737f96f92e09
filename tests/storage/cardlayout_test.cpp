// The card layout: geometry and volume formulas, the sectors the format writes, the player
// copy on the PC volume, the remove-format volume, and card images made by the recorder
// fixture read back through the layout module and outside tools (mtools, fsck.fat).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/Json.h"
#include "common/TempDir.h"
#include "storage/CardLayout.h"

namespace cardlayout_test {
namespace {

using namespace card;
using testutil::Json;
using testutil::RunCommand;
using testutil::TempDir;

// ---- image file helpers --------------------------------------------------------------------

void CreateSparse(const std::filesystem::path& p, uint64_t bytes) {
    std::ofstream(p, std::ios::binary).close();
    std::filesystem::resize_file(p, bytes);
}

void WriteAt(const std::filesystem::path& p, uint64_t offset, const void* data, size_t n) {
    // Opening with in and out keeps the bytes already there, where out alone would truncate the
    // image. The file must already exist, because this mode does not create it, and the write then
    // fails the assertion below.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    // A fatal assertion in a void helper returns only from the helper. The calling test keeps
    // running, and gtest still records the failure.
    ASSERT_TRUE(f.good()) << "write at " << offset;
}

std::vector<uint8_t> ReadAt(const std::filesystem::path& p, uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    std::ifstream f(p, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    // A short read, for instance past the end of the image, yields an empty vector rather than a
    // partial one, so byte comparisons against expected data fail outright.
    if (static_cast<size_t>(f.gcount()) != n) out.clear();
    return out;
}

Sector ReadSector(const std::filesystem::path& p, uint64_t offset) {
    Sector s{};
    const auto bytes = ReadAt(p, offset, kSectorSize);
    // The copy happens only on a complete read. Otherwise the sector stays all zero, so a read
    // past the end of an image looks like an empty sector.
    if (bytes.size() == kSectorSize) std::copy(bytes.begin(), bytes.end(), s.begin());
    return s;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t offset) {
    uint32_t v;
    // memcpy avoids an unaligned load, and the four bytes are taken in host order, which matches
    // the little-endian fields only on a little-endian machine. There is no bounds check: offset +
    // 4 must lie inside b.
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Copies sectors [first, first + used) of an image into a sparse file of `sectors` sectors, so
// that fsck.fat can check one volume of a card.
void ExtractVolume(const std::filesystem::path& image, uint64_t firstSector, uint64_t used,
                   uint64_t sectors, const std::filesystem::path& out) {
    // The output is sized to the whole volume so fsck.fat sees the length the boot sector
    // declares. Only the first `used` sectors carry copied bytes, and the rest read as zero.
    CreateSparse(out, sectors * kSectorSize);
    const auto bytes = ReadAt(image, firstSector * kSectorSize, used * kSectorSize);
    // Stops here when the image is shorter than the requested range, since ReadAt then returns
    // nothing and the write would be empty.
    ASSERT_EQ(bytes.size(), used * kSectorSize);
    WriteAt(out, 0, bytes.data(), bytes.size());
}

// The lines of an fsck.fat -n report that are not the tool's banner, its summary or one of
// the given complaints, which the card layout carries on purpose.
std::vector<std::string> UnexpectedFsckLines(const std::string& report,
                                             const std::vector<std::string>& accepted) {
    std::vector<std::string> rest;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // Skipped lines are blanks, the banner starting "fsck.fat ", the closing "Leaving
        // filesystem unchanged." and the summary such as "2 files, 300/16125 clusters". Each test
        // matches that summary separately.
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line == "Leaving filesystem unchanged." ||
            line.find(" clusters") != std::string::npos)
            continue;
        // Each accepted text matches as a substring anywhere in the line, so one entry covers a
        // message whatever text surrounds it.
        const bool known = std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) {
            return line.find(a) != std::string::npos;
        });
        if (!known) rest.push_back(line);
    }
    return rest;
}

// What the layout has that fsck.fat would change: the boot sector keeps "NO NAME" beside the
// root directory's label, and the free cluster count is not maintained.
const std::vector<std::string> kPcVolumeQuirks = {
    "There is no label in boot sector, but there is volume label 'DI_VERO'",
    "Auto-copying volume label from root directory to boot sector."};
// Used for both FAT32 volumes built here, the recorder volume and the remove-format volume.
// kPcVolumeQuirks serves the FAT16 PC volume.
const std::vector<std::string> kFat32Quirks = {
    "Label 'NO NAME' stored in boot sector is not valid.", "Auto-removing label from boot sector.",
    "Free cluster summary uninitialized"};

// Only mdir is probed for mtools, so the tests that also call mcopy expect it to be installed
// alongside.
bool HaveTools() { return testutil::HaveProgram("mdir") && testutil::HaveProgram("fsck.fat"); }

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failing comparison can be reproduced.
    // Each byte is the low eight bits of one 32-bit draw.
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// ---- geometry ------------------------------------------------------------------------------

TEST(CardGeometry, LookupFollowsTheTableRowsAndRefusesAbove32GiB) {
    struct Case {
        uint64_t sectors;
        int heads, spt, cylinders;
    };
    // In every row the cylinder count is the sector count divided by heads times sectors per
    // track, rounded down; for example, 0x100000 / (16 × 63) = 1040.25 gives 1040. The pairs
    // 4096/4097 and 0x800000/0x800001 sit on either side of a row boundary, showing that each
    // row's upper limit is inclusive.
    const Case cases[] = {
        {4096, 2, 16, 128},           {4097, 4, 16, 64},           {0x8000, 4, 16, 512},
        {0x10000, 8, 16, 512},        {0x20000, 8, 32, 512},       {0x80000, 16, 32, 1024},
        {0x100000, 16, 63, 1040},     {0x200000, 33, 63, 1008},    {0x400000, 66, 63, 1008},
        {0x800000, 132, 63, 1008},    {0x800001, 128, 32, 2048},   {0x4000000, 128, 32, 16384},
    };
    for (const Case& c : cases) {
        const auto g = LookupGeometry(c.sectors);
        ASSERT_TRUE(g) << c.sectors;
        EXPECT_EQ(g->heads, c.heads) << c.sectors;
        EXPECT_EQ(g->sectorsPerTrack, c.spt) << c.sectors;
        EXPECT_EQ(g->cylinders, c.cylinders) << c.sectors;
    }
    // 0x4000000 sectors of 512 bytes is 32 GiB, the last count the table accepts, and one sector
    // more already yields no geometry.
    EXPECT_FALSE(LookupGeometry(0x4000001));
    EXPECT_FALSE(LookupGeometry(uint64_t{1} << 40));
}

TEST(RecorderGeometry, WorkedExamples) {
    struct Case {
        const char* what;
        uint64_t card;
        uint32_t t;
        int heads, spt, cylinders;
        uint32_t s, f, r, dataStart;
        uint64_t root;
        uint32_t clusters, slots;
    };
    // The rows fit these steps. T is the card size less 0x100000 sectors. S is heads × sectors per
    // track × cylinders from the table row for T, e.g. 132 × 63 × 882 = 7334712 for 4 GiB. F is S
    // / 8192 rounded down plus one, e.g. 15728640 / 8192 + 1 = 1921.
    const Case cases[] = {
        {"8 GiB", 16777216, 15728640, 128, 32, 3840, 15728640, 1921, 63, 1984, 0x200F8000, 245729,
         59},
        {"4 GiB", 8388608, 7340032, 132, 63, 882, 7334712, 896, 64, 960, 0x20000000 + 960 * 512,
         114589, 27},
        {"largest", 0x4100000, 0x4000000, 128, 32, 16384, 0x4000000, 8193, 63, 8256,
         0x20000000 + 8256 * 512, 1048447, 255},
        // 7 + F below 128: the reserved area takes a further cluster.
        {"tiny", 0x110000, 65536, 8, 16, 512, 65536, 9, 119, 128, 0x20000000 + 128 * 512, 1022, 0},
    };
    // The data start is 7 + F rounded up to a multiple of 64, and R is the data start minus F: 7 +
    // 1921 = 1928 rounds to 1984, so R = 63. Clusters are (15728640 − 1984) / 64 = 245729, and
    // slots are (clusters − 1) / 4096 rounded down, which gives 59.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = ComputeRecorderGeometry(c.card);
        ASSERT_TRUE(g.ok()) << LayoutErrorText(g.error);
        const VolumeLayout& v = g.value;
        EXPECT_EQ(v.sourceSectors, c.t);
        EXPECT_EQ(v.geometry.heads, c.heads);
        EXPECT_EQ(v.geometry.sectorsPerTrack, c.spt);
        EXPECT_EQ(v.geometry.cylinders, c.cylinders);
        EXPECT_EQ(v.totalSectors, c.s);
        EXPECT_EQ(v.sectorsPerFat, c.f);
        EXPECT_EQ(v.reservedSectors, c.r);
        EXPECT_EQ(v.numberOfFats, 1);
        EXPECT_EQ(v.dataStartSector, c.dataStart);
        // The root lies at the recorder volume start of 0x20000000 bytes plus the data start; 1984
        // × 512 = 0xF8000 gives 0x200F8000.
        EXPECT_EQ(v.RootAddress(), c.root);
        EXPECT_EQ(v.dataClusters, c.clusters);
        EXPECT_EQ(v.slotCount, c.slots);
    }
}

TEST(RecorderGeometry, RefusesCardsItCannotLayOut) {
    const struct {
        uint64_t card;
        LayoutError error;
    } cases[] = {
        {0x4100001, LayoutError::VolumeTooLarge},
        {uint64_t{64} << 21, LayoutError::VolumeTooLarge},  // 64 GiB
        {0x100000, LayoutError::CardTooSmall},
        {0x100010, LayoutError::VolumeTooSmall},
    };
    // 0x4100001 leaves 0x4000001 sectors for the volume, one above the geometry table. 0x100000
    // leaves no sectors after the recorder volume start. 0x100010 leaves 16 sectors, which fit on
    // the card but are too few for a volume.
    for (const auto& c : cases)
        EXPECT_EQ(ComputeRecorderGeometry(c.card).error, c.error) << c.card;
}

TEST(RecorderGeometry, ExactMultipleOf4096ClustersGivesOneSlotFewer) {
    // This card's data region holds exactly 126 × 4096 clusters. A 126th slot would end at cluster
    // 3 + 126 × 4096 − 1 = 516098, past the highest cluster number 516097 (clusters are numbered
    // from 2), so only 125 fit.
    const auto g = ComputeRecorderGeometry(34082816);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    ASSERT_EQ(v.dataClusters, 126u * kSlotClusters);
    EXPECT_EQ(v.slotCount, 125u);
    const uint32_t lastCluster = kFirstSlotCluster + kSlotClusters * v.slotCount - 1;
    // The highest valid cluster number is dataClusters + 1, because numbering starts at 2.
    EXPECT_LE(lastCluster, v.dataClusters + 1);
    // The last slot's chain ends exactly on its final cluster, and the entry after it stays free.
    EXPECT_EQ(FatEntry(v, lastCluster), kFat32EndOfChain);
    EXPECT_EQ(FatEntry(v, lastCluster + 1), 0u);
}

// Every card size the format takes: the data region starts on a cluster boundary, each slot
// ends inside the volume and inside the FAT, and no further slot would fit.
TEST(RecorderGeometry, EverySlotLiesInsideTheVolume) {
    // Besides the fixed sizes, the 0x3E1F3-sector step samples card sizes at uneven offsets
    // between the smallest and the largest tested card.
    std::vector<uint64_t> sizes{0x400001, 16777216, 34082816, 34344960, 0x4100000};
    for (uint64_t card = 0x400001; card <= 0x4100000; card += 0x3E1F3) sizes.push_back(card);
    for (uint64_t card : sizes) {
        const auto g = ComputeRecorderGeometry(card);
        ASSERT_TRUE(g.ok()) << card;
        const VolumeLayout& v = g.value;
        // A data start on a cluster boundary keeps every cluster, and so every slot, at a
        // whole-cluster offset from the volume start.
        ASSERT_EQ(v.dataStartSector % kRecorderSectorsPerCluster, 0u) << card;
        ASSERT_LE(v.slotCount, kMaxSlots);
        // volumeEnd is the byte address just past the recorder volume on the card.
        const uint64_t volumeEnd = v.VolumeAddress() + uint64_t{v.totalSectors} * kSectorSize;
        ASSERT_LE(v.VolumeAddress() + uint64_t{v.totalSectors} * kSectorSize,
                  card * kSectorSize);
        if (v.slotCount > 0) {
            ASSERT_LE(SlotAddress(v, v.slotCount - 1) + kSlotSize, volumeEnd) << card;
            // lastCluster is one past the last slot's final cluster, so lastCluster − 1 below F ×
            // 128 means the FAT has an entry for every slot cluster.
            const uint64_t lastCluster = kFirstSlotCluster + uint64_t{kSlotClusters} * v.slotCount;
            ASSERT_LT(lastCluster - 1, uint64_t{v.sectorsPerFat} * kFat32EntriesPerSector);
        }
        // At kMaxSlots the cap, not the volume size, limits the slots, so the check that no
        // further slot fits applies only below it.
        if (v.slotCount < kMaxSlots) {
            ASSERT_GT(SlotAddress(v, v.slotCount) + kSlotSize, volumeEnd) << card;
        }
    }
}

TEST(WholeCardGeometry, RemoveFormatVolumeOverTheWholeCard) {
    // Over 16777216 sectors with 8-sector clusters, F = 16777216 / 8 / 128 + 1 = 16385. Then 7 +
    // 2F = 32777 rounds up to 32784, a multiple of 8, so R = 32784 − 2 × 16385 = 14.
    const auto g = ComputeWholeCardGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    // firstCardSector 0 puts this volume's boot sector at the very start of the card.
    EXPECT_EQ(v.firstCardSector, 0u);
    EXPECT_EQ(v.geometry.heads, 128);
    EXPECT_EQ(v.geometry.sectorsPerTrack, 32);
    EXPECT_EQ(v.totalSectors, 16777216u);
    EXPECT_EQ(v.sectorsPerFat, 16385u);
    EXPECT_EQ(v.reservedSectors, 14);
    EXPECT_EQ(v.numberOfFats, 2);
    EXPECT_EQ(v.sectorsPerCluster, 8);
    EXPECT_EQ(v.dataStartSector, 32784u);
    EXPECT_EQ(v.slotCount, 0u);

    // 7 + 2F below 16 adds a further cluster of reserved sectors.
    const auto small = ComputeWholeCardGeometry(512);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small.value.sectorsPerFat, 1u);
    EXPECT_EQ(small.value.reservedSectors, 22);
    EXPECT_EQ(small.value.dataStartSector, 24u);

    // 64 GiB is beyond the geometry table, the same limit the recorder volume reaches.
    EXPECT_EQ(ComputeWholeCardGeometry(uint64_t{64} << 21).error, LayoutError::VolumeTooLarge);
}

// ---- sectors of the format -----------------------------------------------------------------

struct Patch {
    // The byte position where `bytes` begins in the sector or template being described.
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Takes exactly n bytes, so texts with embedded NULs or with no terminator come through whole.
std::vector<uint8_t> Text(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

// The stored template, written down byte by byte: zeros except the listed places.
std::vector<uint8_t> ExpectedTemplate() {
    // 83968 bytes is 164 sectors, the span of the card the template covers.
    std::vector<uint8_t> t(83968, 0);
    // Offsets are in bytes. 2048 is card sector 4, which holds the PC volume's boot sector.
    // Sectors 6 and 69 start the two FAT copies, 63 sectors apart, and sector 132 starts the root
    // directory with its volume label entry.
    const std::vector<Patch> patches = {
        {446, {0x80, 0x01, 0x01, 0x00, 0x0B, 0x83, 0x3F, 0xA5, 4, 0, 0, 0, 0xFC, 0xF3, 0xEE, 0x00}},
        {510, {0x55, 0xAA}},
        {2048, {0xEB, 0x3C, 0x90, 'D', 'U', 'Z', 'I', 'Z', 0, 0, 0, 0x00, 0x02, 64, 2, 0, 2,
                0x00, 0x02, 0, 0, 0xF8, 63, 0, 63, 0, 128, 0, 4, 0, 0, 0, 0xE0, 0xBF, 0x0F, 0x00,
                0x80, 0, 0x29, 0, 0, 0, 0}},
        {2048 + 43, Text("NO NAME    FAT16   ", 19)},
        {2048 + 510, {0x55, 0xAA}},
        {6 * 512, {0xF8, 0xFF, 0xFF, 0xFF}},
        {69 * 512, {0xF8, 0xFF, 0xFF, 0xFF}},
        {132 * 512, Text("DI_VERO    \x08", 12)},
    };
    // Each patch overwrites in place, so a later patch would win where two overlap, though none
    // here do.
    for (const Patch& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), t.begin() + p.offset);
    return t;
}

TEST(CardTemplate, StoredTemplateIsZeroExceptItsListedBytes) {
    // Compared as one 83968-byte vector, so a stray byte anywhere in the template fails the test.
    EXPECT_EQ(BuildCardTemplate(), ExpectedTemplate());
}

TEST(CardTemplate, FormatPatchesTheCountAndAddsThePlayer) {
    const FatDateTime when{2024, 3, 14, 15, 9, 26};
    // 100000 bytes rounds up to 196 sectors, or 100352 bytes. That needs four 32 KiB clusters,
    // because three hold only 98304.
    const auto t = BuildCardTemplate(16777216, 100000, when);
    ASSERT_TRUE(t.ok());
    const std::vector<uint8_t>& b = t.value;
    // Offset 458 is the sector count of the first partition entry, which begins at 446. The
    // partition starts at sector 4, so it covers the card less those four sectors.
    EXPECT_EQ(U32At(b, 458), 16777216u - 4);
    // FAT chain 2 -> 3 -> 4 -> 5 (end): 100352 bytes in four 32 KiB clusters.
    for (uint32_t fat : {kPcFat1Sector, kPcFat2Sector}) {
        // These are 16-bit little-endian entries. Clusters 0 and 1 hold the fixed leading values,
        // clusters 2 to 4 each point to the next, cluster 5 ends the chain, and cluster 6 stays
        // free.
        const std::vector<uint8_t> expected{0xF8, 0xFF, 0xFF, 0xFF, 3, 0, 4, 0, 5, 0, 0xFF, 0xFF, 0, 0};
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin() + fat * 512)) << fat;
    }
    // Root entry 0 is the volume label, byte 32 starts the long-name entry and byte 64 the short
    // entry. The short entry's size field at byte 28 holds the rounded length, not 100000.
    const uint8_t* root = b.data() + kPcRootDirSector * 512;
    EXPECT_EQ(std::memcmp(root + 64, "KIVPLA~1EXE", 11), 0);
    EXPECT_EQ(U32At(b, kPcRootDirSector * 512 + 64 + 28), 100352u);

    // Below and above the accepted card sizes, and one byte more than all PC data clusters can
    // hold.
    EXPECT_EQ(BuildCardTemplate(0x100000, 0, when).error, LayoutError::CardTooSmall);
    EXPECT_EQ(BuildCardTemplate(uint64_t{1} << 33, 0, when).error, LayoutError::CardTooLarge);
    EXPECT_EQ(BuildCardTemplate(16777216, uint64_t{kPcDataClusters} * kPcClusterSize + 1, when).error,
              LayoutError::PlayerTooLarge);
}

TEST(PlayerEntries, LongNameChecksumFollowsTheShortName) {
    // This is the checksum a long-name entry carries to tie it to its short entry. For
    // kPlayerShortName it is 55, which reappears at byte 13 of the long entry below.
    EXPECT_EQ(ShortNameChecksum(kPlayerShortName), 55);
    const struct {
        const char* name;
        uint8_t sum;
    } cases[] = {{"README  TXT", 115}, {"PICT0001AVI", 82}, {"A          ", 128}};
    for (const auto& c : cases) {
        // The span covers exactly 11 bytes, the space-padded 8.3 name without a dot, so the string
        // terminator is left out.
        EXPECT_EQ(ShortNameChecksum(std::span<const uint8_t, 11>(
                      reinterpret_cast<const uint8_t*>(c.name), 11)),
                  c.sum)
            << c.name;
    }
}

TEST(PlayerEntries, FatTimeAndDateEncoding) {
    // The time packs hour << 11, minute << 5 and seconds / 2, so 26 s becomes 13. The date packs
    // (year − 1980) << 9, month << 5 and day, so 2024 becomes 44. Years outside the range clamp to
    // the earliest encodable value, the 1980 row, or the latest, the 2107 row.
    const struct {
        FatDateTime t;
        uint16_t time, date;
    } cases[] = {
        {{2024, 3, 14, 15, 9, 26}, 15 << 11 | 9 << 5 | 13, 44 << 9 | 3 << 5 | 14},
        {{1980, 1, 1, 0, 0, 1}, 0, 1 << 5 | 1},
        {{2107, 12, 31, 23, 59, 59}, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
        {{1970, 6, 1, 12, 0, 0}, 0, 1 << 5 | 1},                                  // clamped
        {{2200, 6, 1, 12, 0, 0}, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},  // clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FatTime(c.t), c.time) << c.t.year;
        EXPECT_EQ(FatDate(c.t), c.date) << c.t.year;
    }
}

TEST(PlayerEntries, LongAndShortEntryBytes) {
    const PlayerCopy copy{100352, 4};
    const auto e = BuildPlayerEntries(copy, {2024, 3, 14, 15, 9, 26});
    // 0x41 marks the single long entry as both sequence number 1 and the last one (0x40).
    EXPECT_EQ(e[0], 0x41);
    const char16_t name[] = u"KivPlayer.exe";
    // The 13 UTF-16 characters of a long entry sit in three runs: bytes 1–10, 14–25 and 28–31.
    // "KivPlayer.exe" has exactly 13, so one entry holds it with no terminator or padding.
    const size_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(e[places[i]] | e[places[i] + 1] << 8, name[i]) << i;
    }
    // 0x0F is the long-name attribute. Byte 12 is the entry type, byte 13 the short-name checksum,
    // and bytes 26–27 the first cluster, which long entries keep zero.
    EXPECT_EQ(e[11], 0x0F);
    EXPECT_EQ(e[12], 0);
    EXPECT_EQ(e[13], 55);
    EXPECT_EQ(e[26] | e[27], 0);

    // The short entry comes right after the long one, the order in which readers pair them.
    const uint8_t* s = e.data() + 32;
    EXPECT_EQ(std::memcmp(s, "KIVPLA~1EXE", 11), 0);
    EXPECT_EQ(s[11], 0x20);
    const uint16_t time = 15 << 11 | 9 << 5 | 13, date = 44 << 9 | 3 << 5 | 14;
    // In order these are creation time and date, access date, the high cluster word (zero on
    // FAT16), write time and date, and first cluster 2, where the player's chain begins.
    const std::vector<std::pair<size_t, uint16_t>> words = {
        {14, time}, {16, date}, {18, date}, {20, 0}, {22, time}, {24, date}, {26, 2}};
    for (auto [offset, value] : words) EXPECT_EQ(s[offset] | s[offset + 1] << 8, value) << offset;
    // The size is the rounded 100352 given in PlayerCopy, not a raw byte count.
    EXPECT_EQ(s[28] | s[29] << 8 | s[30] << 16 | s[31] << 24, 100352);
}

// Follows the chain from cluster 2 through the FAT sectors the layout gives.
std::vector<uint16_t> PcFatEntries(const std::vector<PcFatSector>& sectors) {
    // Each 512-byte sector holds 256 entries of 16 bits. Sectors the layout does not return stay
    // zero, which reads as free clusters.
    std::vector<uint16_t> fat(kPcFatSectors * 256, 0);
    for (const PcFatSector& s : sectors) {
        EXPECT_LT(s.index, kPcFatSectors);
        std::memcpy(&fat[s.index * 256], s.bytes.data(), 512);
    }
    return fat;
}

TEST(PlayerCopy, ChainRunsAcrossAsManyFatSectorsAsItNeeds) {
    // The first FAT sector holds entries 0 to 255, and clusters 0 and 1 are reserved, so 254
    // clusters fit in it; a 255th cluster needs entry 256 in the second sector. A single byte
    // still takes one cluster, and the largest player fills every data cluster and every FAT
    // sector.
    const struct {
        uint64_t length;
        uint32_t clusters, fatSectors;
    } cases[] = {
        {1, 1, 1},
        {254ull * 32768, 254, 1},
        {254ull * 32768 + 1, 255, 2},
        {300ull * 32768 - 100, 300, 2},
        {uint64_t{kPcDataClusters} * 32768, kPcDataClusters, kPcFatSectors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto plan = PlanPlayerCopy(c.length);
        ASSERT_TRUE(plan.ok());
        // The rounded length is a whole number of sectors and never below the player length.
        EXPECT_EQ(plan.value.roundedLength % 512, 0u);
        EXPECT_GE(plan.value.roundedLength, c.length);
        EXPECT_EQ(plan.value.clusters, c.clusters);
        const auto sectors = BuildPlayerFatSectors(plan.value);
        ASSERT_EQ(sectors.size(), c.fatSectors);
        const auto fat = PcFatEntries(sectors);
        EXPECT_EQ(fat[0], 0xFFF8);
        EXPECT_EQ(fat[1], 0xFFFF);
        uint32_t cluster = 2, count = 1;
        // The count bound stops the walk if the chain loops or never ends, so a bad chain fails
        // the test instead of hanging it.
        while (fat[cluster] != 0xFFFF && count <= c.clusters) {
            ASSERT_EQ(fat[cluster], cluster + 1);
            cluster = fat[cluster];
            ++count;
        }
        EXPECT_EQ(count, c.clusters);
        // Every entry after the end of the chain must be free, so nothing beyond the player is
        // allocated.
        EXPECT_TRUE(std::all_of(fat.begin() + cluster + 1, fat.end(), [](uint16_t e) { return e == 0; }));
    }
    // One byte past what all data clusters hold.
    EXPECT_EQ(PlanPlayerCopy(uint64_t{kPcDataClusters} * 32768 + 1).error, LayoutError::PlayerTooLarge);
}

// A player longer than one FAT sector chains, written as the format writes it, read back by
// mtools and checked by fsck.fat.
TEST(PlayerCopy, OutsideToolsReadALongCopy) {
    // GTEST_SKIP returns from the test body, so the rest runs only when both tools are present.
    if (!HaveTools()) GTEST_SKIP() << "mtools or dosfstools not installed";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto image = dir / "card.img";
    const uint64_t cardSectors = 16777216;
    CreateSparse(image, cardSectors * kSectorSize);
    // 300 × 32768 − 1000 bytes needs 300 clusters, so its chain crosses into a second FAT sector,
    // since one sector holds only 254 clusters.
    const std::vector<uint8_t> program = RandomBytes(300 * 32768 - 1000, 7);
    const auto t = BuildCardTemplate(cardSectors, program.size(), {2023, 11, 5, 8, 30, 0});
    ASSERT_TRUE(t.ok());
    WriteAt(image, 0, t.value.data(), t.value.size());
    // The player bytes are written separately from the template, at kPlayerCopyAddress.
    WriteAt(image, kPlayerCopyAddress, program.data(), program.size());

    // The "@@2048" suffix makes mtools open the image at byte offset 2048, card sector 4, where
    // the PC volume's boot sector lies.
    const auto dirList = RunCommand({"mdir", "-i", image.string() + "@@2048", "::"}, true);
    ASSERT_EQ(dirList.exitCode, 0) << dirList.output;
    EXPECT_NE(dirList.output.find("KivPlayer.exe"), std::string::npos) << dirList.output;
    EXPECT_NE(dirList.output.find("DI_VERO"), std::string::npos) << dirList.output;

    const auto copied = dir / "copied.exe";
    const auto mcopy = RunCommand(
        {"mcopy", "-n", "-i", image.string() + "@@2048", "::KivPlayer.exe", copied.string()}, true);
    ASSERT_EQ(mcopy.exitCode, 0) << mcopy.output;
    // mcopy returns the file at its directory size, which is the rounded length. The expected
    // bytes are therefore the program padded with zeros to a multiple of 512.
    std::vector<uint8_t> padded = program;
    padded.resize((program.size() + 511) / 512 * 512, 0);
    EXPECT_EQ(ReadAt(copied, 0, std::filesystem::file_size(copied)), padded);

    const auto pc = dir / "pc.img";
    // The extract takes the template from the PC boot sector on, plus 300 clusters of 64 sectors
    // holding the player data.
    ExtractVolume(image, kPcBootSector, kTemplateSectors - kPcBootSector + 300 * 64,
                  kPcVolumeSectors, pc);
    const auto fsck = RunCommand({"fsck.fat", "-n", pc.string()}, true);
    // 300 clusters are in use out of the volume's 16125.
    EXPECT_NE(fsck.output.find("2 files, 300/16125 clusters"), std::string::npos) << fsck.output;
    EXPECT_EQ(UnexpectedFsckLines(fsck.output, kPcVolumeQuirks), std::vector<std::string>{})
        << fsck.output;
}

// ---- recorder volume -----------------------------------------------------------------------

TEST(RecorderVolume, BootSectorAndFsInfoFields) {
    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const Sector boot = BuildVolumeBootSector(g.value);
    // The expected fields are listed as patches over the built sector; everything else is checked
    // for zero below.
    const std::vector<Patch> fields = {
        {0, {0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {11, {0x00, 0x02, 64, 63, 0, 1, 0, 0, 0, 0, 0xF8, 0, 0, 32, 0, 128, 0, 0, 0, 0, 0}},
        {32, {0x00, 0x00, 0xF0, 0x00, 0x81, 0x07, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 6, 0}},
        {52, std::vector<uint8_t>(12, 0)},
        {64, {0, 0, 0x29, 0x78, 0x56, 0x34, 0x12}},
        {71, Text("NO NAME\0\0\0\0DOZE    ", 19)},
        {510, {0x55, 0xAA}},
    };
    for (const Patch& f : fields)
        EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), boot.begin() + f.offset)) << f.offset;
    // From byte 90 up to the signature the sector is all zero, with no boot code.
    EXPECT_TRUE(std::all_of(boot.begin() + 90, boot.begin() + 510, [](uint8_t b) { return b == 0; }));

    const Sector fsinfo = BuildFsInfoSector();
    // FSInfo's lead signature at byte 0 and structure signature at byte 484.
    EXPECT_EQ(std::memcmp(fsinfo.data(), "RRaA", 4), 0);
    EXPECT_EQ(std::memcmp(fsinfo.data() + 484, "rrAa", 4), 0);
    const auto info = FromSector<FsInfoSector>(fsinfo);
    // 0xFFFFFFFF leaves the free count unknown, which is why kFat32Quirks accepts "Free cluster
    // summary uninitialized". The next-free hint is cluster 2.
    EXPECT_EQ(uint32_t{info.freeClusters}, 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t{info.nextFreeCluster}, 2u);
    EXPECT_TRUE(HasBootSignature(fsinfo));

    // The reserved area is R = 63 sectors for this card.
    const auto area = BuildReservedArea(g.value);
    ASSERT_EQ(area.size(), 63u * 512);
    for (uint32_t n = 0; n < 63; ++n) {
        const uint8_t* s = area.data() + n * 512;
        // Sectors 0 and 1 hold the boot and FSInfo sectors, and 6 and 7 hold their copies. Every
        // other reserved sector is zero.
        const Sector* expected = n == 0 || n == 6 ? &boot : n == 1 || n == 7 ? &fsinfo : nullptr;
        if (expected) {
            EXPECT_EQ(std::memcmp(s, expected->data(), 512), 0) << n;
        } else {
            EXPECT_TRUE(std::all_of(s, s + 512, [](uint8_t b) { return b == 0; })) << n;
        }
    }
}

TEST(RecorderVolume, ReadersFindTheDataStart) {
    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const Sector boot = BuildVolumeBootSector(g.value);
    // Reading the built sector back shows that the builder and the parser agree on every field the
    // data start depends on.
    const auto parsed = ParseVolumeBootSector(boot);
    ASSERT_TRUE(parsed.ok()) << LayoutErrorText(parsed.error);
    EXPECT_EQ(parsed.value.type, VolumeType::Fat32);
    // 1984 data-start sectors × 512 = 0xF8000 bytes past the recorder volume start.
    EXPECT_EQ(kRecorderVolumeStart + parsed.value.DataStartBytes(), 0x200F8000u);
    EXPECT_TRUE(parsed.value.HasRoomForRootCluster());

    // Each case copies the good sector and changes only the given bytes, so each one fails for a
    // single reason.
    auto changed = [&boot](size_t offset, std::vector<uint8_t> bytes) {
        Sector s = boot;
        std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
        return s;
    };
    // Offset 82 is the FAT32 type text: "FAT32" and "DUZIZ" pass, while "NTFS" is refused. Zeroing
    // bytes 14 to 16 clears both the reserved count and the FAT count, which leaves no data start.
    const struct {
        const char* what;
        Sector sector;
        LayoutError error;
    } cases[] = {
        {"no signature", changed(510, {0x55, 0x00}), LayoutError::NoBootSignature},
        {"unknown type", changed(82, Text("NTFS    ", 8)), LayoutError::UnknownFileSystem},
        {"4096 bytes per sector", changed(11, {0x00, 0x10}), LayoutError::BadBytesPerSector},
        {"FAT above 0xFFFFF", changed(36, {0x00, 0x00, 0x10, 0x00}), LayoutError::FatTooLarge},
        {"data start 0", changed(14, {0, 0, 0}), LayoutError::NoDataStart},
        {"FAT32 type", changed(82, Text("FAT32   ", 8)), LayoutError::None},
        {"DUZIZ type", changed(82, Text("DUZIZ   ", 8)), LayoutError::None},
    };
    // LayoutError::None in the last two rows means those sectors parse.
    for (const auto& c : cases) EXPECT_EQ(ParseVolumeBootSector(c.sector).error, c.error) << c.what;

    // A FAT16 boot sector there: the 16-bit FAT size and the root directory count.
    const auto pc = ParseVolumeBootSector(BuildPcBootSector());
    ASSERT_TRUE(pc.ok());
    EXPECT_EQ(pc.value.type, VolumeType::Fat16);
    // Two reserved sectors plus two FATs of 63 sectors. The 32 root directory sectors follow them,
    // and a FAT16 reader counts those separately.
    EXPECT_EQ(pc.value.dataStartSector, 2u + 2 * 63);
    EXPECT_EQ(pc.value.rootDirSectors, 32u);
    EXPECT_EQ(pc.value.totalSectors, kPcVolumeSectors);

    // A data start short of two clusters is refused by the card commands.
    Sector tightSector = changed(14, {1, 0});
    // With one reserved sector and a one-sector FAT at offset 36, data starts at sector 2, short
    // of two clusters. The parse itself still succeeds.
    std::memcpy(tightSector.data() + 36, "\x01\0\0\0", 4);
    const auto tight = ParseVolumeBootSector(tightSector);
    ASSERT_TRUE(tight.ok());
    EXPECT_FALSE(tight.value.HasRoomForRootCluster());
}

TEST(RecorderVolume, CardMarksAndTypes) {
    // For FAT16 the mark is the OEM name at bytes 3 to 10, so writing a different name there makes
    // the card unknown.
    const Sector pcBoot = BuildPcBootSector();
    EXPECT_EQ(PcVolumeType(pcBoot), VolumeType::Fat16);
    EXPECT_TRUE(IsRecorderCard(pcBoot, VolumeType::Fat16));
    Sector other = pcBoot;
    std::memcpy(other.data() + 3, "MSDOS5.0", 8);
    EXPECT_FALSE(IsRecorderCard(other, VolumeType::Fat16));

    const auto whole = ComputeWholeCardGeometry(16777216);
    ASSERT_TRUE(whole.ok());
    Sector fat32 = BuildVolumeBootSector(whole.value);
    EXPECT_EQ(PcVolumeType(fat32), VolumeType::Fat32);
    // For FAT32 the mark is the volume label at byte 71. The remove-format boot sector carries "NO
    // NAME" and passes only once "DOZE" is written there.
    EXPECT_FALSE(IsRecorderCard(fat32, VolumeType::Fat32));  // label "NO NAME"
    std::memcpy(fat32.data() + 71, "DOZE", 4);
    EXPECT_TRUE(IsRecorderCard(fat32, VolumeType::Fat32));
}

TEST(RecorderVolume, FatChainsOfTheSlots) {
    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    const struct {
        uint32_t cluster, entry;
    } cases[] = {
        {0, 0x0FFFFFF8}, {1, 0x0FFFFFFF}, {2, 0x0FFFFFFF}, {3, 4},        {4097, 4098},
        {4098, 0x0FFFFFFF}, {4099, 4100}, {3 + 4096 * 59 - 1, 0x0FFFFFFF}, {3 + 4096 * 59, 0},
    };
    // Cluster 2 is the one-cluster root directory. Slot k runs from 3 + 4096k to 3 + 4096k + 4095,
    // each entry pointing to the next and the last one ending the chain: slot 0 ends at 4098 and
    // slot 1 starts at 4099. Entries after slot 58 are free.
    for (const auto& c : cases) EXPECT_EQ(FatEntry(v, c.cluster), c.entry) << c.cluster;
    // The last used cluster is 3 + 4096 × 59 − 1 = 241666. At 128 entries per sector it lies in
    // sector 1888, so 1889 sectors are in use.
    EXPECT_EQ(FatSectorsInUse(v), (3u + 4096 * 59 - 1) / 128 + 1);
    const Sector first = BuildFatSector(v, 0);
    // Byte 12 of the first FAT sector is entry 3, the first slot cluster, which points to 4.
    EXPECT_EQ(U32At(std::vector<uint8_t>(first.begin(), first.end()), 12), 4u);
    // A sector past those in use comes back all zero, so writing only the sectors in use over a
    // zeroed image gives the whole FAT.
    const Sector beyond = BuildFatSector(v, FatSectorsInUse(v));
    EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](uint8_t b) { return b == 0; }));

    const auto whole = ComputeWholeCardGeometry(16777216);
    ASSERT_TRUE(whole.ok());
    // The remove-format volume has no slots, and only its root cluster is allocated.
    EXPECT_EQ(FatEntry(whole.value, 2), 0x0FFFFFFFu);
    EXPECT_EQ(FatEntry(whole.value, 3), 0u);
    EXPECT_EQ(FatSectorsInUse(whole.value), 1u);
}

TEST(RecorderVolume, DirectoryEntriesAndWhatReadersList) {
    const auto dir = BuildRecorderDirectory(59);
    // 8192 bytes is 256 entries of 32 bytes, of which the first 59 describe slots.
    ASSERT_EQ(dir.size(), 8192u);
    for (uint32_t i : {0u, 1u, 58u}) {
        DirFileEntry e;
        std::memcpy(&e, dir.data() + 32 * i, 32);
        char name[16];
        std::snprintf(name, sizeof name, "PICT%04u.AVI", i + 1);
        EXPECT_EQ(EntryFileName(e), name);
        EXPECT_EQ(e.attribute, 0x20);
        // Slot i starts at cluster 3 + 4096i and is 0x08000000 bytes long, 128 MiB, exactly 4096
        // clusters of 32 KiB.
        EXPECT_EQ(e.FirstCluster(), 3 + 4096 * i);
        EXPECT_EQ(uint32_t{e.fileSize}, 0x08000000u);
        // Bytes 12 to 19 of each entry stay zero, so no creation or access stamps are written.
        EXPECT_TRUE(std::all_of(dir.begin() + 32 * i + 12, dir.begin() + 32 * i + 20,
                                [](uint8_t b) { return b == 0; }));
    }
    // The zero after the last entry ends the directory for readers.
    EXPECT_TRUE(std::all_of(dir.begin() + 59 * 32, dir.end(), [](uint8_t b) { return b == 0; }));

    // In these cases an entry is listed with 0x20 or 0x21. Entries with the directory bit (0x10,
    // 0x30), the 0x80 bit, the volume-label bit, the long-name value 0x0F or no archive bit are
    // skipped.
    const struct {
        uint8_t attribute;
        bool listed;
    } cases[] = {{0x20, true}, {0x21, true}, {0x30, false}, {0xA0, false}, {0x10, false},
                 {0x0F, false}, {0x08, false}, {0x00, false}};
    for (const auto& c : cases) {
        DirFileEntry e = BuildSlotEntry(0);
        e.attribute = c.attribute;
        EXPECT_EQ(IsRecordingEntry(e), c.listed) << int{c.attribute};
    }
    const struct {
        uint8_t flags;
        bool locked;
    } locks[] = {{0, false}, {0x02, true}, {0x08, true}, {0x0A, true}, {0x01, false}, {0xF5, false}};
    // Bit 0x02 or 0x08 locks a slot. 0xF5 has every other bit but those two set, and 0x01
    // likewise, and both stay unlocked.
    for (const auto& l : locks) EXPECT_EQ(IsProtected(l.flags), l.locked) << int{l.flags};
}

TEST(RecorderVolume, SlotAddressesAndTailAreas) {
    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    // Slot 0 begins one 32 KiB cluster after the root, which occupies only cluster 2.
    EXPECT_EQ(SlotAddress(v, 0), 0x200F8000u + 32768);
    EXPECT_EQ(SlotAddress(v, 10), 0x200F8000u + 32768 + 10 * 0x8000000ull);
    // FileAddress from a slot entry's first cluster lands where SlotAddress does, so both ways of
    // finding slot 7 agree.
    EXPECT_EQ(FileAddress(v.RootAddress(), BuildSlotEntry(7).FirstCluster()), SlotAddress(v, 7));
    EXPECT_EQ(RootSectorAddress(v.RootAddress(), kSettingsRootSector), 0x20002400u + 0xF8000);
    // The three tail areas lie back to back, IQ then G-sensor then GPS, each kTailAreaSize long.
    EXPECT_EQ(kTailIQOffset + kTailAreaSize, kTailGSensorOffset);
    EXPECT_EQ(kTailGSensorOffset + kTailAreaSize, kTailGpsOffset);

    Sector s{};
    EXPECT_FALSE(SlotHoldsRecording(s));
    std::memcpy(s.data(), "RIFF", 4);
    EXPECT_TRUE(SlotHoldsRecording(s));
    // A span shorter than the four "RIFF" bytes is never taken for a recording.
    EXPECT_FALSE(SlotHoldsRecording(std::span<const uint8_t>(s.data(), 3)));
}

TEST(RecorderVolume, SizeSettingsAndStagingSectors) {
    const Sector size = BuildSizeSector(16777216);
    // The sector starts with "ZT", has 0xAA 0x55 at bytes 6 and 7, and is zero after byte 7.
    const std::vector<uint8_t> expected{'Z', 'T', 0x00, 0x00, 0xF0, 0x00, 0xAA, 0x55};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), size.begin()));
    EXPECT_TRUE(std::all_of(size.begin() + 8, size.end(), [](uint8_t b) { return b == 0; }));

    SettingsSector settings{};
    EXPECT_TRUE(SetTimeZone(settings, 8));
    // Byte 40 marks the time zone as set, and byte 41 holds the hours.
    EXPECT_EQ(ToSector(settings)[40], 'U');
    EXPECT_EQ(ToSector(settings)[41], 8);
    EXPECT_TRUE(SetTimeZone(settings, -2));
    // −2 is stored as the byte 254, in two's complement.
    EXPECT_EQ(ToSector(settings)[41], 254);
    // The return value tells the caller whether the sector changed and so needs writing.
    EXPECT_FALSE(SetTimeZone(settings, -2));  // already holds it: nothing to write

    const Sector marker = BuildStagingMarker();
    // The staging marker is a full sector of 0xFF bytes.
    EXPECT_TRUE(std::all_of(marker.begin(), marker.end(), [](uint8_t b) { return b == 0xFF; }));
    const StagingHeader h = BuildStagingHeader(0x12345678, 0xA0000);
    // bit_cast needs StagingHeader to be exactly 512 bytes and trivially copyable. Bytes 0 and 4
    // then hold the two arguments in order.
    const auto hb = std::bit_cast<std::array<uint8_t, 512>>(h);
    EXPECT_EQ(U32At(std::vector<uint8_t>(hb.begin(), hb.end()), 0), 0x12345678u);
    EXPECT_EQ(U32At(std::vector<uint8_t>(hb.begin(), hb.end()), 4), 0xA0000u);

    // An all-zero 0xA81FC-byte image picks area B, and a nonzero final byte picks A. The same
    // image cut to 0xA81F8 bytes, which leaves that byte out, picks B again.
    std::vector<uint8_t> image(0xA81FC, 0);
    EXPECT_EQ(ChooseStagingArea(image), kStagingAreaB);
    image[0xA81FB] = 1;
    EXPECT_EQ(ChooseStagingArea(image), kStagingAreaA);
    EXPECT_EQ(ChooseStagingArea(std::span<const uint8_t>(image.data(), 0xA81F8)), kStagingAreaB);
}

// The remove-format volume and the recorder volume, written from the builders alone, checked
// by fsck.fat: the chains match the directory's 128 MiB files.
TEST(RecorderVolume, BuiltVolumesPassFsck) {
    if (!HaveTools()) GTEST_SKIP() << "mtools or dosfstools not installed";
    TempDir dir;
    ASSERT_TRUE(dir.ok());

    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    const auto recorder = dir / "recorder.img";
    // This image holds the recorder volume alone, starting at its own sector 0 rather than at the
    // card offset.
    CreateSparse(recorder, uint64_t{v.totalSectors} * kSectorSize);
    const auto reserved = BuildReservedArea(v);
    WriteAt(recorder, 0, reserved.data(), reserved.size());
    // Only FAT sectors in use are written, and the unwritten rest of the file reads as free
    // entries.
    for (uint32_t n = 0; n < FatSectorsInUse(v); ++n) {
        const Sector s = BuildFatSector(v, n);
        // With one FAT, it starts right after the R reserved sectors.
        WriteAt(recorder, (uint64_t{v.reservedSectors} + n) * kSectorSize, s.data(), s.size());
    }
    const auto directory = BuildRecorderDirectory(v.slotCount);
    // The directory goes at the data start, cluster 2, which is the root.
    WriteAt(recorder, uint64_t{v.dataStartSector} * kSectorSize, directory.data(), directory.size());
    const auto fsck = RunCommand({"fsck.fat", "-n", recorder.string()}, true);
    // 59 slots of 4096 clusters plus the root cluster give 241665 used of 245729.
    EXPECT_NE(fsck.output.find("59 files, 241665/245729 clusters"), std::string::npos) << fsck.output;
    EXPECT_EQ(UnexpectedFsckLines(fsck.output, kFat32Quirks), std::vector<std::string>{})
        << fsck.output;

    const auto w = ComputeWholeCardGeometry(16777216);
    ASSERT_TRUE(w.ok());
    const auto whole = dir / "whole.img";
    CreateSparse(whole, 16777216ull * kSectorSize);
    const auto area = BuildReservedArea(w.value);
    WriteAt(whole, 0, area.data(), area.size());
    // Only the first FAT sector holds entries here, clusters 0 to 2, so it is written to both FAT
    // copies.
    const Sector fat = BuildFatSector(w.value, 0);
    for (uint32_t f = 0; f < w.value.numberOfFats; ++f)
        WriteAt(whole, w.value.FatAddress(f), fat.data(), fat.size());
    const auto wholeFsck = RunCommand({"fsck.fat", "-n", whole.string()}, true);
    // (16777216 − 32784) / 8 = 2093054 clusters, of which the root uses one.
    EXPECT_NE(wholeFsck.output.find("0 files, 1/2093054 clusters"), std::string::npos)
        << wholeFsck.output;
    EXPECT_EQ(UnexpectedFsckLines(wholeFsck.output, kFat32Quirks), std::vector<std::string>{})
        << wholeFsck.output;
    const auto list = RunCommand({"mdir", "-i", whole.string(), "::"}, true);
    EXPECT_NE(list.output.find("No files"), std::string::npos) << list.output;
}

// ---- card images from the recorder fixture ------------------------------------------------

// Fixed places of the AVI header sector the recorder writes at a slot's start.
constexpr size_t kAviTotalFrames = 48, kAviWidth = 64, kAviHeight = 68, kAviRate = 132,
                 kAviStartTime = 310, kAviGSensor = 317, kAviGroup = 321;

// Runs the fixture tool and parses the JSON it prints. Failures are recorded but not fatal, so
// callers check the result before using it.
Json Describe(const std::vector<std::string>& args) {
    auto run = testutil::RunFixtureTool("card", args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    bool ok = false;
    Json d = Json::Parse(run.output, &ok);
    EXPECT_TRUE(ok) << run.output;
    return d;
}

TEST(CardImageFixture, LayoutModuleReadsEveryFieldTheGeneratorWrote) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto image = dir / "card.img";
    const auto playerFile = dir / "player.bin";
    const std::vector<uint8_t> program = RandomBytes(9 * 32768 + 777, 3);
    {
        std::ofstream(playerFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(program.data()), program.size());
    }
    // Slot 0 is a detailed recording, slot 1 a plain one, and slot 2 damaged. Slot 3 is deleted
    // but still holds a recording, slot 4 gets attribute 0x30, and slots 5 and 6 are locked, slot
    // 6 with 0x08 and its even byte set. Password, time zone and device settings are set too.
    const Json d = Describe({image.string(), "--sectors", "16777216", "--player", playerFile.string(),
                             "--time", "2023-07-08T09:10:11", "--recording",
                             "0:frames=4,width=640,height=480,fps=15,group=7,start=23-7-8-9-10-11,"
                             "gsensor=1-2-3",
                             "--recording", "1", "--damaged", "2", "--deleted", "3", "--recording",
                             "3", "--attribute", "4=0x30", "--locked", "5", "--locked", "6=0x08",
                             "--lock-even", "6=0x44", "--password", "s3cret", "--timezone", "-5",
                             "--device", "1,1,0,1,5,10,20", "--describe"});
    ASSERT_FALSE(d.isNull());
    const uint64_t sectors = d["sectors"].unsignedInteger();
    ASSERT_EQ(sectors, 16777216u);

    // The first 164 sectors: exactly what the format's template builder gives for the same
    // card, player length and time.
    const Json& player = d["pc_volume"]["player"];
    EXPECT_EQ(player["length"].unsignedInteger(), program.size());
    const auto t = BuildCardTemplate(sectors, program.size(), {2023, 7, 8, 9, 10, 11});
    ASSERT_TRUE(t.ok());
    // The template is built with the same sector count, player length and time, so any difference
    // in the first 164 sectors fails.
    EXPECT_EQ(ReadAt(image, 0, kTemplateSize), t.value);
    EXPECT_EQ(player["checksum"].integer(), ShortNameChecksum(kPlayerShortName));
    EXPECT_EQ(player["time"].integer(), FatTime({2023, 7, 8, 9, 10, 11}));
    EXPECT_EQ(player["date"].integer(), FatDate({2023, 7, 8, 9, 10, 11}));
    const auto plan = PlanPlayerCopy(program.size());
    EXPECT_EQ(player["rounded_length"].unsignedInteger(), plan.value.roundedLength);
    EXPECT_EQ(player["clusters"].unsignedInteger(), plan.value.clusters);
    const auto copy = ReadAt(image, kPlayerCopyAddress, plan.value.roundedLength);
    ASSERT_EQ(copy.size(), plan.value.roundedLength);
    // The copy holds the player followed by zeros up to the rounded length.
    EXPECT_TRUE(std::equal(program.begin(), program.end(), copy.begin()));
    EXPECT_TRUE(std::all_of(copy.begin() + program.size(), copy.end(), [](uint8_t b) { return b == 0; }));

    // The partition table read back from card sector 0 of the generated image.
    const auto mbr = FromSector<MasterBootRecord>(ReadSector(image, 0));
    EXPECT_EQ(uint32_t{mbr.partitions[0].firstSector}, 4u);
    EXPECT_EQ(uint32_t{mbr.partitions[0].sectorCount}, sectors - 4);
    const Sector pcBoot = ReadSector(image, kPcBootSector * kSectorSize);
    EXPECT_TRUE(HasBootSignature(pcBoot));
    EXPECT_TRUE(IsRecorderCard(pcBoot, PcVolumeType(pcBoot)));

    // Both staging areas start out holding the marker.
    for (uint64_t area : {kStagingAreaA, kStagingAreaB})
        EXPECT_EQ(ReadSector(image, area), BuildStagingMarker()) << area;

    // Recorder volume: boot sector, reserved area and FAT as the builders give them.
    const auto g = ComputeRecorderGeometry(sectors);
    ASSERT_TRUE(g.ok());
    const VolumeLayout& v = g.value;
    const Json& rec = d["recorder"];
    EXPECT_EQ(rec["T"].unsignedInteger(), v.sourceSectors);
    EXPECT_EQ(rec["heads"].integer(), v.geometry.heads);
    EXPECT_EQ(rec["sectors_per_track"].integer(), v.geometry.sectorsPerTrack);
    EXPECT_EQ(rec["cylinders"].integer(), v.geometry.cylinders);
    EXPECT_EQ(rec["S"].unsignedInteger(), v.totalSectors);
    EXPECT_EQ(rec["F"].unsignedInteger(), v.sectorsPerFat);
    EXPECT_EQ(rec["R"].unsignedInteger(), v.reservedSectors);
    EXPECT_EQ(rec["clusters"].unsignedInteger(), v.dataClusters);
    EXPECT_EQ(rec["slots"].unsignedInteger(), v.slotCount);
    // R sectors read from the recorder volume start must equal the built reserved area.
    EXPECT_EQ(ReadAt(image, kRecorderVolumeStart, v.reservedSectors * kSectorSize),
              BuildReservedArea(v));
    // One sector beyond those in use is compared as well, which shows the generator leaves it zero
    // as the builder does.
    for (uint32_t n = 0; n < FatSectorsInUse(v) + 1; ++n)
        ASSERT_EQ(ReadSector(image, v.FatAddress(0) + n * kSectorSize), BuildFatSector(v, n)) << n;

    const auto parsed = ParseVolumeBootSector(ReadSector(image, kRecorderVolumeStart));
    ASSERT_TRUE(parsed.ok());
    // The root is found as a reader finds it, from the boot sector on the card rather than the
    // computed layout.
    const uint64_t root = kRecorderVolumeStart + parsed.value.DataStartBytes();
    EXPECT_EQ(root, rec["root_address"].unsignedInteger());
    EXPECT_EQ(RootSectorAddress(root, kLockMapRootSector), rec["lock_map_address"].unsignedInteger());
    EXPECT_EQ(RootSectorAddress(root, kSizeRootSector), rec["size_sector_address"].unsignedInteger());
    EXPECT_EQ(RootSectorAddress(root, kSettingsRootSector), rec["settings_address"].unsignedInteger());

    // Directory, lock map and slots, entry by entry.
    const auto directory = ReadAt(image, root, kDirectoryBytes);
    ASSERT_EQ(directory.size(), kDirectoryBytes);
    // The lock map lives in a sector of the root cluster.
    const auto lockMap = FromSector<LockMap>(ReadSector(image, RootSectorAddress(root, kLockMapRootSector)));
    const Json& entries = d["entries"];
    ASSERT_EQ(entries.size(), v.slotCount);
    uint32_t listed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& want = entries[i];
        DirFileEntry e;
        std::memcpy(&e, directory.data() + 32 * i, 32);
        EXPECT_EQ(static_cast<uint8_t>(e.name[0]), want["first_byte"].integer());
        // A deleted entry's first name byte is replaced by the mark, so its name is not compared.
        if (e.name[0] != static_cast<char>(kDeletedEntryMark)) {
            EXPECT_EQ(EntryFileName(e), want["name"].string());
        }
        EXPECT_EQ(e.attribute, want["attribute"].integer());
        EXPECT_EQ(e.FirstCluster(), want["first_cluster"].unsignedInteger());
        EXPECT_EQ(uint32_t{e.fileSize}, want["size"].unsignedInteger());
        EXPECT_EQ(FileAddress(root, e.FirstCluster()), want["address"].unsignedInteger());
        EXPECT_EQ(SlotAddress(v, static_cast<uint32_t>(i)), want["address"].unsignedInteger());
        EXPECT_EQ(IsRecordingEntry(e), want["listed"].boolean());
        // The lock map is indexed by position among listed entries, not by slot number, and
        // unlisted entries take no pair. Index 1 of a pair holds the lock flags and index 0 the
        // even byte.
        if (IsRecordingEntry(e)) {
            EXPECT_EQ(want["list_index"].unsignedInteger(), listed);
            EXPECT_EQ(lockMap.pairs[listed][1], want["lock_flags"].integer());
            EXPECT_EQ(lockMap.pairs[listed][0], want["lock_even"].integer());
            ++listed;
        }
        const auto slot = ReadAt(image, FileAddress(root, e.FirstCluster()), kSectorSize);
        const Json& recording = want["recording"];
        // A slot holds a recording exactly when the description gives one, and the remaining
        // checks run only for those slots.
        EXPECT_EQ(SlotHoldsRecording(slot), !recording.isNull());
        if (recording.isNull()) continue;
        // "AVI " sits at byte 8, after the RIFF tag and its size.
        EXPECT_EQ(std::memcmp(slot.data() + 8, "AVI ", 4), 0);
        EXPECT_EQ(U32At(slot, kAviTotalFrames), recording["total_frames"].unsignedInteger());
        EXPECT_EQ(U32At(slot, kAviWidth), recording["width"].unsignedInteger());
        EXPECT_EQ(U32At(slot, kAviHeight), recording["height"].unsignedInteger());
        EXPECT_EQ(slot[kAviRate], recording["fps"].integer());
        // Six start-time bytes, then three G-sensor bytes from their own offset.
        for (size_t k = 0; k < 6; ++k) EXPECT_EQ(slot[kAviStartTime + k], recording["start"][k].integer());
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(slot[kAviGSensor + k], recording["gsensor"][k].integer());
        EXPECT_EQ(slot[kAviGroup], recording["group"].integer());
        EXPECT_EQ(std::memcmp(slot.data() + 500, "LIST", 4), 0);
        EXPECT_EQ(std::memcmp(slot.data() + 508, "movi", 4), 0);
    }
    // What the options asked for, as the layout reads it.
    EXPECT_EQ(directory[3 * 32], kDeletedEntryMark);
    // Entry 4's attribute 0x30 has the directory bit, so it is not listed.
    EXPECT_FALSE(entries[4]["listed"].boolean());
    // The damaged slot 2 still holds a recording header but reports zero frames.
    EXPECT_EQ(entries[2]["recording"]["total_frames"].integer(), 0);
    EXPECT_TRUE(IsProtected(static_cast<uint8_t>(entries[5]["lock_flags"].integer())));
    EXPECT_EQ(entries[6]["lock_flags"].integer(), 0x08);
    // Entry 6 is the sixth listed entry, index 5, because entry 4 is skipped.
    EXPECT_EQ(entries[6]["list_index"].integer(), 5);  // entry 4 is not listed

    const auto sizeSector = FromSector<SizeSector>(ReadSector(image, RootSectorAddress(root, kSizeRootSector)));
    EXPECT_EQ(ToSector(sizeSector), BuildSizeSector(sectors));

    const auto settings = FromSector<SettingsSector>(ReadSector(image, RootSectorAddress(root, kSettingsRootSector)));
    // The digest field has a fixed size and no terminator, so it is read by length; it must hold
    // lowercase hexadecimal text.
    const std::string digest(settings.passwordDigest, kSettingsPasswordSize);
    EXPECT_EQ(digest, d["settings"]["password_digest"].string());
    EXPECT_TRUE(std::all_of(digest.begin(), digest.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(settings.timeZoneMark, kSettingsMark);
    // --timezone -5 reads back as a signed value.
    EXPECT_EQ(settings.timeZoneHours, -5);
    const Json& device = d["settings"]["device"];
    EXPECT_EQ(settings.tvSystem, device["tv"].integer());
    EXPECT_EQ(settings.resolution, device["resolution"].integer());
    EXPECT_EQ(settings.frameRate, device["frame_rate"].integer());
    EXPECT_EQ(settings.microphone, device["microphone"].integer());
    // The last three numbers of --device, 5, 10 and 20, become the three G-sensor sensitivities.
    EXPECT_EQ(settings.gSensorSensitivity[0], 5);
    EXPECT_EQ(settings.gSensorSensitivity[1], 10);
    EXPECT_EQ(settings.gSensorSensitivity[2], 20);
    EXPECT_EQ(settings.deviceMark, kSettingsMark);

    // Outside tools on the PC volume.
    if (!HaveTools()) GTEST_SKIP() << "mtools or dosfstools not installed";
    const auto list = RunCommand({"mdir", "-i", image.string() + "@@2048", "::"}, true);
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("KivPlayer.exe"), std::string::npos) << list.output;
    const auto pc = dir / "pc.img";
    // Template sectors from the PC boot sector on, plus the player's clusters of 64 sectors each.
    ExtractVolume(image, kPcBootSector, kTemplateSectors - kPcBootSector + plan.value.clusters * 64,
                  kPcVolumeSectors, pc);
    const auto fsck = RunCommand({"fsck.fat", "-n", pc.string()}, true);
    // 9 × 32768 + 777 bytes needs 10 clusters.
    EXPECT_NE(fsck.output.find("2 files, 10/16125 clusters"), std::string::npos) << fsck.output;
    EXPECT_EQ(UnexpectedFsckLines(fsck.output, kPcVolumeQuirks), std::vector<std::string>{})
        << fsck.output;
}

TEST(CardImageFixture, SlotCountAgreesOnAnExactMultipleOf4096Clusters) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto image = dir / "card.img";
    // --recording 124 puts a recording in the last of the 125 slots this card has.
    const Json d = Describe({image.string(), "--sectors", "34082816", "--recording", "124", "--describe"});
    const auto g = ComputeRecorderGeometry(34082816);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(d["recorder"]["slots"].unsignedInteger(), g.value.slotCount);
    const auto parsed = ParseVolumeBootSector(ReadSector(image, kRecorderVolumeStart));
    ASSERT_TRUE(parsed.ok());
    // The boot sector the generator wrote leads a reader to the same root the computed layout
    // gives.
    EXPECT_EQ(kRecorderVolumeStart + parsed.value.DataStartBytes(), g.value.RootAddress());
    EXPECT_TRUE(SlotHoldsRecording(ReadSector(image, SlotAddress(g.value, 124))));
    // The last slot's tail area ends inside the image.
    EXPECT_LE(SlotAddress(g.value, 124) + kSlotSize, std::filesystem::file_size(image));

    // A slot past the card is refused by the generator as well.
    const auto past = testutil::RunFixtureTool(
        "card", {(dir / "bad.img").string(), "--sectors", "34082816", "--recording", "125"});
    // Slot 125 would lie past the volume, so the generator exits with an error.
    EXPECT_NE(past.exitCode, 0);
}

TEST(CardImageFixture, WriteSlotRecordingPutsBytesIntoTheSlot) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto image = dir / "card.img";
    ASSERT_EQ(testutil::RunFixtureTool("card", {image.string(), "--sectors", "16777216"}).exitCode, 0);
    // The script imports the cardimage module from the fixture tool's directory, writes 516 bytes
    // into slot 5 at offset 0 and prints the address it wrote to.
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); import cardimage; "
        "print(cardimage.write_slot_recording(sys.argv[2], 5, b'RIFF' + bytes(508) + b'tail', "
        "offset=0))";
    // argv[1] is the fixture tool's directory, added to the module path, and argv[2] is the image.
    const auto run = RunCommand({"python3", "-c", script,
                                 std::filesystem::path(KIV_FIXTURE_TOOL).parent_path().string(),
                                 image.string()},
                                true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto g = ComputeRecorderGeometry(16777216);
    ASSERT_TRUE(g.ok());
    // The printed address must equal the layout's own address for slot 5.
    EXPECT_EQ(std::stoull(run.output), SlotAddress(g.value, 5));
    EXPECT_TRUE(SlotHoldsRecording(ReadSector(image, SlotAddress(g.value, 5))));
    // The four bytes after the first 512 land at the start of the slot's second sector, which
    // shows the write ran on past one sector.
    const auto tail = ReadAt(image, SlotAddress(g.value, 5) + 512, 4);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "tail");
}

}  // namespace
}  // namespace cardlayout_test
