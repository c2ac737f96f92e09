// The card speed test: sequential reads and rewrites of the card's own data near its end,
// past every cache, with the result shown in an information box.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/DriveCatalog.h"
#include "platform/Trace.h"
#include "storage/CDiskSystem.h"
#include "ui/lang/LangString.h"

using platform::RawAccess;
using platform::RawError;

namespace {

constexpr uint64_t kTestAreaSectors = 0x40000;  // the tests start 128 MiB before the card's end
constexpr size_t kBlock = 64 * 1024;
constexpr int kReadBlocks = 10;
constexpr int kWriteBlocks = 2000;
constexpr int kBlocksPerPercent = kWriteBlocks / 100;
constexpr size_t kDirectAlign = 4096;
constexpr unsigned kReadSpeedText = 132;   // "Read speed :"
constexpr unsigned kWriteSpeedText = 133;  // "Write speed :"

struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeAligned>;

AlignedBuffer AllocateAligned(size_t n) {
    const size_t rounded = (n + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, rounded)));
}

std::mutex g_infoBoxMutex;
CDiskSystem::InfoBox g_infoBox;

void ShowInfo(const std::string& text) {
    CDiskSystem::InfoBox box;
    {
        std::lock_guard<std::mutex> lock(g_infoBoxMutex);
        box = g_infoBox;
    }
    if (box)
        box(text);
    else
        KIV_TRACE("%s\n", text.c_str());
}

// Kilobytes moved per second; 0 when no time could be measured.
int PerSecond(uint64_t kilobytes, std::chrono::microseconds elapsed) {
    if (elapsed.count() <= 0) return 0;
    const uint64_t rate = kilobytes * 1000000 / static_cast<uint64_t>(elapsed.count());
    return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

}  // namespace

void CDiskSystem::SetInfoBox(InfoBox box) {
    std::lock_guard<std::mutex> lock(g_infoBoxMutex);
    g_infoBox = std::move(box);
}

int CDiskSystem::SpeedTest(const std::string& strDrive, ProgressCallback pfnProgress, uint32_t nUser) {
    CardDrive drive;
    int status;
    if (!FindCard(strDrive, true, drive, status)) return kStatusDriveFailed;
    // A card smaller than the test area has no place for it.
    if (drive.totalSectors < kTestAreaSectors) return kStatusDriveFailed;
    // Direct transfers: the figures are the card's and the reader's, not the page cache's.
    if (platform::OpenPhysicalDrive(m_device, drive.number, RawAccess::kReadWrite,
                                    platform::RawCaching::kDirect) != RawError::kNone)
        return kStatusDriveFailed;
    ReleaseVolumes(drive.number, false);

    AlignedBuffer readBuffer = AllocateAligned(kBlock), copyBuffer = AllocateAligned(kBlock);
    AlignedBuffer sector = AllocateAligned(card::kSectorSize);
    if (!readBuffer || !copyBuffer || !sector) {
        Close();
        return kStatusDriveFailed;
    }
    using Clock = std::chrono::steady_clock;
    uint64_t position = (drive.totalSectors - kTestAreaSectors) * card::kSectorSize;

    const Clock::time_point readStart = Clock::now();
    for (int i = 0; i < kReadBlocks; ++i, position += kBlock) {
        if (!ReadAt(position, readBuffer.get(), kBlock)) {
            Close();
            return kStatusDriveFailed;
        }
    }
    const auto readTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - readStart);

    // Each block is read and written back as it was, so the card's data stay unchanged.
    const Clock::time_point writeStart = Clock::now();
    uint32_t reported = 0;
    for (int i = 0; i < kWriteBlocks; ++i, position += kBlock) {
        if (!ReadAt(position, copyBuffer.get(), kBlock) || !WriteAt(position, copyBuffer.get(), kBlock)) {
            Close();
            return kStatusDriveFailed;
        }
        const uint32_t percent = static_cast<uint32_t>(i / kBlocksPerPercent + 1);
        if (percent != reported) Report(pfnProgress, nUser, reported = percent);
    }
    if (!ReadAt(0, sector.get(), card::kSectorSize) || !WriteAt(0, sector.get(), card::kSectorSize)) {
        Close();
        return kStatusDriveFailed;
    }
    const auto writeTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - writeStart);
    Close();

    // Reads count kilobytes of 1024 bytes, writes bytes per millisecond (kilobytes of 1000).
    const int readSpeed = PerSecond(uint64_t{kReadBlocks} * kBlock / 1024, readTime);
    const int writeSpeed = PerSecond(uint64_t{kWriteBlocks} * kBlock / 1000, writeTime);

    char text[512];
    std::snprintf(text, sizeof text, "%s%d kB/sec  %s%d kB/sec", LoadLangString(kReadSpeedText).c_str(),
                  readSpeed, LoadLangString(kWriteSpeedText).c_str(), writeSpeed);
    ShowInfo(text);
    return kStatusOk;
}
