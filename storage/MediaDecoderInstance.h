#pragma once
// The decoder interface the player reads recordings through, and the frame records it hands
// out: video chunks (compressed MJPEG frames) in reference-counted buffers, audio chunks (one
// second of IMA ADPCM each) in plain buffers. The decoder does not decode; the player does.
//
// Threads: one decoder is used by one thread at a time (the player holds its decoder lock);
// ReleaseFrameBuf and AddRefFrameBuf may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "storage/AviFormat.h"

class MediaDecoderInstance;

// The video format record: format code (16 = MJPEG, 3 = RGB555, 7 = RGB24, 0 = other),
// picture size and bytes per line (0 for MJPEG).
struct MediaVideoFormat {
    uint32_t nFormat;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nBytesPerLine;
};
static_assert(sizeof(MediaVideoFormat) == 16);

// The audio format record: format code (1 = 8-bit mono, 2 = 8-bit multi-channel, 3 = 16-bit
// mono, 4 = 16-bit multi-channel; 0 = none) and sample rate.
struct MediaAudioFormat {
    uint32_t nFormat;
    uint32_t nSampleRate;
};
static_assert(sizeof(MediaAudioFormat) == 8);

// The frame records live in memory only (no file or card holds them), so they are laid out
// with natural alignment: pointers and 64-bit values on 8-byte boundaries, so that the count can
// be changed atomically and every field can be bound by reference.

// One video frame. The decoder leaves nPlayIndex and pDecoder at 0; the player's reader stores
// the play-list index of the file and the decoder the frame came from in them. Both are 64-bit
// so that either holds a pointer.
//
// nDataCapacity is the number of bytes pData can hold. The decoder fills it in buffers it makes;
// a caller that aims a record at memory of its own (a ring) sets it, and the decoder never
// writes more than that: a larger chunk is passed over as a frame that does not fit.
struct VideoFrameBuf {
    uint32_t nFormat;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nBytesPerLine;
    uint32_t nDataSize;  // the chunk's size
    uint32_t nDataCapacity;
    uint8_t* pData;
    uint64_t nPlayIndex;
    MediaDecoderInstance* pDecoder;
    int64_t nTimeNs;     // from the start of the file, dummy frames of a seek included
    uint32_t nFrameNum;  // frames handed out since open or the last seek
    uint32_t nReserved0;
    uint32_t nRefCount;  // starts at 1; change it only through AddRefFrameBuf/ReleaseFrameBuf
    uint32_t nReserved1;
    void (*pfnRelease)(VideoFrameBuf*);  // frees data and record
    uint32_t nReserved2;
    uint32_t nReserved3;
};
static_assert(sizeof(VideoFrameBuf) == 88);
static_assert(offsetof(VideoFrameBuf, pData) == 24);
static_assert(offsetof(VideoFrameBuf, nPlayIndex) == 32);
static_assert(offsetof(VideoFrameBuf, pDecoder) == 40);
static_assert(offsetof(VideoFrameBuf, nTimeNs) == 48);
static_assert(offsetof(VideoFrameBuf, nRefCount) == 64);
static_assert(offsetof(VideoFrameBuf, pfnRelease) == 72);

// One audio chunk: this head, followed in the same block by the data when the decoder made it
// (pData then points just past the head). The two fields after pData are left at 0 by the
// decoder and hold the play-list index and the decoder in the player's queues, as for video.
// nDataCapacity: the bytes pData can hold, as for video.
struct AudioFrameBuf {
    uint32_t nFormat;
    uint32_t nSampleRate;
    uint32_t nDataSize;
    uint32_t nDataCapacity;
    uint8_t* pData;
    uint64_t nPlayIndex;
    MediaDecoderInstance* pDecoder;
    int64_t nTimeNs;  // chunk number x 1,000,000,000
};
static_assert(sizeof(AudioFrameBuf) == 48);
static_assert(offsetof(AudioFrameBuf, pData) == 16);
static_assert(offsetof(AudioFrameBuf, nPlayIndex) == 24);
static_assert(offsetof(AudioFrameBuf, pDecoder) == 32);
static_assert(offsetof(AudioFrameBuf, nTimeNs) == 40);

// One chunk of either kind in file order (ReadChunk): id (four letters), size, and a data block
// of nDataCapacity bytes made with the record on first use.
struct MediaChunk {
    uint32_t nId;
    uint32_t nSize;
    uint8_t* pData;
    uint32_t nDataCapacity;
    uint32_t nReserved;
};
static_assert(sizeof(MediaChunk) == 24);

// A holder that keeps a frame beyond one call raises the count.
inline void AddRefFrameBuf(VideoFrameBuf* buf) {
    if (buf) std::atomic_ref<uint32_t>(buf->nRefCount).fetch_add(1, std::memory_order_relaxed);
}

// Lowers the count; the holder that lowers it from 1 calls the release function.
inline void ReleaseFrameBuf(VideoFrameBuf* buf) {
    if (!buf) return;
    if (std::atomic_ref<uint32_t>(buf->nRefCount).fetch_sub(1, std::memory_order_acq_rel) == 1 && buf->pfnRelease)
        buf->pfnRelease(buf);
}

// Operations in slot order. Called while no file is open they return null, 0 or -1.
class MediaDecoderInstance {
public:
    virtual ~MediaDecoderInstance() = default;

    // 0 on success, 1 on failure; an open file is closed first. Without parseAll only the
    // RIFF form is checked.
    virtual int Open(const std::filesystem::path& path, int parseAll) = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    // Null when closed.
    virtual const MediaVideoFormat* VideoFormat() = 0;
    // Null when the file has no audio format (code 0).
    virtual const MediaAudioFormat* AudioFormat() = 0;
    // The 16-byte wave format of the audio stream; null when closed.
    virtual const avi::WaveFormat* AudioWaveFormat() = 0;
    // The next video or audio chunk in file order into *chunk (made when *chunk is null);
    // returns *chunk, or null at the end.
    virtual MediaChunk* ReadChunk(MediaChunk** chunk) = 0;
    virtual void FreeChunk(MediaChunk* chunk) = 0;
    // Passes over `skip` frames, then fills `buf` (its pData and nDataCapacity as given) with
    // the next frame; returns buf, or null at the end.
    virtual VideoFrameBuf* ReadVideoAt(VideoFrameBuf* buf, uint32_t skip) = 0;
    // As ReadVideoAt into *buf; makes a buffer (reference count 1) when *buf is null.
    virtual VideoFrameBuf* ReadVideo(VideoFrameBuf** buf, uint32_t skip) = 0;
    // Passes over count frames; returns how many were passed over.
    virtual int SkipVideo(uint32_t count) = 0;
    // ReadVideo with no frames skipped.
    virtual VideoFrameBuf* ReadVideoFrame(VideoFrameBuf** buf) = 0;
    // Fills `buf` (its pData and nDataCapacity as given) with the next audio chunk; returns
    // buf, or null at the end.
    virtual AudioFrameBuf* ReadAudioAt(AudioFrameBuf* buf) = 0;
    // As ReadAudioAt into *buf; makes the buffer when *buf is null and gives a buffer it made
    // more room when a chunk does not fit (*buf then changes).
    virtual AudioFrameBuf* ReadAudio(AudioFrameBuf** buf) = 0;
    // Passes over one audio chunk; 1 when one was passed over, else 0.
    virtual int SkipAudio() = 0;
    // ReleaseFrameBuf; nothing for null.
    virtual void ReleaseVideoBuf(VideoFrameBuf* buf) = 0;
    // Frees a buffer made by ReadAudio; nothing for null.
    virtual void FreeAudioBuf(AudioFrameBuf* buf) = 0;
    // Microseconds per frame from the main header x 1000.
    virtual uint64_t FrameDurationNs() = 0;
    // Rate / scale of the video stream header (0 when the scale is 0).
    virtual uint32_t FramesPerSecond() = 0;
    // Total frames from the main header.
    virtual uint32_t TotalFrames() = 0;
    // Repositions to the first frame of the second that holds `frame`, stamping what follows so
    // that video and audio agree on whole seconds; the frame number reached, -1 without index.
    virtual int SeekVideo(uint32_t frame) = 0;
    // The same as SeekVideo.
    virtual int Seek(uint32_t frame) = 0;
    // Current video frame x microseconds per frame x 1000.
    virtual uint64_t PositionNs() = 0;
    // Frames handed out since open or the last seek; 0 when closed.
    virtual uint32_t CurrentVideoFrame() = 0;
};
