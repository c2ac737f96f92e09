/*
 * Reads and writes the recorder's own top-level chunks of a PC AVI file. Each reader goes through
 * FindChunk, which walks the chunk headers after the first RIFF form in the decoder's file and
 * copies the first chunk with the wanted id into a block from NewData. Each writer goes through
 * WriteChunk, which appends a header and its data at the encoder file's current position.
 */
#include "storage/ZTAVICodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Blocks come from NewData's malloc, so they are released with free, and free ignores null.
void ZTAVICodecInstance::FreeData(void* block) { DeleteData(block); }

void ZTAVICodecInstance::DeleteData(void* block) { std::free(block); }

// A length of 0 gives null without calling malloc, so no reader ever hands out an empty block.
uint8_t* ZTAVICodecInstance::NewData(uint32_t n) { return n ? static_cast<uint8_t*>(std::malloc(n)) : nullptr; }

ZTAVICodec::ZTAVICodec() : AVIDec(&m_readFile), AVIEnc(&m_writeFile) {}

ZTAVICodec::~ZTAVICodec() {
    // The file objects are members: the bases must be done with them before they go.
    AVIEnc::Close();
    AVIDec::Close();
}

uint8_t* ZTAVICodec::FindChunk(uint32_t id, uint32_t* length) {
    if (length) *length = 0;
    if (!m_readFile.IsOpen()) return nullptr;
    // Whence 2 measures from the end; the result is taken as the file size, the bound for every
    // header and chunk read below.
    const int64_t size = m_readFile.Tell(2);
    avi::ChunkHeader riff{};
    if (size < 0 || m_readFile.Seek(0, 0) != 0 || m_readFile.Read(&riff, sizeof riff) != sizeof riff ||
        riff.id != avi::kRiff)
        return nullptr;
    // Top-level chunks after the RIFF form (and its continuation forms); lengths are not
    // rounded to even.
    int64_t pos = avi::kChunkHeaderSize + int64_t{riff.size};
    avi::ChunkHeader head{};
    // The walk stops once a whole header no longer fits; a chunk whose data starts at 5008 with
    // size 40 sends the next header to 5048.
    while (pos + static_cast<int64_t>(sizeof head) <= size) {
        if (m_readFile.Seek(pos, 0) != pos || m_readFile.Read(&head, sizeof head) != sizeof head) return nullptr;
        const int64_t data = pos + static_cast<int64_t>(sizeof head);
        if (head.id == id) {
            // The first chunk with the id decides: a size of zero, one above kMaxDataChunk or one
            // running past the file's end gives null, with no search for a later copy.
            if (head.size == 0 || head.size > kMaxDataChunk || head.size > size - data) return nullptr;
            uint8_t* block = NewData(head.size);
            if (!block) return nullptr;
            if (m_readFile.Read(block, head.size) != head.size) {
                FreeData(block);
                return nullptr;
            }
            if (length) *length = head.size;
            return block;
        }
        pos = data + int64_t{head.size};
    }
    return nullptr;
}

uint8_t* ZTAVICodec::ReadGpsData(uint32_t* length) { return FindChunk(avi::kChunkGps, length); }

// A wanted header: zero, then at most its size of the header chunk's bytes.
void ZTAVICodec::ReadHead(uint32_t id, void* head, uint32_t size) {
    if (!head) return;
    std::memset(head, 0, size);
    uint32_t n = 0;
    if (uint8_t* h = FindChunk(id, &n)) {
        // A shorter chunk leaves the rest of the header zeroed, and a longer one is cut to the
        // header's size.
        std::memcpy(head, h, std::min(n, size));
        FreeData(h);
    }
}

uint8_t* ZTAVICodec::ReadGSensorData(uint32_t* length, recdata::GSensorHead* head) {
    ReadHead(avi::kChunkGSensorHead, head, sizeof *head);
    return FindChunk(avi::kChunkGSensor, length);
}

uint8_t* ZTAVICodec::ReadIQData(uint32_t* length, recdata::IqHead* head) {
    ReadHead(avi::kChunkIqHead, head, sizeof *head);
    return FindChunk(avi::kChunkIq, length);
}

uint8_t* ZTAVICodec::ReadZTHeader(uint32_t* length) { return FindChunk(avi::kChunkZtHeader, length); }

int ZTAVICodec::WriteChunk(uint32_t id, uint32_t length, const void* data) {
    if (!m_writeFile.IsOpen() || (length && !data)) return -1;
    const avi::ChunkHeader head{id, length};
    if (m_writeFile.Write(&head, sizeof head) != sizeof head) return -1;
    return length == 0 || m_writeFile.Write(data, length) == length ? 0 : -1;
}

int ZTAVICodec::WriteGpsData(const void* data, uint32_t length) { return WriteChunk(avi::kChunkGps, length, data); }

int ZTAVICodec::WriteGSensorData(const void* data, uint32_t length, const recdata::GSensorHead* head) {
    // The header chunk goes first, as the readers expect. Only the data chunk's result is
    // returned.
    if (head) WriteChunk(avi::kChunkGSensorHead, sizeof *head, head);
    return WriteChunk(avi::kChunkGSensor, length, data);
}

int ZTAVICodec::WriteIQData(const void* data, uint32_t length, const recdata::IqHead* head) {
    if (head) WriteChunk(avi::kChunkIqHead, sizeof *head, head);
    return WriteChunk(avi::kChunkIq, length, data);
}

int ZTAVICodec::WriteZTHeader(const uint32_t words[9]) {
    if (!words) return -1;
    uint8_t bytes[recdata::kZtHeaderSize];
    // Each word is stored lowest byte first, so 0x11223344 becomes 44 33 22 11.
    for (int w = 0; w < 9; ++w)
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    return WriteChunk(avi::kChunkZtHeader, sizeof bytes, bytes);
}
