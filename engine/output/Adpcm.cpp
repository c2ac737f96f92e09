#include "engine/output/Adpcm.h"

#include <algorithm>
#include <cstring>

namespace adpcm {
namespace {

constexpr int16_t kStepTable[kMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Every step index and code worked out once: the signed step difference (summed from the
// shifted steps) and the next index, so that decoding a sample takes two loads and a clamp;
// and the index after a whole byte (two codes), so that the indices of a block follow one
// another one load per byte.
struct Tables {
    int32_t diff[kMaxStepIndex + 1][16];
    uint8_t next[kMaxStepIndex + 1][16];
    uint8_t nextAfterByte[kMaxStepIndex + 1][256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        for (unsigned code = 0; code < 16; ++code) {
            const int step = kStepTable[index];
            int diff = step >> 3;
            if (code & 1) diff += step >> 2;
            if (code & 2) diff += step >> 1;
            if (code & 4) diff += step;
            t.diff[index][code] = code & 8 ? -diff : diff;
            t.next[index][code] = static_cast<uint8_t>(std::clamp(index + kIndexTable[code], 0, kMaxStepIndex));
        }
    }
    for (int index = 0; index <= kMaxStepIndex; ++index)
        for (unsigned byte = 0; byte < 256; ++byte) t.nextAfterByte[index][byte] = t.next[t.next[index][byte & 15]][byte >> 4];
    return t;
}

constexpr Tables kTables = MakeTables();

// Hands the samples of one block to put, in order.
template <class Put>
void Decode(const uint8_t* block, uint32_t blockBytes, Put put) {
    int predictor = static_cast<int16_t>(block[0] | block[1] << 8);
    // An index above the table is outside the format; the nearest valid step is used.
    unsigned index = std::min<unsigned>(block[2], kMaxStepIndex);
    put(static_cast<int16_t>(predictor));
    // The low code of each byte first.
    for (uint32_t i = kHeaderBytes; i < blockBytes; ++i) {
        const unsigned byte = block[i], low = byte & 0x0F, high = byte >> 4;
        const unsigned middle = kTables.next[index][low];
        predictor = std::clamp(predictor + kTables.diff[index][low], -32768, 32767);
        put(static_cast<int16_t>(predictor));
        predictor = std::clamp(predictor + kTables.diff[middle][high], -32768, 32767);
        put(static_cast<int16_t>(predictor));
        index = kTables.nextAfterByte[index][byte];
    }
}

}  // namespace

void DecodeImaBlock(const uint8_t* block, uint32_t blockBytes, int16_t* out) {
    Decode(block, blockBytes, [&out](int16_t s) { *out++ = s; });
}

}  // namespace adpcm

uint32_t AdpcmConvert(const uint8_t* input, uint8_t* output, int direction, uint32_t inputBytes, uint32_t blockSize,
                      int output16Bit, int offsetFlag, int wavFlag, uint32_t outputRoom) {
    if (direction != adpcm::kDirectionImaToPcm || offsetFlag || wavFlag) return 0;
    if (blockSize <= adpcm::kHeaderBytes || !input) return 0;
    const uint32_t samplesPerBlock = 1 + (blockSize - adpcm::kHeaderBytes) * 2;
    const uint32_t sampleBytes = output16Bit ? 2 : 1;
    const uint32_t blocks = inputBytes / blockSize;
    const uint64_t total = uint64_t{blocks} * samplesPerBlock * sampleBytes;
    if (total > UINT32_MAX) return 0;
    if (!output) outputRoom = 0;

    // Blocks of up to 1024 bytes; the recorder writes 256.
    int16_t samples[1 + (1024 - adpcm::kHeaderBytes) * 2];
    if (samplesPerBlock > sizeof samples / sizeof samples[0]) return 0;
    uint64_t written = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t blockOut = uint64_t{samplesPerBlock} * sampleBytes;
        if (written >= outputRoom) break;
        const uint8_t* const block = input + uint64_t{b} * blockSize;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockOut, outputRoom - written));
        uint8_t* dst = output + written;
        if (output16Bit && n == blockOut) {
            // A whole block goes straight to the output, little-endian.
            adpcm::Decode(block, blockSize, [&dst](int16_t s) {
                const auto u = static_cast<uint16_t>(s);
                *dst++ = static_cast<uint8_t>(u);
                *dst++ = static_cast<uint8_t>(u >> 8);
            });
            written += n;
            continue;
        }
        adpcm::DecodeImaBlock(block, blockSize, samples);
        if (output16Bit) {
            for (uint32_t i = 0; i < n / 2; ++i) {
                const uint16_t s = static_cast<uint16_t>(samples[i]);
                dst[2 * i] = static_cast<uint8_t>(s);
                dst[2 * i + 1] = static_cast<uint8_t>(s >> 8);
            }
            if (n % 2) dst[n - 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[n / 2]));
        } else {
            for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(samples[i] >> 8);
        }
        written += n;
    }
    return static_cast<uint32_t>(total);
}
