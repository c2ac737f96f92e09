// Firmware upload: a firmware image the user chose goes into a staging area of the card (or
// to a position the user gave), where the recorder picks it up.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Trace.h"
#include "storage/CDiskSystem.h"
#include "storage/RecorderTime.h"

using platform::RawAccess;

namespace {

// The image carries the sum of the part the toolbox summed at this offset...
constexpr uint32_t kPartSumOffset = 0xFFC;
// ...unless it is a boot loader, marked by these letters at its start.
constexpr char kBootLoaderMark[] = "ZTBOOT";
constexpr uint64_t kMiB = 0x100000;

bool IsValidImage(const uint8_t* image, uint32_t size, uint32_t partSum) {
    uint32_t stored = 0;
    if (size >= kPartSumOffset + 4) std::memcpy(&stored, image + kPartSumOffset, 4);
    if (size >= kPartSumOffset + 4 && stored == partSum) return true;
    return size >= sizeof kBootLoaderMark - 1 &&
           std::memcmp(image, kBootLoaderMark, sizeof kBootLoaderMark - 1) == 0;
}

}  // namespace

int CDiskSystem::UploadFirmware(const std::string& strDrive, const uint8_t* pImage, uint32_t nSize,
                                uint32_t nSum, uint32_t nPartSum, uint32_t nTargetMiB) {
    CardDrive drive;
    int status;
    if (!FindCard(strDrive, true, drive, status)) return kStatusDriveFailed;

    // The image and where it goes are checked before the card is touched.
    if (!pImage || nSize == 0 || !IsValidImage(pImage, nSize, nPartSum)) return kStatusInvalidImage;
    const uint64_t position =
        nTargetMiB ? nTargetMiB * kMiB : card::ChooseStagingArea({pImage, nSize});
    // The header sector, then the image in whole blocks; the recorder volume begins at
    // 0x20000000 and nothing of the upload may reach it.
    const uint64_t imageStart = position + card::kSectorSize;
    const uint64_t imageEnd = imageStart + nSize;
    if (imageEnd > card::kRecorderVolumeStart) {
        KIV_TRACE("CDiskSystem::UploadFirmware - %u bytes at 0x%llx would reach the recorder volume\n",
                  nSize, static_cast<unsigned long long>(position));
        return kStatusInvalidImage;
    }
    const uint64_t blocks = (uint64_t{nSize} + card::kSectorSize - 1) / card::kStagingBlockSize + 1;
    const uint64_t writeEnd =
        std::min(imageStart + blocks * card::kStagingBlockSize, card::kRecorderVolumeStart);

    std::vector<uint8_t> block;
    try {
        block.resize(card::kStagingBlockSize);
    } catch (const std::bad_alloc&) {
        return kStatusNoMemory;
    }

    if (!OpenDevice(drive.disk, RawAccess::kReadWrite)) return kStatusDriveFailed;
    card::Sector pcBoot{};
    if (!ReadAt(uint64_t{card::kPcBootSector} * card::kSectorSize, pcBoot.data(), pcBoot.size()) ||
        std::memcmp(pcBoot.data() + offsetof(card::BootParameters, oemName), card::kPcOemName,
                    sizeof card::kPcOemName - 1) != 0) {
        Close();
        return kStatusNotRecorderCard;
    }
    // Only an upload into the PC volume rewrites what its file system holds.
    const uint64_t pcStart = uint64_t{card::kPcBootSector} * card::kSectorSize;
    const uint64_t pcEnd = uint64_t{card::kPcVolumeEndSector} * card::kSectorSize;
    if (!ReleaseVolumes(drive, position < pcEnd && writeEnd > pcStart)) {
        Close();
        return kStatusDriveFailed;
    }

    const card::StagingHeader header = card::BuildStagingHeader(nSum, nSize);
    bool written = WriteAt(position, &header, sizeof header);
    for (uint64_t b = 0; written && b < blocks; ++b) {
        const uint64_t address = imageStart + b * card::kStagingBlockSize;
        if (address >= writeEnd) break;
        std::fill(block.begin(), block.end(), 0);
        const uint64_t offset = b * card::kStagingBlockSize;
        if (offset < nSize)
            std::memcpy(block.data(), pImage + offset,
                        std::min<uint64_t>(card::kStagingBlockSize, nSize - offset));
        written = WriteAt(address, block.data(),
                          std::min<uint64_t>(card::kStagingBlockSize, writeEnd - address));
    }
    written = written && FlushWrites();
    Close();
    if (!written) return kStatusDriveFailed;

    WriteTimeZone(strDrive, static_cast<int8_t>(GetUTCOffsetHours()));
    return kStatusOk;
}
