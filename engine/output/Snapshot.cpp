/*
 * Turns a recorder frame into a complete JPEG file and writes such files on a worker thread. Each
 * form checks the frame's 20-byte head and passes the frame through FFmpeg's mjpeg2jpeg filter to
 * gain the Huffman table segment. It then writes its own start marker and APP0, plus a GPS-bearing
 * APP1 in the EXIF form, followed by the tables and the frame without its head. SnapshotWriter
 * queues path and bytes pairs; a thread started by the first Put writes them in order through the
 * current file layer, WriteWholeFile unless replaced.
 */
#include "engine/output/Snapshot.h"

#include "engine/base/EngineTrace.h"
#include "platform/FileBeside.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace snapshot {
namespace {

// Appends values in the byte order of their part of the file.
class Out {
public:
    // Appends to the caller's vector through a reference, so that vector must outlive the object.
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

// The frame as FFmpeg's mjpeg2jpeg filter makes it a whole JPEG file: its start marker and a JFIF
// APP0 segment of its own (kFrameHeadSize bytes, which the writers replace with theirs), the
// Huffman table segment of ITU-T T.81 Annex K.3, then the frame from its own APP0 segment on.
// Empty when the filter is missing or fails.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FilterFree {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};

std::unique_ptr<AVPacket, PacketFree> WithHuffmanTables(const uint8_t* data, size_t size) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("mjpeg2jpeg");
    AVBSFContext* raw = nullptr;
    // The bound keeps both the int passed to av_new_packet and the filtered size, which is 420
    // bytes larger, within int.
    if (!filter || size > INT_MAX - kDhtSegmentSize || av_bsf_alloc(filter, &raw) < 0) return nullptr;
    std::unique_ptr<AVBSFContext, FilterFree> context(raw);
    context->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    context->par_in->codec_id = AV_CODEC_ID_MJPEG;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || av_bsf_init(context.get()) < 0 || av_new_packet(packet.get(), static_cast<int>(size)) < 0)
        return nullptr;
    std::memcpy(packet->data, data, size);
    // The result is received into the same packet, which then owns the filtered data.
    if (av_bsf_send_packet(context.get(), packet.get()) < 0 || av_bsf_receive_packet(context.get(), packet.get()) < 0)
        return nullptr;
    // What follows relies on the layout: the filter's own head, then the table segment.
    const uint8_t* out = packet->data;
    // Example: a 30000-byte frame must come back as 30420 bytes, with a recorder head in its first
    // 20 and a 0xFFC4 marker of length 418 right after.
    if (static_cast<size_t>(packet->size) != size + kDhtSegmentSize ||
        !IsRecorderFrame(out, kFrameHeadSize) || out[kFrameHeadSize] != 0xFF || out[kFrameHeadSize + 1] != 0xC4 ||
        (out[kFrameHeadSize + 2] << 8 | out[kFrameHeadSize + 3]) != kDhtSegmentSize - 2)
        return nullptr;
    return packet;
}

// The filtered frame after the filter's head: the table segment and the frame's own segments.
void PutTablesAndFrame(Out& o, const AVPacket& filtered) {
    // Skips the filter's 20-byte head, since the caller has written its own; a frame of n bytes
    // adds n + 400.
    o.Raw(filtered.data + kFrameHeadSize, static_cast<size_t>(filtered.size) - kFrameHeadSize);
}

// Exactly 20 bytes, the size of the head it replaces: the literal's zero byte ends the 5-byte
// identifier, and the length 16 counts itself but no marker.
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

// Each part is stored as the rational part/1.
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
    // An empty result means the frame was refused; it is reported as EINVAL and no file is
    // touched.
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    platform::WholeFile file(path);
    file.Write(bytes.data(), bytes.size());
    if (file.Commit()) return true;
    // errno carries the file's error on to SnapshotWriter's trace.
    errno = file.Error();
    return false;
}

SnapshotWriter::~SnapshotWriter() {
    {
        // Set under the lock so that Run cannot miss it between its check and its wait. Run
        // returns only with an empty queue, so the join waits for every queued file.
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
        // Started by the first Put, under the lock, so two Puts cannot both start it.
        if (!m_thread.joinable()) m_thread = std::thread(&SnapshotWriter::Run, this);
    }
    m_changed.notify_all();
}

void SnapshotWriter::WaitUntilWritten() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_bWriting covers the file Run has already taken off the queue; an empty queue alone would
    // return while that file is still being written.
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_bWriting; });
}

void SnapshotWriter::SetFileLayer(FileLayer files) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty function falls back to WriteWholeFile, so Run always has something to call.
    m_files = files ? std::move(files) : FileLayer(WriteWholeFile);
}

void SnapshotWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bEnd || !m_queue.empty(); });
        // The queue can be empty here only once m_bEnd is set, so the thread ends only after the
        // queue is drained.
        if (m_queue.empty()) return;
        auto [path, bytes] = std::move(m_queue.front());
        m_queue.pop_front();
        m_bWriting = true;
        // Copied under the lock, so a SetFileLayer during the write affects only later files. The
        // write runs unlocked, so Put never waits for the disk.
        const FileLayer files = m_files;
        lock.unlock();
        // Cleared so a stale errno is not traced; a layer that fails without setting it is traced
        // as "write failed".
        errno = 0;
        if (!files(path, bytes)) {
            const int error = errno;
            DebugTrace("ZTCtrl::OnSnapShoting - %s not written (%s) \n", path.string().c_str(),
                       error != 0 ? std::strerror(error) : "write failed");
        }
        lock.lock();
        m_bWriting = false;
        // Wakes WaitUntilWritten after each file.
        m_changed.notify_all();
    }
}

std::filesystem::path FileName(const std::filesystem::path& requested) {
    const std::string text = requested.string();
    // Case-sensitive and matched anywhere after the first character: "a.jpg" and "a.jpg.bak" are
    // kept, while ".jpg" becomes ".jpg.jpg" and "a.JPG" becomes "a.JPG.jpg".
    const size_t at = text.find(".jpg");
    if (at != std::string::npos && at > 0) return requested;
    return std::filesystem::path(text + ".jpg");
}

bool IsRecorderFrame(const uint8_t* data, size_t size) {
    // Bytes 4 and 5 are the APP0 length, which must be exactly 16.
    return data && size >= kFrameHeadSize && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF &&
           data[3] == 0xE0 && data[4] == 0 && data[5] == 16;
}

Dms ToDms(double v) {
    // The sign is dropped here. Example: 31.5 gives 31 degrees, 30 minutes and 0 seconds.
    v = std::fabs(v);
    const double degrees = std::trunc(v);
    const double minutes = std::trunc((v - degrees) * 60);
    const double seconds = std::trunc((v - degrees - minutes / 60) * 3600);
    // Floating error can leave the seconds slightly below zero; the max clamps them to 0 before
    // the unsigned cast.
    return {static_cast<uint32_t>(degrees), static_cast<uint32_t>(minutes),
            static_cast<uint32_t>(std::max(seconds, 0.0))};
}

std::vector<uint8_t> ExifGpsJpeg(const DisplayFrame& f) {
    std::vector<uint8_t> bytes;
    if (!IsRecorderFrame(f.pData, f.nSize)) return bytes;
    const auto filtered = WithHuffmanTables(f.pData, f.nSize);
    if (!filtered) return bytes;
    // Exact: a 202-byte head through APP1, then the frame plus 400 bytes of tables, giving 622 + n
    // - 20.
    bytes.reserve(kExifHeadSize + f.nSize - kFrameHeadSize);
    Out o(bytes);
    PutJfif(o, 2, 2, 0);

    // APP1 starts at byte 20 with length 180 = 2 (length) + 6 (identifier) + 172 (TIFF data), so
    // it ends at 202, where the tables begin.
    o.Be16(0xFFE1);
    o.Be16(kExifApp1Length);
    o.Raw("Exif\0\0", 6);
    // Little-endian TIFF header; its first IFD follows at offset 8 and holds only the pointer to
    // the GPS IFD.
    o.Raw("II", 2);
    o.Le16(42);
    o.Le32(8);
    o.Le16(1);
    o.Entry(kTagGpsIfd, kTypeLong, 1, kGpsIfdOffset);
    o.Le32(0);

    o.Le16(7);
    o.EntryBytes(kTagGpsVersion, kTypeByte, 4, {2, 2, 0, 0});
    // Only positive values get N or E; 0 and negative values get S or W.
    o.EntryBytes(kTagLatitudeRef, kTypeAscii, 2, {static_cast<uint8_t>(f.dLatitude > 0 ? 'N' : 'S'), 0, 0, 0});
    o.Entry(kTagLatitude, kTypeRational, 3, kLatitudeOffset);
    o.EntryBytes(kTagLongitudeRef, kTypeAscii, 2, {static_cast<uint8_t>(f.dLongitude > 0 ? 'E' : 'W'), 0, 0, 0});
    o.Entry(kTagLongitude, kTypeRational, 3, kLongitudeOffset);
    o.EntryBytes(kTagSpeedRef, kTypeAscii, 2, {'K', 0, 0, 0});
    o.Entry(kTagSpeed, kTypeRational, 1, kSpeedOffset);
    o.Le32(0);
    PutDms(o, f.dLatitude);
    PutDms(o, f.dLongitude);
    // Stored as tenths over 10: 12.34 gives 123/10. Negative, NaN or too-large values give 0.
    const double tenths = std::trunc(f.dSpeed * 10);
    o.Le32(tenths > 0 && tenths < 4294967295.0 ? static_cast<uint32_t>(tenths) : 0);
    o.Le32(10);

    PutTablesAndFrame(o, *filtered);
    return bytes;
}

std::vector<uint8_t> PlainJpeg(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes;
    if (!IsRecorderFrame(data, size)) return bytes;
    const auto filtered = WithHuffmanTables(data, size);
    if (!filtered) return bytes;
    // Exact: 20 bytes of APP0 plus n + 400 bytes of tables and frame is 440 + n - 20.
    bytes.reserve(kPlainHeadSize + size - kFrameHeadSize);
    Out o(bytes);
    // Version 1.01, unit 0 and density 1, where the EXIF form writes 1.02, unit 2 and density 0.
    PutJfif(o, 1, 0, 1);
    PutTablesAndFrame(o, *filtered);
    return bytes;
}

bool WriteExifGpsJpeg(const DisplayFrame& frame, const std::filesystem::path& path) {
    return WriteWholeFile(path, ExifGpsJpeg(frame));
}

bool SaveJPEG(const uint8_t* data, uint32_t size, const std::filesystem::path& path) {
    return WriteWholeFile(path, PlainJpeg(data, size));
}

}  // namespace snapshot
