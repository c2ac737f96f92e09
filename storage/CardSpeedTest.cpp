// The card speed test: sequential reads and rewrites of the card's own data near its end,
// past every cache. The figures go back to the caller, which shows them.
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/DriveCatalog.h"
#include "storage/CDiskSystem.h"

using platform::RawAccess;
using platform::RawError;

namespace {

constexpr uint64_t kTestAreaSectors = 0x40000;  // the tests start 128 MiB before the card's end
constexpr size_t kBlock = 64 * 1024;
constexpr int kReadBlocks = 10;
constexpr int kWriteBlocks = 2000;
constexpr int kBlocksPerPercent = kWriteBlocks / 100;
constexpr size_t kDirectAlign = 4096;

struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeAligned>;

AlignedBuffer AllocateAligned(size_t n) {
    const size_t rounded = (n + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, rounded)));
}

// Kilobytes moved per second; 0 when no time could be measured.
int PerSecond(uint64_t kilobytes, int64_t elapsedNs) {
    const int64_t micros = elapsedNs / 1000;
    if (micros <= 0) return 0;
    const uint64_t rate = kilobytes * 1000000 / static_cast<uint64_t>(micros);
    return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

}  // namespace

int CDiskSystem::SpeedTest(const std::string& strDrive, ProgressCallback pfnProgress, uint32_t nUser,
                           SpeedFigures& figures) {
    CardDrive drive;
    int status;
    if (!FindCard(strDrive, true, drive, status)) return kStatusDriveFailed;
    // A card smaller than the test area has no place for it.
    if (drive.totalSectors < kTestAreaSectors) return kStatusDriveFailed;
    // Direct transfers: the figures are the card's and the reader's, not the page cache's.
    if (!OpenDevice(drive.disk, RawAccess::kReadWrite, platform::RawCaching::kDirect)) return kStatusDriveFailed;
    if (!ReleaseVolumes(drive, false)) {
        Close();
        return kStatusDriveFailed;
    }

    AlignedBuffer readBuffer = AllocateAligned(kBlock), copyBuffer = AllocateAligned(kBlock);
    AlignedBuffer sector = AllocateAligned(card::kSectorSize);
    const auto fail = [this] {
        Close();
        return kStatusDriveFailed;
    };
    if (!readBuffer || !copyBuffer || !sector) return fail();
    uint64_t position = (drive.totalSectors - kTestAreaSectors) * card::kSectorSize;

    platform::Clock& clock = *m_pClock;
    const int64_t readStart = clock.NowNs();
    for (int i = 0; i < kReadBlocks; ++i, position += kBlock)
        if (!ReadAt(position, readBuffer.get(), kBlock)) return fail();
    const int64_t readTime = clock.NowNs() - readStart;

    // Each block is read and written back as it was, so the card's data stay unchanged. The
    // figure covers the reads and the writes, sector 0's rewrite and the flush at the end that
    // brings them onto the card: the work the card's maker states its figure for.
    const int64_t writeStart = clock.NowNs();
    uint32_t reported = 0;
    for (int i = 0; i < kWriteBlocks; ++i, position += kBlock) {
        if (!ReadAt(position, copyBuffer.get(), kBlock) || !WriteAt(position, copyBuffer.get(), kBlock))
            return fail();
        const uint32_t percent = static_cast<uint32_t>(i / kBlocksPerPercent + 1);
        if (percent != reported) Report(pfnProgress, nUser, reported = percent);
    }
    if (!ReadAt(0, sector.get(), card::kSectorSize) || !WriteAt(0, sector.get(), card::kSectorSize))
        return fail();
    if (m_device.Sync() != RawError::kNone) return fail();
    const int64_t writeTime = clock.NowNs() - writeStart;
    Close();

    // Reads count kilobytes of 1024 bytes, writes bytes per millisecond (kilobytes of 1000).
    figures.nReadSpeed = PerSecond(uint64_t{kReadBlocks} * kBlock / 1024, readTime);
    figures.nWriteSpeed = PerSecond(uint64_t{kWriteBlocks} * kBlock / 1000, writeTime);
    return kStatusOk;
}
