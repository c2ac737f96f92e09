#pragma once
// A recording slot on the card as one object: AVI reader and writer over the card file
// system's WDiskFileIO, and the recorder's data from the slot's header sector and tail areas.
// The card file system binds the reader's file to a slot by name (WDiskFileIO::Open).

#include <cstdint>

#include "storage/WDiskFileIO.h"
#include "storage/ZTAVICodec.h"

class ZTCardAVICodec : public AVIDec, public AVIEnc, public ZTAVICodecInstance {
public:
    explicit ZTCardAVICodec(WDiskFileOwner* owner = nullptr);
    ~ZTCardAVICodec() override;

    // The reader's file must be open on the slot; the AVI need not be parsed.
    uint8_t* ReadGpsData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, recdata::GSensorHead* head) override;
    uint8_t* ReadIQData(uint32_t* length, recdata::IqHead* head) override;
    uint8_t* ReadZTHeader(uint32_t* length) override;

    WDiskFileIO& ReaderFile() { return m_readFile; }

private:
    WDiskFileIO m_readFile;
    WDiskFileIO m_writeFile;
};
