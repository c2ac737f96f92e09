/*
 * Reads the recorder's data out of one card slot through a FileIOInstance, using only absolute
 * seeks and exact-length reads. The recorder header is put together from fixed offsets of the
 * slot's header sector. Its size field comes from the last idx1 entry, which SlotSizeMiB finds
 * through the movie list's length. The tail readers share ReadTailArea, which checks each area's
 * mark and length before it copies anything. Every returned block comes from
 * ZTAVICodecInstance::NewData.
 */
#include "storage/ZTCardSlot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Trace.h"
#include "storage/LittleEndian.h"
#include "storage/ZTAVICodec.h"

namespace ztcard {

namespace {

// Fails unless the seek lands exactly on pos and all n bytes arrive, so a short read near the
// slot's end counts as a failure.
bool ReadAt(FileIOInstance& file, uint64_t pos, void* dst, uint64_t n) {
    const auto at = static_cast<int64_t>(pos);
    return file.Seek(at, 0) == at && file.Read(dst, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
}

// With a sector size S, n = S + 1 rounds up to 2S and n = S stays S, so buffers always cover whole
// sectors.
uint64_t RoundUpToSector(uint64_t n) { return (n + slot::kSectorSize - 1) / slot::kSectorSize * slot::kSectorSize; }

// Size in MiB from the slot's index: (last entry offset + size + margin) / 1 MiB. 0 when the
// index is implausible (at least three entries per frame, or not inside the slot).
bool SlotSizeMiB(FileIOInstance& slot, uint32_t totalFrames, uint16_t* sizeMiB) {
    *sizeMiB = 0;
    // Tell(2) gives the slot's extent (a WindowFileIO returns its window size), not a position.
    const int64_t extent = slot.Tell(2);
    if (extent < 0) return false;
    // Nothing of the index may reach into the tail areas.
    const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(extent), slot::kIqArea);
    uint8_t lengthField[4];
    if (!ReadAt(slot, slot::kMovieListLength, lengthField, sizeof lengthField)) return false;
    const uint64_t movieLength = Le32(lengthField);
    const uint64_t base = movieLength + slot::kMovieList;  // the index header lies 8 bytes on
    // Returning true with *sizeMiB still 0 marks the index as implausible; false is kept for
    // failed reads, which make the caller give up on the header.
    if (base + slot::kSectorSize > limit) return true;
    uint8_t sector[slot::kSectorSize];
    if (!ReadAt(slot, base, sector, sizeof sector)) return false;
    if (Le32(sector + slot::kIndexHeadMark) != avi::kIdx1) return true;
    const uint64_t indexLength = Le32(sector + slot::kIndexHeadLength);
    // The caller only calls this with totalFrames > 0, so the bound 3 * totalFrames is never 0.
    if (indexLength < avi::kIndexEntrySize || indexLength / avi::kIndexEntrySize >= 3ull * totalFrames) return true;
    // The last entry ends 16 bytes after its start at indexLength (entries begin at byte 16).
    const uint64_t span = RoundUpToSector(indexLength + avi::kIndexEntrySize);
    if (base + span > limit) return true;
    std::vector<uint8_t> index(span);
    if (!ReadAt(slot, base, index.data(), span)) return false;
    // An idx1 entry holds id, flags, offset and size, so the last entry's offset field is at +8
    // and its size field at +12.
    const uint64_t offset = Le32(&index[indexLength + 8]);
    const uint64_t size = Le32(&index[indexLength + 12]);
    *sizeMiB = static_cast<uint16_t>((offset + size + slot::kSizeMargin) >> 20);
    return true;
}

}  // namespace

uint8_t* ReadTailArea(FileIOInstance& slot, uint64_t area, uint32_t mark, uint32_t headSize, uint32_t* length,
                      void* headOut) {
    // Clearing the length first means every failure path below reports 0.
    if (length) *length = 0;
    // The head is taken from the same sector-rounded read as the data, so it may not exceed one
    // sector.
    if (headSize > slot::kSectorSize) return nullptr;
    uint8_t first[slot::kSectorSize];
    if (!ReadAt(slot, area, first, sizeof first)) return nullptr;
    const uint32_t n = Le32(first + 4);
    if (Le32(first) != mark || n == 0 || n > slot::kTailAreaSize - headSize) return nullptr;

    // Head and data are read in one go, rounded up to whole sectors, and the data is then cut out
    // after the head.
    const uint64_t span = RoundUpToSector(uint64_t{headSize} + n);
    std::vector<uint8_t> sectors(span);
    if (!ReadAt(slot, area, sectors.data(), span)) return nullptr;
    uint8_t* block = ZTAVICodecInstance::NewData(n);
    if (!block) return nullptr;
    std::memcpy(block, sectors.data() + headSize, n);
    if (headOut) std::memcpy(headOut, sectors.data(), headSize);
    if (length) *length = n;
    return block;
}

bool ReadGSensorXyz(FileIOInstance& slot, uint8_t xyz[3]) { return ReadAt(slot, slot::kGSensorXyz, xyz, 3); }

uint8_t* ReadGpsData(FileIOInstance& slot, uint32_t* length) {
    return ReadTailArea(slot, slot::kGpsArea, slot::kMarkGps, sizeof(recdata::TailHead), length);
}

uint8_t* ReadGSensorData(FileIOInstance& slot, uint32_t* length, recdata::GSensorHead* head) {
    uint32_t n = 0;
    // A local length is used so that head->dwLength is filled even when the caller passes no
    // length pointer.
    uint8_t* data = ReadTailArea(slot, slot::kGSensorArea, slot::kMarkGSensor, sizeof(recdata::TailHead), &n);
    if (data && head) {
        head->dwLength = n;
        uint8_t xyz[3];
        if (ReadGSensorXyz(slot, xyz)) {
            head->cSensX = xyz[0];
            head->cSensY = xyz[1];
            head->cSensZ = xyz[2];
        } else {
            KIV_TRACE("ZTCardAVICodec::ReadGSensorData - Read AVI_GSENSOR_XYZ_ADDR failed \n");
        }
    }
    if (length) *length = n;
    return data;
}

uint8_t* ReadIQData(FileIOInstance& slot, uint32_t* length, recdata::IqHead* head) {
    // The head is read into a local and copied only on success, so the caller's head stays
    // untouched when no data is found.
    recdata::IqHead area{};
    uint8_t* data = ReadTailArea(slot, slot::kIqArea, slot::kMarkIq, recdata::kIqHeadSize, length, &area);
    if (data && head) *head = area;
    return data;
}

uint8_t* ReadZTHeader(FileIOInstance& slot, uint32_t* length) {
    if (length) *length = 0;
    // Fields that are not set below, including the size when there are no frames, stay zero.
    uint8_t h[recdata::kZtHeaderSize] = {};
    std::memcpy(h, recdata::kZtMarkCard, 4);
    uint8_t width[4], height[4];
    // Width and height are read aside because the header stores only a resolution code made from
    // them. Any failed read drops the whole header.
    if (!ReadAt(slot, slot::kStartTime, h + recdata::kZtStartTime, 6) ||
        !ReadAt(slot, slot::kVideoRate, h + recdata::kZtFps, 1) ||
        !ReadAt(slot, slot::kTotalFrames, h + recdata::kZtTotalFrames, 4) ||
        !ReadAt(slot, slot::kWidth, width, 4) || !ReadAt(slot, slot::kHeight, height, 4) ||
        !ReadAt(slot, slot::kGroupNumber, h + recdata::kZtGroupKey, 1))
        return nullptr;

    const uint32_t totalFrames = Le32(h + recdata::kZtTotalFrames);
    // A slot with zero frames skips the index lookup and is flagged damaged instead.
    if (totalFrames > 0) {
        uint16_t sizeMiB = 0;
        if (!SlotSizeMiB(slot, totalFrames, &sizeMiB)) return nullptr;
        // The size is stored little-endian across two bytes.
        h[recdata::kZtSizeMiB] = static_cast<uint8_t>(sizeMiB);
        h[recdata::kZtSizeMiB + 1] = static_cast<uint8_t>(sizeMiB >> 8);
    }
    h[recdata::kZtResolution] = recdata::ResolutionCode(Le32(width), Le32(height));
    h[recdata::kZtDamaged] = totalFrames == 0 ? 1 : 0;

    uint8_t* block = ZTAVICodecInstance::NewData(sizeof h);
    if (!block) return nullptr;
    std::memcpy(block, h, sizeof h);
    if (length) *length = sizeof h;
    return block;
}

}  // namespace ztcard
