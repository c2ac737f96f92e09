#pragma once
// The recorder's own data inside a 128 MiB recording slot on the card: the recorder header
// built from fixed places of the slot's AVI header sector, and the three 32 KiB tail areas
// (image quality, G-sensor, GPS). The slot is read through any file object positioned over the
// slot's extent (the card file system's WDiskFileIO, or a byte range of an image in tests);
// nothing outside that extent is read.
//
// Blocks are made with ZTAVICodecInstance::NewData and released with its FreeData.

#include <cstdint>

#include "storage/AviFormat.h"
#include "storage/FileIOInstance.h"

namespace ztcard {

// The data of a tail area: the area must begin with `mark` and a length n that is not 0 and
// fits the area after its head of `headSize` bytes. The head itself is copied to headOut when
// one is given (headSize bytes). Null and length 0 otherwise.
uint8_t* ReadTailArea(FileIOInstance& slot, uint64_t area, uint32_t mark, uint32_t headSize, uint32_t* length,
                      void* headOut = nullptr);

// The 36-byte recorder header (mark "0040") from the slot's header sector; the size in MiB
// from the last index entry when the index is plausible. Null when a read fails.
uint8_t* ReadZTHeader(FileIOInstance& slot, uint32_t* length);

// The G-sensor sensitivity bytes X, Y, Z of the slot's stream data.
bool ReadGSensorXyz(FileIOInstance& slot, uint8_t xyz[3]);

// The three tail areas. With data found, the G-sensor header gets the data length and the
// sensitivity bytes (a failed sensitivity read is traced, the data still returned) and the
// image-quality header the area's first 12 bytes; without data the header is left as it was.
uint8_t* ReadGpsData(FileIOInstance& slot, uint32_t* length);
uint8_t* ReadGSensorData(FileIOInstance& slot, uint32_t* length, recdata::GSensorHead* head);
uint8_t* ReadIQData(FileIOInstance& slot, uint32_t* length, recdata::IqHead* head);

}  // namespace ztcard
