#pragma once
// The display frame record: what the player hands to the video context and the snapshot for
// every video frame (and, with the audio type, to the sound output). Packed; the data pointer
// is the platform's pointer width, so the record is 69 bytes plus one pointer (73 with 32-bit
// pointers).

#include <cstddef>
#include <cstdint>

// Frame kinds in the type field.
inline constexpr int32_t kDisplayFrameVideo = 16;
inline constexpr int32_t kDisplayFrameAudio = 48;

// GPS status of a video frame.
inline constexpr int32_t kGpsUnchanged = 0;  // a GPS record follows within 60 frames
inline constexpr int32_t kGpsFix = 1;
inline constexpr int32_t kGpsNoFix = 2;

#pragma pack(push, 1)
struct DisplayFrame {
    // The frame's JPEG bytes (audio: the audio bytes) in the channel's data area.
    const uint8_t* pData;
    uint32_t nSize;
    int32_t nType;
    int32_t nReserved1;
    // The source control object's speed label when the frame was handed on.
    int32_t nSpeedLabel;
    // Video: wall-clock time in seconds. Audio: presentation time in nanoseconds.
    int64_t nTime;
    uint8_t reserved2[5];
    int32_t nGpsStatus;
    // The frame number within the file.
    uint32_t nGpsKey;
    // The last fix (status 1), else the values of the last earlier fix.
    double dLatitude;
    double dLongitude;
    double dSpeed;
    double dDirection;
};
#pragma pack(pop)

static_assert(sizeof(DisplayFrame) == 69 + sizeof(void*), "display frame record layout");
static_assert(offsetof(DisplayFrame, nGpsStatus) == sizeof(void*) + 29);
