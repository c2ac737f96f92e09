#pragma once
// IMA ADPCM as the recorder writes it (the Microsoft/IMA WAV block layout), decoded with the
// published IMA algorithm (the step difference summed from shifted steps). Re-entrant: every
// call keeps its own predictor and step index, so the play thread and an export may decode at
// the same time.

#include <cstdint>

namespace adpcm {

inline constexpr uint32_t kBlockBytes = 256;                          // the recorder's block
inline constexpr uint32_t kHeaderBytes = 4;                           // first sample, step index, reserved
inline constexpr uint32_t kSamplesPerBlock = 1 + (kBlockBytes - kHeaderBytes) * 2;  // 505
inline constexpr int kMaxStepIndex = 88;

// Directions of AdpcmConvert.
inline constexpr int kDirectionImaToPcm = 2;

// Decodes one mono block of `blockBytes` bytes into 1 + (blockBytes - 4) x 2 signed samples.
void DecodeImaBlock(const uint8_t* block, uint32_t blockBytes, int16_t* out);

}  // namespace adpcm

// Decodes input bytes / block size whole IMA ADPCM blocks (a remainder is ignored) and returns
// the bytes that output takes: blocks x 505 x 2 with the 16-bit flag, blocks x 505 without it
// (each sample cut to its high byte). At most `outputRoom` bytes are written; the result is
// still the full count, so a caller sees when its room was too small. Only direction 2 with
// the offset and WAV flags 0 is supported; anything else gives 0.
uint32_t AdpcmConvert(const uint8_t* input, uint8_t* output, int direction, uint32_t inputBytes, uint32_t blockSize,
                      int output16Bit, int offsetFlag, int wavFlag, uint32_t outputRoom);
