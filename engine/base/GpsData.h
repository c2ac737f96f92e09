#pragma once
// The recorder's GPS records and G-sensor samples in the engine's own forms: GPS fixes in
// signed decimal degrees and km/h, matched to video frames by their frame key, and G-sensor
// samples scaled by the recorder's sensitivities.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/AviFormat.h"

#pragma pack(push, 1)
// One GPS fix as the windows receive it.
struct _GpsValEntry {
    uint32_t key;   // video frame number within the recording
    uint8_t valid;  // 1 fix, 0 none
    double latitude;   // north positive
    double longitude;  // east positive
    double speed;      // km/h
    double direction;  // degrees
};
#pragma pack(pop)
static_assert(sizeof(_GpsValEntry) == 37, "GPS value record layout");

namespace gps {

// How far (in frames) a GPS record reaches before and after its key.
inline constexpr uint32_t kFrameWindow = 60;
inline constexpr double kKnotsToKmh = 1.852;

inline constexpr double kMaxLatitude = 90;
inline constexpr double kMaxLongitude = 180;

// One recorder record; kinds other than 'A', 'B', 'C' (a 'V' among them), and a latitude
// beyond 90 or a longitude beyond 180 degrees, give valid 0 and zeros.
_GpsValEntry ConvertRecord(const recdata::GpsRecord& record);
// Every whole 32-byte record of a block; a shorter tail is ignored.
std::vector<_GpsValEntry> ConvertRecords(const uint8_t* data, size_t size);

// The values a frame carries: the last fix copied into a frame record.
struct CarriedFix {
    double latitude = 0, longitude = 0, speed = 0, direction = 0;
    // A fix of the current recording has been seen (the values are not just zeros).
    bool known = false;
};

// Walks a recording's GPS entries along its frames, one entry per frame at most.
class FrameMatcher {
public:
    // A new recording: its entries, the cursor on the first, nothing carried.
    void Reset(std::vector<_GpsValEntry> entries);
    const std::vector<_GpsValEntry>& Entries() const { return m_entries; }
    size_t Cursor() const { return m_cursor; }
    const CarriedFix& Carried() const { return m_carried; }

    // The GPS status (kGpsUnchanged, kGpsFix, kGpsNoFix) of frame n, shown in order.
    int32_t OnFrame(uint32_t n);
    // Frame n was reached by a seek: the cursor goes to the first entry at or after n, and the
    // carried values become those of the last fix at or before n (none when there is none).
    int32_t AfterSeek(uint32_t n);

private:
    void Carry(const _GpsValEntry& e);

    std::vector<_GpsValEntry> m_entries;
    size_t m_cursor = 0;
    CarriedFix m_carried;
};

}  // namespace gps

namespace gsensor {

inline constexpr int16_t kLimit = 1024;

// An axis value scaled by its sensitivity s: trunc((1 + 0.05 s) v), limited to +-1024.
int16_t Scale(int16_t v, uint8_t sensitivity);

}  // namespace gsensor

// The G-sensor data of one recording as the windows receive it: the recorder's header (byte
// count and the x, y, z sensitivities) and the scaled 8-byte samples. Immutable once made.
struct GSensorData {
    recdata::GSensorHead head{};
    std::vector<recdata::GSensorSample> samples;

    uint32_t Bytes() const { return head.dwLength; }
    // From the recorder's block of `size` bytes: every whole sample scaled.
    static std::shared_ptr<const GSensorData> FromRecorder(const uint8_t* data, uint32_t size,
                                                           const recdata::GSensorHead& head);
    static std::shared_ptr<const GSensorData> Empty();
};
