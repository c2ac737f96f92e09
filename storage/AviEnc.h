#pragma once
// Writes an AVI file through the file object its owner supplies: the stream descriptions at
// open, video chunks "00db" and audio chunks "01wb" in the order they come, a repeated frame by
// index alone, the index (or the close of the last continuation form) at finish, and the header
// update at close. Movie data beyond one RIFF form continue in "AVIX" forms (OpenDML style).
// The export job appends the recorder's chunks between Finish and Close.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "storage/AviFormat.h"
#include "storage/FileIOInstance.h"
#include "storage/MediaDecoderInstance.h"

// The codec of the video stream: stream handler letters, compression letters, and bytes per
// pixel for the frame-size fields of the header.
struct MediaCodecInfo {
    uint32_t fccHandler;
    uint32_t fccCompression;
    uint32_t nBytesPerPixel;
};

// Operations in slot order.
class MediaEncoderInstance {
public:
    virtual ~MediaEncoderInstance() = default;
    // 0 on success, 1 on failure; an open file is closed first. A null or zero-coded format
    // leaves that stream out.
    virtual int Open(const std::filesystem::path& path, const MediaVideoFormat* video, const MediaCodecInfo* codec,
                     uint32_t framesPerSecond, const MediaAudioFormat* audio) = 0;
    // nDataSize bytes at pData; 0 or -1.
    virtual int WriteVideo(const VideoFrameBuf* frame) = 0;
    virtual int WriteAudio(const AudioFrameBuf* audio) = 0;
    // Writes the index, or closes the last continuation form; 0, or -1 when that write failed.
    virtual int Finish() = 0;
    // Header update, then closes the file.
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
};

class AVIEnc : public MediaEncoderInstance {
public:
    static constexpr size_t kMaxPathChars = 255;

    // The file object stays the owner's; it must outlive the writer's use of it.
    explicit AVIEnc(FileIOInstance* file);
    ~AVIEnc() override;
    AVIEnc(const AVIEnc&) = delete;
    AVIEnc& operator=(const AVIEnc&) = delete;

    int Open(const std::filesystem::path& path, const MediaVideoFormat* video, const MediaCodecInfo* codec,
             uint32_t framesPerSecond, const MediaAudioFormat* audio) override;
    // As Open, on a copy of a descriptor the owner created and keeps; path names the file in
    // traces only, it is never opened.
    int OpenDescriptor(int fd, const std::filesystem::path& path, const MediaVideoFormat* video,
                       const MediaCodecInfo* codec, uint32_t framesPerSecond, const MediaAudioFormat* audio);
    int WriteVideo(const VideoFrameBuf* frame) override;
    int WriteAudio(const AudioFrameBuf* audio) override;
    int Finish() override;
    void Close() override;
    bool IsOpen() override;
    // Hands the chunks written so far to the file; false when that fails (a full disk).
    bool Flush() { return m_pOutFile && m_pOutFile->Flush(); }
    // Whether the last Close brought the header and every buffered byte into the file.
    bool ClosedWhole() const { return m_bClosedWhole; }

    // Shows the previous video frame again (a copy of its index entry, no new data); -1 when
    // there is none, or inside a continuation form, which has no index to repeat it by.
    int WriteDummyVideo();

    // Movie data size after which a form is continued in an "AVIX" form. Tests lower it.
    void SetMaxMovieData(uint32_t bytes) { m_nMaxMovieData = bytes; }

    uint32_t TotalVideoFrames() const;
    uint32_t ContinuationCount() const;

protected:
    int avi_open_write(const std::filesystem::path& path, const MediaVideoFormat* video, const MediaCodecInfo* codec,
                       uint32_t framesPerSecond, const MediaAudioFormat* audio, int fd = -1);
    // Writes n bytes at the current position; prints the failure and returns false.
    bool WriteOut(const void* data, int64_t n);

    FileIOInstance* m_pOutFile;

private:
    bool m_bClosedWhole = true;
    struct State;

    bool WriteHeaderPieces();
    bool UpdateHeader();
    bool WriteContinuationHeader(int64_t at);
    bool StartContinuation();
    bool CloseContinuation();

    std::unique_ptr<State> m_w;
    uint32_t m_nMaxMovieData = avi::kMaxMovieDataPerRiff;
};
