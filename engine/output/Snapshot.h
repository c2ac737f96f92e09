#pragma once
// Snapshot files: a recorder frame (a JPEG that begins with its start marker and a 16-byte
// JFIF APP0 segment, and usually carries no Huffman tables) written as a complete JPEG file,
// either with an EXIF APP1 segment that holds the frame's GPS position or without one. Both
// forms put the standard Huffman tables in front of the frame's own segments, as FFmpeg's
// mjpeg2jpeg filter writes them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/DisplayFrame.h"

namespace snapshot {

// The recorder frame's head that the writers replace: start marker and APP0 segment.
inline constexpr size_t kFrameHeadSize = 20;
// Offsets in the EXIF form.
inline constexpr size_t kExifApp1 = 20;
inline constexpr uint16_t kExifApp1Length = 180;
inline constexpr size_t kExifTiff = 30;
inline constexpr size_t kExifDht = 202;
inline constexpr size_t kExifHeadSize = 622;
// The plain form's head: start marker, APP0 and the Huffman tables.
inline constexpr size_t kPlainHeadSize = 440;
// The Huffman table segment: marker, length 418 and the four tables of ITU-T T.81 K.3.
inline constexpr size_t kDhtSegmentSize = 420;

// The file a request for `requested` writes: the path itself when it holds ".jpg" after its
// first character, otherwise the path with ".jpg" appended.
std::filesystem::path FileName(const std::filesystem::path& requested);

// Whether the frame begins with the start marker and a 16-byte APP0 segment, as recorder
// frames do; the writers refuse anything else.
bool IsRecorderFrame(const uint8_t* data, size_t size);

// Degrees, minutes and seconds of |v|, each truncated; the sign is the reference tag's.
struct Dms {
    uint32_t degrees, minutes, seconds;
};
Dms ToDms(double v);

// The whole file of each form; empty when the frame is refused.
std::vector<uint8_t> ExifGpsJpeg(const DisplayFrame& frame);
std::vector<uint8_t> PlainJpeg(const uint8_t* data, size_t size);

// Writes the file (created or truncated); false when the frame is refused or the file could
// not be written completely.
bool WriteExifGpsJpeg(const DisplayFrame& frame, const std::filesystem::path& path);
bool SaveJPEG(const uint8_t* data, uint32_t size, const std::filesystem::path& path);

// Writes the bytes as the file, which replaces an earlier one of the name only once it is whole;
// false, with errno set, when it could not be written.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Snapshot files written on a thread of their own, in the order they come, so that neither the
// drawing thread nor the video context's lock waits for a slow disk. A failure is traced.
class SnapshotWriter {
public:
    // What writes one whole file: WriteWholeFile; a test stands in a slow disk.
    using FileLayer = std::function<bool(const std::filesystem::path&, const std::vector<uint8_t>&)>;

    SnapshotWriter() = default;
    // Writes what is still queued, then ends its thread.
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // Never waits for the disk.
    void Put(std::filesystem::path path, std::vector<uint8_t> bytes);
    // Until every file put so far has been written or has failed.
    void WaitUntilWritten();
    void SetFileLayer(FileLayer files);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    FileLayer m_files = WriteWholeFile;
    std::deque<std::pair<std::filesystem::path, std::vector<uint8_t>>> m_queue;
    bool m_bWriting = false;
    bool m_bEnd = false;
    std::thread m_thread;
};

}  // namespace snapshot
