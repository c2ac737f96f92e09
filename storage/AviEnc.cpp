/*
 * Writes an AVI file chunk by chunk through the owner's file object. Open works out the header
 * size from the streams present and writes the header pieces with zero counters. Each video or
 * audio chunk is then appended and counted, and in the first RIFF form it also gets an in-memory
 * index entry. Once a form's movie data pass the limit, later chunks go into "AVIX" forms, whose
 * headers are rewritten with their final sizes when the next form starts or at Finish. Finish
 * appends "idx1" or closes the last continuation. Close seeks to offset 0, rewrites the header
 * from the final counters, and closes the file.
 */
#include "storage/AviEnc.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Trace.h"

namespace {

// usPerFrame is this divided by the frame rate, truncated: 30 fps gives 33333.
constexpr uint32_t kUsPerSecond = 1000000;

// Little-endian bytes of one header piece.
class Piece {
public:
    // Lowest byte first: 0x0A0B0C0D is appended as 0D 0C 0B 0A.
    Piece& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Piece& U16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Piece& Zeros(size_t n) {
        m_bytes.insert(m_bytes.end(), n, 0);
        return *this;
    }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Padding for video chunks rounded up to a multiple of 4, which never needs more than 3 bytes.
const uint8_t kZeros[4] = {};

}  // namespace

// Exists only while a file is open; the first-form counters feed the main header at close, and the
// cont* counters describe the current continuation form only.
struct AVIEnc::State {
    std::filesystem::path path;
    MediaVideoFormat video{};
    MediaAudioFormat audio{};
    MediaCodecInfo codec{};
    bool hasVideo = false;
    bool hasAudio = false;
    uint32_t fps = 0;
    uint32_t usPerFrame = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t blockSize = 0;
    bool hasIndexFlag = false;
    bool finished = false;
    // Counters of the first form.
    uint32_t framesFirst = 0;
    uint64_t audioBytesFirst = 0;
    uint32_t headerSize = 0;
    // The movi LIST size counts its own four letters, so an empty movie list is 4.
    uint64_t movieSize = 4;  // the letters "movi"
    // File offset where the next chunk lands, kept by arithmetic rather than by asking the file.
    int64_t nextChunk = 0;
    // The current continuation form.
    uint32_t contCount = 0;
    uint32_t contFrames = 0;
    uint64_t contSize = 0;
    // Offset of the current AVIX header, rewritten with the form's final sizes when the form
    // closes.
    int64_t contHeaderPos = 0;
    // Frames across all forms, dummy frames included; written to "dmlh".
    uint32_t totalFrames = 0;
    // Size of the idx1 chunk with its header; zero until Finish writes it, so the RIFF size leaves
    // it out until then.
    uint64_t indexSize = 0;
    std::vector<avi::IndexEntry> index;
};

AVIEnc::AVIEnc(FileIOInstance* file) : m_pOutFile(file) {}

// A writer dropped while open still gets its header update and file close.
AVIEnc::~AVIEnc() { Close(); }

bool AVIEnc::IsOpen() { return m_w != nullptr; }

uint32_t AVIEnc::TotalVideoFrames() const { return m_w ? m_w->totalFrames : 0; }

uint32_t AVIEnc::ContinuationCount() const { return m_w ? m_w->contCount : 0; }

int AVIEnc::Open(const std::filesystem::path& path, const MediaVideoFormat* video, const MediaCodecInfo* codec,
                 uint32_t framesPerSecond, const MediaAudioFormat* audio) {
    return avi_open_write(path, video, codec, framesPerSecond, audio);
}

int AVIEnc::OpenDescriptor(int fd, const std::filesystem::path& path, const MediaVideoFormat* video,
                           const MediaCodecInfo* codec, uint32_t framesPerSecond, const MediaAudioFormat* audio) {
    if (fd < 0) return 1;
    return avi_open_write(path, video, codec, framesPerSecond, audio, fd);
}

bool AVIEnc::WriteOut(const void* data, int64_t n) {
    // Zero-length writes, such as zero padding after an already aligned frame, never reach the
    // file object.
    if (n == 0) return true;
    errno = 0;
    if (m_pOutFile->Write(data, n) == n) return true;
    platform::DebuggerPrintf("write %s: %s\n", m_w->path.c_str(), platform::SystemErrorText(errno));
    return false;
}

int AVIEnc::avi_open_write(const std::filesystem::path& path, const MediaVideoFormat* video,
                           const MediaCodecInfo* codec, uint32_t framesPerSecond, const MediaAudioFormat* audio,
                           int fd) {
    // Any file still open gets its header update and is closed before the new one starts.
    Close();
    if (path.empty() || !m_pOutFile) {
        KIV_TRACE("AVIEnc::avi_open_write - Filename is NULL \n");
        return 1;
    }
    if (path.u16string().size() > kMaxPathChars) {
        KIV_TRACE("AVIEnc::avi_open_write - Filename too long %s \n", path.c_str());
        return 1;
    }
    m_w = std::make_unique<State>();
    State& w = *m_w;
    w.path = path;
    if (video && video->nFormat != avi::kVideoFormatNone) {
        w.hasVideo = true;
        w.video = *video;
    }
    if (codec) w.codec = *codec;
    // A format code whose shape has zero channels leaves audio out. For 2 channels of 16 bits,
    // blockSize is 2 * 16 / 8 = 4 bytes.
    const avi::AudioCodeShape shape = avi::AudioShape(audio ? audio->nFormat : 0);
    if (audio && shape.channels) {
        w.hasAudio = true;
        w.audio = *audio;
        w.channels = shape.channels;
        w.bits = shape.bits;
        w.blockSize = uint32_t{shape.channels} * shape.bits / 8;
    }
    w.fps = framesPerSecond;
    // A rate of 0 gives 0 microseconds per frame instead of dividing by zero.
    w.usPerFrame = framesPerSecond ? kUsPerSecond / framesPerSecond : 0;

    errno = 0;
    if (!(fd >= 0 ? m_pOutFile->OpenDescriptor(fd, "w+b") : m_pOutFile->Open(path, "w+b"))) {
        platform::DebuggerPrintf("AVIEnc::avi_open_write - Open %s failed: %s \n", path.c_str(),
                                 platform::SystemErrorText(errno));
        m_w.reset();
        return 1;
    }
    w.headerSize = avi::kWriterHeadPieceSize + (w.hasVideo ? avi::kWriterVideoListSize : 0) +
                   (w.hasAudio ? avi::kWriterAudioListSize : 0) + (w.hasVideo ? avi::kWriterOdmlListSize : 0);
    w.nextChunk = w.headerSize + avi::kWriterMovieHeaderSize;
    w.movieSize = 4;
    errno = 0;
    // The position check confirms the pieces came out exactly headerSize plus the movie header
    // long; every later offset and index entry rests on that.
    if (!WriteHeaderPieces() || m_pOutFile->Tell(1) != w.nextChunk) {
        platform::DebuggerPrintf("AVIEnc::avi_open_write - Write %s failed: %s \n", path.c_str(),
                                 platform::SystemErrorText(errno));
        m_pOutFile->Close();
        m_w.reset();
        return 1;
    }
    return 0;
}

// The header pieces from offset 0, from the current counters.
bool AVIEnc::WriteHeaderPieces() {
    State& w = *m_w;
    const uint32_t width = w.hasVideo ? w.video.nWidth : 0;
    const uint32_t height = w.hasVideo ? w.video.nHeight : 0;
    // For example, 3 bytes per pixel at 640x480 gives 921600.
    const uint64_t frameBytes = uint64_t{w.codec.nBytesPerPixel} * width * height;
    uint64_t maxBytesPerSec = 0;
    if (w.hasVideo) maxBytesPerSec += uint64_t{w.fps} * w.codec.nBytesPerPixel / 1000;
    if (w.hasAudio) maxBytesPerSec += uint64_t{w.channels} * w.bits * w.audio.nSampleRate / 8;

    Piece head;
    // Total file size is headerSize + 8 (movi LIST header) + movieSize + indexSize; the RIFF size
    // excludes its own 8-byte header, which leaves this sum.
    head.U32(avi::kRiff).U32(static_cast<uint32_t>(w.headerSize + w.movieSize + w.indexSize)).U32(avi::kFormAvi);
    // The hdrl list excludes the 12-byte RIFF header and its own 8-byte LIST header.
    head.U32(avi::kList).U32(w.headerSize - 20).U32(avi::kListHdrl);
    head.U32(avi::kAvih).U32(avi::kMainHeaderSize);
    head.U32(w.usPerFrame).U32(static_cast<uint32_t>(maxBytesPerSec)).U32(0);
    // The index flag is set only after Finish wrote idx1.
    head.U32(w.hasIndexFlag ? avi::kAvifHasIndex : 0).U32(w.framesFirst).U32(0);
    head.U32((w.hasVideo ? 1 : 0) + (w.hasAudio ? 1 : 0)).U32(0).U32(width).U32(height).Zeros(16);
    if (!WriteOut(head.data(), static_cast<int64_t>(head.size()))) return false;

    if (w.hasVideo) {
        const uint32_t bpp = avi::BitsPerPixel(w.video.nFormat);
        Piece v;
        v.U32(avi::kList).U32(avi::kWriterVideoListSize - 8).U32(avi::kListStrl);
        v.U32(avi::kStrh).U32(avi::kStreamHeaderSize);
        v.U32(avi::kStreamVids).U32(w.codec.fccHandler).U32(0).U16(0).U16(0).U32(0);
        // Rate 1000000 over scale usPerFrame gives frames per second. Length counts first-form
        // frames only.
        v.U32(w.usPerFrame).U32(kUsPerSecond).U32(0).U32(w.framesFirst).U32(0).U32(0).U32(0);
        v.U32(avi::kStrf).U32(avi::kBitmapInfoSize);
        // When the format gives no bit depth, 24 is written.
        v.U32(avi::kBitmapInfoSize).U32(width).U32(height).U16(1).U16(static_cast<uint16_t>(bpp ? bpp : 24));
        v.U32(w.codec.fccCompression).U32(static_cast<uint32_t>(frameBytes)).Zeros(16);
        if (!WriteOut(v.data(), static_cast<int64_t>(v.size()))) return false;
    }
    if (w.hasAudio) {
        Piece a;
        a.U32(avi::kList).U32(avi::kWriterAudioListSize - 8).U32(avi::kListStrl);
        a.U32(avi::kStrh).U32(avi::kStreamHeaderSize);
        a.U32(avi::kStreamAuds).U32(0).U32(0).U16(0).U16(0).U32(0);
        // Audio scale is one block and rate is blockSize * sampleRate bytes, so the stream's unit
        // is one sample block; the length is first-form audio bytes divided into blocks.
        a.U32(w.blockSize).U32(w.blockSize * w.audio.nSampleRate).U32(0);
        a.U32(static_cast<uint32_t>(w.audioBytesFirst / w.blockSize)).U32(0).U32(0).U32(w.blockSize);
        a.U32(avi::kStrf).U32(avi::kWaveFormatSize);
        a.U16(avi::kWaveTagPcm).U16(w.channels).U32(w.audio.nSampleRate).U32(w.audio.nSampleRate * w.blockSize);
        a.U16(static_cast<uint16_t>(w.blockSize)).U16(w.bits);
        if (!WriteOut(a.data(), static_cast<int64_t>(a.size()))) return false;
    }
    if (w.hasVideo) {
        Piece o;
        o.U32(avi::kList).U32(avi::kWriterOdmlListSize - 8).U32(avi::kListOdml);
        o.U32(avi::kDmlh).U32(avi::kDmlhSize).U32(w.totalFrames);
        if (!WriteOut(o.data(), static_cast<int64_t>(o.size()))) return false;
    }
    Piece m;
    // The current movi size: 4 until close, then the first form's full movie data.
    m.U32(avi::kList).U32(static_cast<uint32_t>(w.movieSize)).U32(avi::kListMovi);
    return WriteOut(m.data(), static_cast<int64_t>(m.size()));
}

// Returns to the saved position even when the rewrite failed, so later writes still append after
// the last chunk.
bool AVIEnc::UpdateHeader() {
    const int64_t here = m_pOutFile->Tell(1);
    if (here < 0 || m_pOutFile->Seek(0, 0) != 0) return false;
    const bool written = WriteHeaderPieces();
    return m_pOutFile->Seek(here, 0) == here && written;
}

bool AVIEnc::WriteContinuationHeader(int64_t at) {
    State& w = *m_w;
    Piece p;
    // The RIFF size is "AVIX" (4) + LIST header (8) + "movi" (4) + contSize = contSize + 16, and
    // the LIST size is "movi" + contSize.
    p.U32(avi::kRiff).U32(static_cast<uint32_t>(w.contSize + 16)).U32(avi::kFormAvix);
    p.U32(avi::kList).U32(static_cast<uint32_t>(w.contSize + 4)).U32(avi::kListMovi);
    const int64_t here = m_pOutFile->Tell(1);
    if (here < 0 || m_pOutFile->Seek(at, 0) != at) return false;
    const bool written = WriteOut(p.data(), static_cast<int64_t>(p.size()));
    return m_pOutFile->Seek(here, 0) == here && written;
}

bool AVIEnc::CloseContinuation() { return WriteContinuationHeader(m_w->contHeaderPos); }

// The previous continuation's header is finalised before a new one begins; the new header goes at
// nextChunk with the sizes of an empty form (16 and 4).
bool AVIEnc::StartContinuation() {
    State& w = *m_w;
    if (w.contCount > 0 && !CloseContinuation()) return false;
    w.contHeaderPos = w.nextChunk;
    ++w.contCount;
    w.contFrames = 0;
    w.contSize = 0;
    Piece p;
    p.U32(avi::kRiff).U32(16).U32(avi::kFormAvix).U32(avi::kList).U32(4).U32(avi::kListMovi);
    if (!WriteOut(p.data(), static_cast<int64_t>(p.size()))) return false;
    w.nextChunk += avi::kWriterAvixHeaderSize;
    return true;
}

int AVIEnc::WriteVideo(const VideoFrameBuf* frame) {
    if (!m_w || !m_w->hasVideo || !frame || (frame->nDataSize && !frame->pData)) return -1;
    State& w = *m_w;
    // Rounds up to a multiple of 4: 1001 data bytes become 1004, with 3 zero bytes after the
    // frame.
    const uint64_t rounded = (uint64_t{frame->nDataSize} + 3) & ~uint64_t{3};
    // The chunk size plus its header must fit in 32 bits.
    if (rounded > UINT32_MAX - avi::kChunkHeaderSize) return -1;
    const avi::ChunkHeader head{avi::kChunkVideoDb, static_cast<uint32_t>(rounded)};
    // The rounding bytes are zeros, never what follows the frame in its buffer.
    if (!WriteOut(&head, sizeof head) || !WriteOut(frame->pData, frame->nDataSize) ||
        !WriteOut(kZeros, static_cast<int64_t>(rounded - frame->nDataSize)))
        return -1;

    const int64_t at = w.nextChunk;
    w.nextChunk += static_cast<int64_t>(sizeof head + rounded);
    ++w.totalFrames;
    uint64_t formSize;
    if (w.contCount == 0) {
        // Only first-form chunks get index entries. Offsets count from headerSize +
        // kChunkHeaderSize, not from the file start.
        w.index.push_back({avi::kChunkVideoDb, avi::kIndexFlagsVideo,
                           static_cast<uint32_t>(at - (w.headerSize + avi::kChunkHeaderSize)),
                           static_cast<uint32_t>(rounded)});
        w.movieSize += rounded + sizeof head;
        ++w.framesFirst;
        formSize = w.movieSize;
    } else {
        w.contSize += rounded + sizeof head;
        ++w.contFrames;
        formSize = w.contSize;
    }
    // The limit is checked after the chunk is written, so a form can exceed it by one chunk; the
    // next chunk starts the new AVIX form.
    if (formSize > m_nMaxMovieData && !StartContinuation()) return -1;
    return 0;
}

int AVIEnc::WriteAudio(const AudioFrameBuf* audio) {
    if (!m_w || !m_w->hasAudio || !audio || (audio->nDataSize && !audio->pData)) return -1;
    State& w = *m_w;
    // Audio sizes are neither rounded nor checked against the limit, so only a video chunk can
    // start a continuation form.
    const avi::ChunkHeader head{avi::kChunkAudio, audio->nDataSize};
    if (!WriteOut(&head, sizeof head) || !WriteOut(audio->pData, audio->nDataSize)) return -1;
    const int64_t at = w.nextChunk;
    w.nextChunk += static_cast<int64_t>(sizeof head + audio->nDataSize);
    if (w.contCount == 0) {
        w.index.push_back({avi::kChunkAudio, 0, static_cast<uint32_t>(at - (w.headerSize + avi::kChunkHeaderSize)),
                           audio->nDataSize});
        w.movieSize += uint64_t{audio->nDataSize} + sizeof head;
        w.audioBytesFirst += audio->nDataSize;
    } else {
        w.contSize += uint64_t{audio->nDataSize} + sizeof head;
    }
    return 0;
}

int AVIEnc::WriteDummyVideo() {
    if (!m_w || m_w->contCount > 0) return -1;
    State& w = *m_w;
    // Searches backward for the latest video entry, skipping audio entries; the copy points at the
    // same data, so that frame shows again with no new bytes.
    for (size_t k = w.index.size(); k-- > 0;) {
        if (w.index[k].ckid != avi::kChunkVideoDb) continue;
        const avi::IndexEntry copy = w.index[k];
        w.index.push_back(copy);
        ++w.totalFrames;
        ++w.framesFirst;
        return 0;
    }
    // No video chunk has been written yet.
    return -1;
}

int AVIEnc::Finish() {
    // Without video, or on a second call, Finish writes nothing and reports success.
    if (!m_w || !m_w->hasVideo || m_w->finished) return 0;
    State& w = *m_w;
    w.finished = true;
    if (w.contCount > 0) {
        // Continuation forms carry no idx1, so the RIFF size at close leaves the index out.
        w.indexSize = 0;
        return CloseContinuation() ? 0 : -1;
    }
    const uint64_t bytes = uint64_t{avi::kIndexEntrySize} * w.index.size();
    if (bytes > UINT32_MAX) return -1;
    const avi::ChunkHeader head{avi::kIdx1, static_cast<uint32_t>(bytes)};
    if (!WriteOut(&head, sizeof head) || !WriteOut(w.index.data(), static_cast<int64_t>(bytes))) return -1;
    w.nextChunk += static_cast<int64_t>(sizeof head + bytes);
    // The flag and indexSize reach the file only when Close rewrites the header.
    w.hasIndexFlag = true;
    w.indexSize = bytes + sizeof head;
    return 0;
}

void AVIEnc::Close() {
    if (!m_w) return;
    // The header is rewritten while the file is still open; ClosedWhole is true only if both this
    // rewrite and the file close succeed.
    m_bClosedWhole = UpdateHeader();
    if (!m_bClosedWhole) KIV_TRACE("AVIEnc::Close - header update of %s failed \n", m_w->path.c_str());
    // Writes are buffered: the last of them reach the file here.
    if (m_pOutFile->Close() != 0) m_bClosedWhole = false;
    m_w.reset();
}
