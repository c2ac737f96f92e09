// libFuzzer target: the AVI reader over any bytes, driven through every reading operation.
#include <cstddef>
#include <cstdint>

#include "common/AviFixtures.h"
#include "storage/AviDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    avifix::MemFileIO file(avifix::Bytes(data, data + size));
    AVIDec dec(&file);
    // Header-only opens as the list builder does them, then a full parse as the player does.
    avifix::ExerciseDecoder(dec, 0, size / 8 + 2);
    const avifix::Exercised got = avifix::ExerciseDecoder(dec, 1, size / 8 + 2);
    // Every chunk takes at least its 8-byte header: more chunks than that is a reader that
    // does not come to an end.
    if (got.frames > size / 8 + 1 || got.audio > size / 8 + 1 || got.chunks > size / 8 + 1) __builtin_trap();
    return 0;
}
