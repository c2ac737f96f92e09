#include "engine/output/Snapshot.h"

#include "engine/base/EngineTrace.h"
#include "platform/FileBeside.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace snapshot {
namespace {

// ITU-T T.81 Annex K.3: code counts by length (16 bytes) and symbols of the four tables.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends values in the byte order of their part of the file.
class Out {
public:
    explicit Out(std::vector<uint8_t>& bytes) : m_b(bytes) {}
    void Raw(const void* p, size_t n) {
        const auto* s = static_cast<const uint8_t*>(p);
        m_b.insert(m_b.end(), s, s + n);
    }
    void Byte(uint8_t v) { m_b.push_back(v); }
    void Be16(uint16_t v) {
        Byte(static_cast<uint8_t>(v >> 8));
        Byte(static_cast<uint8_t>(v));
    }
    void Le16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void Le32(uint32_t v) {
        Le16(static_cast<uint16_t>(v));
        Le16(static_cast<uint16_t>(v >> 16));
    }
    // One 12-byte IFD entry whose value (up to 4 bytes) or offset is `value`.
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Le16(tag);
        Le16(type);
        Le32(count);
        Le32(value);
    }
    // An entry whose value is up to four bytes given as they lie in the file.
    void EntryBytes(uint16_t tag, uint16_t type, uint32_t count, std::array<uint8_t, 4> value) {
        Le16(tag);
        Le16(type);
        Le32(count);
        Raw(value.data(), value.size());
    }
    size_t Size() const { return m_b.size(); }

private:
    std::vector<uint8_t>& m_b;
};

void PutDht(Out& o) {
    o.Be16(0xFFC4);
    o.Be16(static_cast<uint16_t>(kDhtSegmentSize - 2));
    auto table = [&](uint8_t classAndId, const uint8_t* bits, const uint8_t* values, size_t n) {
        o.Byte(classAndId);
        o.Raw(bits, 16);
        o.Raw(values, n);
    };
    table(0x00, kDcLumaBits, kDcValues, sizeof kDcValues);
    table(0x01, kDcChromaBits, kDcValues, sizeof kDcValues);
    table(0x10, kAcLumaBits, kAcLumaValues, sizeof kAcLumaValues);
    table(0x11, kAcChromaBits, kAcChromaValues, sizeof kAcChromaValues);
}

void PutJfif(Out& o, uint8_t minorVersion, uint8_t unit, uint16_t density) {
    o.Be16(0xFFD8);
    o.Be16(0xFFE0);
    o.Be16(16);
    o.Raw("JFIF", 5);
    o.Byte(1);
    o.Byte(minorVersion);
    o.Byte(unit);
    o.Be16(density);
    o.Be16(density);
    o.Byte(0);
    o.Byte(0);
}

// GPS tags and TIFF types.
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagGpsVersion = 0x0000;
constexpr uint16_t kTagLatitudeRef = 0x0001;
constexpr uint16_t kTagLatitude = 0x0002;
constexpr uint16_t kTagLongitudeRef = 0x0003;
constexpr uint16_t kTagLongitude = 0x0004;
constexpr uint16_t kTagSpeedRef = 0x000C;
constexpr uint16_t kTagSpeed = 0x000D;
constexpr uint16_t kTypeByte = 1, kTypeAscii = 2, kTypeLong = 4, kTypeRational = 5;
// Offsets from the TIFF header.
constexpr uint32_t kGpsIfdOffset = 26;
constexpr uint32_t kLatitudeOffset = 116;
constexpr uint32_t kLongitudeOffset = 140;
constexpr uint32_t kSpeedOffset = 164;

void PutDms(Out& o, double v) {
    const Dms d = ToDms(v);
    for (uint32_t part : {d.degrees, d.minutes, d.seconds}) {
        o.Le32(part);
        o.Le32(1);
    }
}

}  // namespace

// A full disk leaves no cut picture, and an earlier file of the name stays.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    platform::WholeFile file(path);
    file.Write(bytes.data(), bytes.size());
    if (file.Commit()) return true;
    errno = file.Error();
    return false;
}

SnapshotWriter::~SnapshotWriter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnd = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void SnapshotWriter::Put(std::filesystem::path path, std::vector<uint8_t> bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(std::move(path), std::move(bytes));
        if (!m_thread.joinable()) m_thread = std::thread(&SnapshotWriter::Run, this);
    }
    m_changed.notify_all();
}

void SnapshotWriter::WaitUntilWritten() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_bWriting; });
}

void SnapshotWriter::SetFileLayer(FileLayer files) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files = files ? std::move(files) : FileLayer(WriteWholeFile);
}

void SnapshotWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bEnd || !m_queue.empty(); });
        if (m_queue.empty()) return;
        auto [path, bytes] = std::move(m_queue.front());
        m_queue.pop_front();
        m_bWriting = true;
        const FileLayer files = m_files;
        lock.unlock();
        errno = 0;
        if (!files(path, bytes)) {
            const int error = errno;
            DebugTrace("ZTCtrl::OnSnapShoting - %s not written (%s) \n", path.string().c_str(),
                       error != 0 ? std::strerror(error) : "write failed");
        }
        lock.lock();
        m_bWriting = false;
        m_changed.notify_all();
    }
}

std::filesystem::path FileName(const std::filesystem::path& requested) {
    const std::string text = requested.string();
    const size_t at = text.find(".jpg");
    if (at != std::string::npos && at > 0) return requested;
    return std::filesystem::path(text + ".jpg");
}

bool IsRecorderFrame(const uint8_t* data, size_t size) {
    return data && size >= kFrameHeadSize && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF &&
           data[3] == 0xE0 && data[4] == 0 && data[5] == 16;
}

Dms ToDms(double v) {
    v = std::fabs(v);
    const double degrees = std::trunc(v);
    const double minutes = std::trunc((v - degrees) * 60);
    const double seconds = std::trunc((v - degrees - minutes / 60) * 3600);
    return {static_cast<uint32_t>(degrees), static_cast<uint32_t>(minutes),
            static_cast<uint32_t>(std::max(seconds, 0.0))};
}

std::vector<uint8_t> ExifGpsJpeg(const DisplayFrame& f) {
    std::vector<uint8_t> bytes;
    if (!IsRecorderFrame(f.pData, f.nSize)) return bytes;
    bytes.reserve(kExifHeadSize + f.nSize - kFrameHeadSize);
    Out o(bytes);
    PutJfif(o, 2, 2, 0);

    o.Be16(0xFFE1);
    o.Be16(kExifApp1Length);
    o.Raw("Exif\0\0", 6);
    o.Raw("II", 2);
    o.Le16(42);
    o.Le32(8);
    o.Le16(1);
    o.Entry(kTagGpsIfd, kTypeLong, 1, kGpsIfdOffset);
    o.Le32(0);

    o.Le16(7);
    o.EntryBytes(kTagGpsVersion, kTypeByte, 4, {2, 2, 0, 0});
    o.EntryBytes(kTagLatitudeRef, kTypeAscii, 2, {static_cast<uint8_t>(f.dLatitude > 0 ? 'N' : 'S'), 0, 0, 0});
    o.Entry(kTagLatitude, kTypeRational, 3, kLatitudeOffset);
    o.EntryBytes(kTagLongitudeRef, kTypeAscii, 2, {static_cast<uint8_t>(f.dLongitude > 0 ? 'E' : 'W'), 0, 0, 0});
    o.Entry(kTagLongitude, kTypeRational, 3, kLongitudeOffset);
    o.EntryBytes(kTagSpeedRef, kTypeAscii, 2, {'K', 0, 0, 0});
    o.Entry(kTagSpeed, kTypeRational, 1, kSpeedOffset);
    o.Le32(0);
    PutDms(o, f.dLatitude);
    PutDms(o, f.dLongitude);
    const double tenths = std::trunc(f.dSpeed * 10);
    o.Le32(tenths > 0 && tenths < 4294967295.0 ? static_cast<uint32_t>(tenths) : 0);
    o.Le32(10);

    PutDht(o);
    o.Raw(f.pData + kFrameHeadSize, f.nSize - kFrameHeadSize);
    return bytes;
}

std::vector<uint8_t> PlainJpeg(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes;
    if (!IsRecorderFrame(data, size)) return bytes;
    bytes.reserve(kPlainHeadSize + size - kFrameHeadSize);
    Out o(bytes);
    PutJfif(o, 1, 0, 1);
    PutDht(o);
    o.Raw(data + kFrameHeadSize, size - kFrameHeadSize);
    return bytes;
}

bool WriteExifGpsJpeg(const DisplayFrame& frame, const std::filesystem::path& path) {
    return WriteWholeFile(path, ExifGpsJpeg(frame));
}

bool SaveJPEG(const uint8_t* data, uint32_t size, const std::filesystem::path& path) {
    return WriteWholeFile(path, PlainJpeg(data, size));
}

}  // namespace snapshot
