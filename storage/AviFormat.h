#pragma once
// The recorder's AVI files: RIFF AVI 1.0 with OpenDML continuations, MJPEG video, IMA ADPCM
// sound, and the recorder's own chunks; and the inner form of a 128 MiB recording slot on the
// card (AVI header sector, chunks, three tail areas). All values little-endian.

#include <cstddef>
#include <cstdint>

namespace avi {

// A four-letter code as it reads in a little-endian 32-bit field.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// RIFF structure.
inline constexpr uint32_t kRiff = FourCC("RIFF");
inline constexpr uint32_t kList = FourCC("LIST");
inline constexpr uint32_t kFormAvi = FourCC("AVI ");
inline constexpr uint32_t kFormAvix = FourCC("AVIX");
inline constexpr uint32_t kFormWave = FourCC("WAVE");
inline constexpr uint32_t kListHdrl = FourCC("hdrl");
inline constexpr uint32_t kListStrl = FourCC("strl");
inline constexpr uint32_t kListOdml = FourCC("odml");
inline constexpr uint32_t kListMovi = FourCC("movi");
inline constexpr uint32_t kAvih = FourCC("avih");
inline constexpr uint32_t kStrh = FourCC("strh");
inline constexpr uint32_t kStrf = FourCC("strf");
inline constexpr uint32_t kStrd = FourCC("strd");
inline constexpr uint32_t kDmlh = FourCC("dmlh");
inline constexpr uint32_t kIdx1 = FourCC("idx1");
inline constexpr uint32_t kWaveFmt = FourCC("fmt ");
inline constexpr uint32_t kWaveData = FourCC("data");
inline constexpr uint32_t kStreamVids = FourCC("vids");
inline constexpr uint32_t kStreamAuds = FourCC("auds");

// Chunks of the movie data.
inline constexpr uint32_t kChunkVideoDb = FourCC("00db");
inline constexpr uint32_t kChunkVideoDc = FourCC("00dc");
inline constexpr uint32_t kChunkAudio = FourCC("01wb");

// Handlers and codecs.
inline constexpr uint32_t kHandlerMjpg = FourCC("MJPG");

// The recorder's chunks after the RIFF forms of a PC file.
inline constexpr uint32_t kChunkZtHeader = FourCC("zth1");
inline constexpr uint32_t kChunkGps = FourCC("gps1");
inline constexpr uint32_t kChunkGSensorHead = FourCC("gsrh");
inline constexpr uint32_t kChunkGSensor = FourCC("gsr1");
inline constexpr uint32_t kChunkIqHead = FourCC("iqdh");
inline constexpr uint32_t kChunkIq = FourCC("iqd1");

inline constexpr uint32_t kChunkHeaderSize = 8;     // id, size
inline constexpr uint32_t kListHeaderSize = 12;     // "LIST", size, type
inline constexpr uint32_t kMainHeaderSize = 56;     // "avih" data
inline constexpr uint32_t kStreamHeaderSize = 48;   // "strh" data
inline constexpr uint32_t kBitmapInfoSize = 40;     // video "strf" data
inline constexpr uint32_t kWaveFormatSize = 16;     // audio "strf" data
inline constexpr uint32_t kStreamDataSize = 136;    // the recorder's "strd" data
inline constexpr uint32_t kDmlhSize = 4;
inline constexpr uint32_t kIndexEntrySize = 16;

// "avih" flag set once "idx1" is written.
inline constexpr uint32_t kAvifHasIndex = 0x10;
// "idx1" flags of a video entry (key frame, list).
inline constexpr uint32_t kIndexFlagsVideo = 0x12;

// IMA ADPCM as the recorder writes it: mono, 16160 Hz, 256-byte blocks of 505 samples.
inline constexpr uint16_t kWaveTagPcm = 1;
inline constexpr uint16_t kWaveTagMsAdpcm = 2;
inline constexpr uint16_t kWaveTagImaAdpcm = 17;

// A continuation form is started once the movie data of a form pass this many bytes.
inline constexpr uint32_t kMaxMovieDataPerRiff = 0x7D000000;

// Decoder format codes of the video and audio format records.
inline constexpr uint32_t kVideoFormatNone = 0;
inline constexpr uint32_t kVideoFormatRgb555 = 3;
inline constexpr uint32_t kVideoFormatRgb24 = 7;
inline constexpr uint32_t kVideoFormatMjpeg = 16;
inline constexpr uint32_t kVideoFormatMjpegAlt = 17;  // written like MJPEG by the writer

// Bits per pixel by video format code 0..16 (MJPEG has no line size).
inline constexpr uint32_t kBitsPerPixel[] = {0, 8, 8, 16, 16, 16, 16, 24, 32, 24, 32, 16, 32, 16, 16, 12, 0};
constexpr uint32_t BitsPerPixel(uint32_t code) {
    return code < sizeof(kBitsPerPixel) / sizeof(kBitsPerPixel[0]) ? kBitsPerPixel[code] : 0;
}

// Audio format codes 1..6: channels and bits per sample.
struct AudioCodeShape {
    uint16_t channels;
    uint16_t bits;
};
inline constexpr AudioCodeShape kAudioCodeShape[] = {{0, 0}, {1, 8}, {2, 8}, {1, 16}, {2, 16}, {1, 16}, {2, 16}};
constexpr AudioCodeShape AudioShape(uint32_t code) {
    return code < sizeof(kAudioCodeShape) / sizeof(kAudioCodeShape[0]) ? kAudioCodeShape[code] : AudioCodeShape{0, 0};
}

#pragma pack(push, 1)

struct ChunkHeader {
    uint32_t id;
    uint32_t size;
};
static_assert(sizeof(ChunkHeader) == 8);

struct ListHeader {
    uint32_t id;  // "RIFF" or "LIST"
    uint32_t size;
    uint32_t type;
};
static_assert(sizeof(ListHeader) == 12);

struct MainHeader {  // "avih"
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};
static_assert(sizeof(MainHeader) == kMainHeaderSize);

struct StreamHeader {  // "strh"
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
};
static_assert(sizeof(StreamHeader) == kStreamHeaderSize);

struct BitmapInfoHeader {  // video "strf"
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == kBitmapInfoSize);

struct WaveFormat {  // audio "strf", the first 16 bytes of a WAVEFORMATEX
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
};
static_assert(sizeof(WaveFormat) == kWaveFormatSize);

struct IndexEntry {  // one "idx1" entry; offset counts from the letters "movi"
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;
    uint32_t dwChunkLength;
};
static_assert(sizeof(IndexEntry) == kIndexEntrySize);

#pragma pack(pop)

// File layout written by the AVI writer with both streams.
inline constexpr uint32_t kWriterHeadPieceSize = 88;     // RIFF, hdrl list, avih
inline constexpr uint32_t kWriterVideoListSize = 116;    // LIST strl strh strf
inline constexpr uint32_t kWriterAudioListSize = 92;     // LIST strl strh strf
inline constexpr uint32_t kWriterOdmlListSize = 24;      // LIST odml dmlh
inline constexpr uint32_t kWriterMovieHeaderSize = 12;   // LIST size movi
inline constexpr uint32_t kWriterAvixHeaderSize = 24;    // RIFF size AVIX LIST size movi

}  // namespace avi

// The recorder's own data in PC files and in card slots.
namespace recdata {

inline constexpr uint32_t kZtHeaderSize = 36;
inline constexpr uint32_t kGpsRecordSize = 32;
inline constexpr uint32_t kGSensorHeadSize = 7;
inline constexpr uint32_t kGSensorSampleSize = 8;
inline constexpr uint32_t kIqHeadSize = 12;

// Marks of the recorder header: built from a card slot, and in exported files.
inline constexpr char kZtMarkCard[] = "0040";
inline constexpr char kZtMarkExport[] = "0400";

// Offsets inside the 36-byte recorder header.
inline constexpr size_t kZtResolution = 15;
inline constexpr size_t kZtDirIndex = 16;
inline constexpr size_t kZtFps = 17;
inline constexpr size_t kZtStartTime = 18;  // 6 bytes: year-2000, month, day, hour, minute, second
inline constexpr size_t kZtSizeMiB = 24;    // u16
inline constexpr size_t kZtLockFlags = 26;
inline constexpr size_t kZtDamaged = 27;
inline constexpr size_t kZtGroupKey = 28;   // u16, group number in the low byte
inline constexpr size_t kZtTotalFrames = 32;  // u32

// Resolution codes of the recorder header.
inline constexpr uint8_t kRes1280x720 = 1;
inline constexpr uint8_t kRes640x480 = 2;
inline constexpr uint8_t kRes720x480 = 3;
inline constexpr uint8_t kRes720x576 = 4;
inline constexpr uint8_t kRes1280x480 = 5;  // two 640x480 cameras side by side
inline constexpr uint8_t kRes640x360 = 6;   // also 640x390
constexpr uint8_t ResolutionCode(uint32_t width, uint32_t height) {
    if (width == 1280 && height == 720) return kRes1280x720;
    if (width == 1280 && height == 480) return kRes1280x480;
    if (width == 640 && height == 480) return kRes640x480;
    if (width == 640 && (height == 360 || height == 390)) return kRes640x360;
    if (width == 720 && height == 480) return kRes720x480;
    if (width == 720 && height == 576) return kRes720x576;
    return 0;
}

// Lock-map mask of a protected recording.
inline constexpr uint8_t kLockProtectedMask = 0x0A;

#pragma pack(push, 1)

struct GpsRecord {
    uint16_t wKey;  // video frame number within the recording
    char cKind;     // 'A' NMEA, 'C' NMEA with km/h, 'B' decimal degrees, 'V' no fix
    uint16_t wLatWhole;
    uint16_t wLatFrac;
    uint8_t cLatDigits;
    char cLatHemi;
    uint16_t wLonWhole;
    uint16_t wLonFrac;
    uint8_t cLonDigits;
    char cLonHemi;
    uint16_t wSpeedWhole;
    uint8_t cSpeedFrac;
    uint8_t cSpeedDigits;
    uint16_t wCourse;
    uint8_t unused21[2];
    uint8_t cYear;  // minus 2000
    uint8_t cMonth;
    uint8_t cDay;
    uint8_t cHour;
    uint8_t cMinute;
    uint8_t cSecond;
    uint8_t unused29[3];
};
static_assert(sizeof(GpsRecord) == kGpsRecordSize);

struct GSensorHead {
    uint32_t dwLength;  // bytes of samples
    uint8_t cSensX;
    uint8_t cSensY;
    uint8_t cSensZ;
};
static_assert(sizeof(GSensorHead) == kGSensorHeadSize);

struct GSensorSample {
    uint16_t wKey;
    int16_t x;
    int16_t y;
    int16_t z;
};
static_assert(sizeof(GSensorSample) == kGSensorSampleSize);

struct TailHead {  // head of the G-sensor and GPS tail areas
    uint32_t mark;
    uint32_t length;
};
static_assert(sizeof(TailHead) == 8);

struct IqHead {  // head of the image-quality tail area, and the "iqdh" chunk
    uint32_t mark;
    uint32_t length;
    uint8_t extra[4];
};
static_assert(sizeof(IqHead) == kIqHeadSize);

#pragma pack(pop)

}  // namespace recdata

// A recording slot on the card: the recorder's 512-byte AVI header sector at fixed places,
// chunks from byte 512, and three 32 KiB tail areas at the end of the 128 MiB slot.
namespace slot {

inline constexpr uint64_t kSlotSize = 128ull << 20;
inline constexpr uint32_t kSectorSize = 512;

inline constexpr uint64_t kRiffMark = 0;
inline constexpr uint64_t kRiffLength = 4;
inline constexpr uint64_t kMicroSecPerFrame = 32;  // avih, its first field
inline constexpr uint64_t kTotalFrames = 48;   // avih total frames
inline constexpr uint64_t kWidth = 64;
inline constexpr uint64_t kHeight = 68;
inline constexpr uint64_t kVideoRate = 132;    // low byte: frames per second
inline constexpr uint64_t kVideoStreamLength = 140;  // video strh length
inline constexpr uint64_t kStrdHeader = 212;   // "strd", 136
inline constexpr uint64_t kStrdData = 220;
inline constexpr uint64_t kStartTime = 310;    // 6 bytes (stream data byte 90)
inline constexpr uint64_t kGSensorXyz = 317;   // 3 bytes (stream data byte 97)
inline constexpr uint64_t AVI_GSENSOR_XYZ_ADDR = kGSensorXyz;
inline constexpr uint64_t kGroupNumber = 321;  // stream data byte 101
inline constexpr uint64_t kAudioStreamLength = 408;  // audio strh length
inline constexpr uint64_t kMovieList = 500;    // "LIST", L, "movi"
inline constexpr uint64_t kMovieListLength = 504;
inline constexpr uint64_t kFirstChunk = 512;
// The index header "idx1" lies at 508 + L, where L is the movie list length.
inline constexpr uint64_t kIndexAfterList = 508;
// The index header sector at 500 + L: the movie list's last 8 bytes, "idx1" and the index
// length, then the entries.
inline constexpr uint32_t kIndexHeadMark = 8;
inline constexpr uint32_t kIndexHeadLength = 12;
static_assert(kMovieList + kIndexHeadMark == kIndexAfterList);

inline constexpr uint32_t kTailAreaSize = 0x8000;  // 32 KiB
inline constexpr uint64_t kIqArea = 0x7FE8000;
inline constexpr uint64_t kGSensorArea = 0x7FF0000;
inline constexpr uint64_t kGpsArea = 0x7FF8000;
inline constexpr uint32_t kMarkIq = avi::FourCC("ZTIQ");
inline constexpr uint32_t kMarkGSensor = avi::FourCC("ZTGS");
inline constexpr uint32_t kMarkGps = avi::FourCC("ZTGI");

// Bytes added to the last index entry's end to give the recording's size (header sector,
// movie list header and a rounding margin).
inline constexpr uint32_t kSizeMargin = 0x10200;

}  // namespace slot
