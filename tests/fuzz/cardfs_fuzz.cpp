// libFuzzer target: the card file system's Init and listing, and the job worker's slot scan,
// over an 8 GiB sparse card image whose own sectors come from the fuzzer's bytes. The input is
// cut into the pieces below, in this order, each written at its place on the card (a short
// input leaves the later pieces zero): the partition table, the PC boot sector, sector 1 (the
// PC boot sector's fallback), the recorder volume's boot sector, the first FAT sector, the
// root cluster's directory and lock map, and the header sectors of the first four slots.
// tests/fixtures/cardimage.py (--fuzz-pieces) cuts a fixture card the same way for the seeds.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DriveCatalog.h"
#include "storage/CardLayout.h"
#include "storage/CardReader.h"
#include "storage/WDiskSystem.h"
#include "fuzz/RecorderBlock.h"
#include "storage/ZTAVICodec.h"
#include "storage/ZTCardSlot.h"

namespace {

constexpr uint64_t kCardSectors = 16777216;  // 8 GiB
constexpr uint32_t kSlotHeaders = 4;
// Recordings opened after a listing (each one's recorder header read as the list builder does).
constexpr size_t kOpenedRecordings = 8;

struct Piece {
    uint64_t address;
    uint32_t size;
};

std::vector<Piece> Pieces() {
    const auto layout = card::ComputeRecorderGeometry(kCardSectors);
    if (!layout.ok()) __builtin_trap();
    const card::VolumeLayout& v = layout.value;
    std::vector<Piece> pieces = {
        {0, card::kSectorSize},
        {uint64_t{card::kPcBootSector} * card::kSectorSize, card::kSectorSize},
        {card::kSectorSize, card::kSectorSize},
        {card::kRecorderVolumeStart, card::kSectorSize},
        {v.FatAddress(0), card::kSectorSize},
        {v.RootAddress(), (card::kLockMapRootSector + 1) * card::kSectorSize},
    };
    for (uint32_t s = 0; s < kSlotHeaders; ++s) pieces.push_back({card::SlotAddress(v, s), card::kSectorSize});
    return pieces;
}

// A clock whose waits only give up the processor: the presence monitor and the waits for it
// cost nothing.
class HurriedClock : public platform::Clock {
public:
    int64_t NowNs() override { return m_now += 1000; }
    void SleepNs(int64_t) override { sched_yield(); }

private:
    std::atomic<int64_t> m_now{0};
};

struct Card {
    Card() {
        char dir[] = "/tmp/cardfs-fuzz-XXXXXX";
        if (!mkdtemp(dir)) __builtin_trap();
        image = std::filesystem::path(dir) / "card.img";
        fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kCardSectors * card::kSectorSize)) != 0) __builtin_trap();
        platform::RegisterCardImage(image);
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        disk.SetClock(&clock);
    }

    void Write(const uint8_t* data, size_t size) {
        size_t at = 0;
        for (const Piece& p : pieces) {
            std::vector<uint8_t> bytes(p.size, 0);
            const size_t n = at < size ? std::min<size_t>(p.size, size - at) : 0;
            if (n) std::copy(data + at, data + at + n, bytes.begin());
            at += n;
            if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(p.address)) !=
                static_cast<ssize_t>(bytes.size()))
                __builtin_trap();
        }
    }

    std::filesystem::path image;
    int fd = -1;
    std::vector<Piece> pieces = Pieces();
    HurriedClock clock;
    WDiskSystem disk;
};

Card& TheCard() {
    static Card* card = new Card;  // lives to the end of the process, as the registration does
    return *card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Card& c = TheCard();
    c.Write(data, size);

    // The job worker's scan, through the same reader the card file system uses.
    const card::CardReader reader(
        [&c](uint64_t address, void* buffer, size_t n) {
            return pread(c.fd, buffer, n, static_cast<off_t>(address)) == static_cast<ssize_t>(n);
        },
        kCardSectors * card::kSectorSize);
    auto directory = std::make_unique<std::array<FileEntry, card::kDirEntries>>();
    const card::SlotScan scan = card::ScanRecordingSlots(reader, *directory);
    if (scan.error == card::SlotScanError::kNone && scan.entries.empty()) __builtin_trap();
    for (const FileEntry* e : scan.entries)
        if (e < directory->data() || e >= directory->data() + directory->size()) __builtin_trap();

    // The card file system: open, list, open the recordings as the list builder does, reload.
    const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(c.image);
    if (!disk || disk->volumes.empty()) return 0;
    if (c.disk.Init(static_cast<char16_t>(disk->volumes.front().letter)) != WDiskSystem::kInitOk) return 0;
    const std::vector<DirFileEntry> entries = c.disk.GetFileEntries();
    if (entries.size() > card::kDirEntries) __builtin_trap();
    for (size_t i = 0; i < entries.size() && i < kOpenedRecordings; ++i) {
        WDiskFileIO file(&c.disk);
        if (!file.Open(card::EntryFileName(entries[i]), "rb")) continue;
        if (file.Base() + file.Size() > kCardSectors * card::kSectorSize) __builtin_trap();
        uint32_t n = 0;
        fuzzcheck::CheckBlock(ztcard::ReadZTHeader(file, &n), n);
        file.Close();
    }
    c.disk.LoadFileEntry();
    c.disk.Close();
    return 0;
}
