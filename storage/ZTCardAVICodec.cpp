/*
 * Card version of the recorder-data codec: its reader and writer bases run over two file members,
 * each built with the same card file owner, and each recorder-data reader clears the length and,
 * while the reader's file is open, hands that file to the matching ztcard routine.
 */
#include "storage/ZTCardAVICodec.h"

#include "storage/ZTCardSlot.h"

ZTCardAVICodec::ZTCardAVICodec(WDiskFileOwner* owner)
    : AVIDec(&m_readFile), AVIEnc(&m_writeFile), m_readFile(owner), m_writeFile(owner) {}

ZTCardAVICodec::~ZTCardAVICodec() {
    // The file objects are members: the bases must be done with them before they go.
    AVIEnc::Close();
    AVIDec::Close();
}

// The length is cleared first, so a closed file yields length 0 as well as null.
uint8_t* ZTCardAVICodec::ReadGpsData(uint32_t* length) {
    if (length) *length = 0;
    return m_readFile.IsOpen() ? ztcard::ReadGpsData(m_readFile, length) : nullptr;
}

uint8_t* ZTCardAVICodec::ReadGSensorData(uint32_t* length, recdata::GSensorHead* head) {
    if (length) *length = 0;
    return m_readFile.IsOpen() ? ztcard::ReadGSensorData(m_readFile, length, head) : nullptr;
}

uint8_t* ZTCardAVICodec::ReadIQData(uint32_t* length, recdata::IqHead* head) {
    if (length) *length = 0;
    return m_readFile.IsOpen() ? ztcard::ReadIQData(m_readFile, length, head) : nullptr;
}

uint8_t* ZTCardAVICodec::ReadZTHeader(uint32_t* length) {
    if (length) *length = 0;
    return m_readFile.IsOpen() ? ztcard::ReadZTHeader(m_readFile, length) : nullptr;
}
