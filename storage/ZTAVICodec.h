#pragma once
// The recorder's own data beside picture and sound: the 36-byte recorder header, GPS records,
// G-sensor samples and image-quality data. In a PC file they are top-level chunks after the
// RIFF forms ("zth1", "gps1", "gsrh"/"gsr1", "iqdh"/"iqd1"); ZTAVICodec reads them there and
// writes them for the export job. Being an AVI reader and writer as well, one object serves the
// player, the list builder and the jobs for one file.
//
// The names Open, Close and IsOpen exist in both the reader and the writer base: call them
// through MediaDecoderInstance or MediaEncoderInstance, or qualified (codec.AVIDec::Open).

#include <cstdint>

#include "storage/AviDec.h"
#include "storage/AviEnc.h"
#include "storage/AviFormat.h"
#include "storage/DiskFileIO.h"

// Operations in slot order. Each returns a block the codec allocates (release it with
// FreeData) and stores its length through the first argument; null and length 0 when the data
// are missing, a mark differs or a read fails.
class ZTAVICodecInstance {
public:
    virtual ~ZTAVICodecInstance() = default;
    virtual uint8_t* ReadGpsData(uint32_t* length) = 0;
    // Fills the 7-byte header too, when one is given.
    virtual uint8_t* ReadGSensorData(uint32_t* length, recdata::GSensorHead* head) = 0;
    // Fills the 12-byte header too, when one is given.
    virtual uint8_t* ReadIQData(uint32_t* length, recdata::IqHead* head) = 0;
    // The 36-byte recorder header.
    virtual uint8_t* ReadZTHeader(uint32_t* length) = 0;
    // Releases a block of the four readers; null is ignored.
    virtual void FreeData(void* block);

    // Makes a block for a reader (null when n is 0 or there is no memory), and releases one.
    static uint8_t* NewData(uint32_t n);
    static void DeleteData(void* block);
};

class ZTAVICodec : public AVIDec, public AVIEnc, public ZTAVICodecInstance {
public:
    // The largest recorder chunk read into memory: far more than a recording's GPS and
    // G-sensor data, and a bound for a damaged length.
    static constexpr uint32_t kMaxDataChunk = 16u << 20;

    ZTAVICodec();
    ~ZTAVICodec() override;

    // The reader's file must be open (MediaDecoderInstance::Open; the parse-all flag may be 0).
    uint8_t* ReadGpsData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, recdata::GSensorHead* head) override;
    uint8_t* ReadIQData(uint32_t* length, recdata::IqHead* head) override;
    uint8_t* ReadZTHeader(uint32_t* length) override;

    // The data of the first top-level chunk with this id after the first RIFF form.
    uint8_t* FindChunk(uint32_t id, uint32_t* length);

    // Writers for the export job, called after AVIEnc::Finish and before AVIEnc::Close: the
    // chunks go to the writer's file at its current position. 0 when every byte was written,
    // else -1; each returns the result of its last chunk.
    int WriteChunk(uint32_t id, uint32_t length, const void* data);
    int WriteGpsData(const void* data, uint32_t length);
    int WriteGSensorData(const void* data, uint32_t length, const recdata::GSensorHead* head);
    int WriteIQData(const void* data, uint32_t length, const recdata::IqHead* head);
    // Nine little-endian words: the 36 bytes of "zth1".
    int WriteZTHeader(const uint32_t words[9]);

private:
    void ReadHead(uint32_t id, void* head, uint32_t size);

    DiskFileIO m_readFile;
    DiskFileIO m_writeFile;
};
