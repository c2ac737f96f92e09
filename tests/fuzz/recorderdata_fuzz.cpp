// libFuzzer target: the recorder-data readers over any bytes, as a PC file (chunks after the
// RIFF form) and as a card slot (header sector, index and the three tail areas).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "common/AviFixtures.h"
#include "fuzz/RecorderBlock.h"
#include "storage/ZTAVICodec.h"
#include "storage/ZTCardSlot.h"

namespace {

// A 128 MiB slot that holds the fuzzer's bytes in pieces: the first part from byte 0 (header
// sector and index), the rest split over the heads of the three tail areas; zero elsewhere.
class SparseSlot : public FileIOInstance {
public:
    SparseSlot(const uint8_t* data, size_t size) {
        const size_t head = size / 2, tail = (size - head) / 3;
        m_pieces[0] = avifix::Bytes(data, data + head);
        const uint64_t areas[] = {slot::kIqArea, slot::kGSensorArea, slot::kGpsArea};
        for (int k = 0; k < 3; ++k) {
            const uint8_t* p = data + head + k * tail;
            m_pieces[areas[k]] = avifix::Bytes(p, p + (k == 2 ? size - head - 2 * tail : tail));
        }
    }
    bool Open(const std::filesystem::path&, const char*) override { return true; }
    int64_t Read(void* buffer, int64_t n) override {
        if (n <= 0 || m_pos > slot::kSlotSize || static_cast<uint64_t>(n) > slot::kSlotSize - m_pos) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, static_cast<size_t>(n));
        for (const auto& [at, bytes] : m_pieces) {
            const uint64_t lo = std::max<uint64_t>(at, m_pos);
            const uint64_t hi = std::min<uint64_t>(at + bytes.size(), m_pos + static_cast<uint64_t>(n));
            if (lo < hi) std::memcpy(out + (lo - m_pos), bytes.data() + (lo - at), hi - lo);
        }
        m_pos += static_cast<uint64_t>(n);
        return n;
    }
    int64_t Write(const void*, int64_t) override { return -1; }
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m_pos) : static_cast<int64_t>(slot::kSlotSize);
        if (whence < 0 || whence > 2 || base + offset < 0) return -1;
        m_pos = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(m_pos);
    }
    int64_t Tell(int whence) override { return whence == 2 ? static_cast<int64_t>(slot::kSlotSize) : static_cast<int64_t>(m_pos); }
    int Close() override { return 0; }
    bool IsOpen() override { return true; }

private:
    std::map<uint64_t, avifix::Bytes> m_pieces;
    uint64_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SparseSlot slotFile(data, size);
    uint32_t n = 0;
    recdata::GSensorHead gs{};
    recdata::IqHead iq{};
    fuzzcheck::CheckBlock(ztcard::ReadZTHeader(slotFile, &n), n);
    fuzzcheck::CheckBlock(ztcard::ReadGpsData(slotFile, &n), n);
    fuzzcheck::CheckBlock(ztcard::ReadGSensorData(slotFile, &n, &gs), n);
    fuzzcheck::CheckBlock(ztcard::ReadIQData(slotFile, &n, &iq), n);

    // The PC form goes through the codec's own ordinary-file object: an in-memory file.
    static const int fd = memfd_create("recorderdata-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    ZTAVICodec codec;
    if (static_cast<MediaDecoderInstance&>(codec).Open("/proc/self/fd/" + std::to_string(fd), 0) != 0) return 0;
    fuzzcheck::CheckBlock(codec.ReadZTHeader(&n), n);
    fuzzcheck::CheckBlock(codec.ReadGpsData(&n), n);
    fuzzcheck::CheckBlock(codec.ReadGSensorData(&n, &gs), n);
    fuzzcheck::CheckBlock(codec.ReadIQData(&n, &iq), n);
    return 0;
}
