#pragma once
// What the fuzz targets ask of a block a recorder-data reader returned: every byte it says it
// returned can be touched (ASan catches a shorter block), and a length comes with a block.
#include <cstdint>

#include "storage/ZTAVICodec.h"

namespace fuzzcheck {

inline void CheckBlock(uint8_t* block, uint32_t length) {
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = sum + block[i];
    if (!block && length) __builtin_trap();
    ZTAVICodecInstance::DeleteData(block);
}

}  // namespace fuzzcheck
