#pragma once
// Reads a recorder AVI file (an ordinary file, or a recording slot read in place on the card)
// through the file object its owner supplies: parses the RIFF structure once at open, then
// hands out video and audio chunks in file order, through the index where there is one, and
// repositions to a video frame with the recorder's one-audio-chunk-per-second rhythm in mind.
//
// Everything read from the file is untrusted: sizes, offsets and counts are checked in 64-bit
// arithmetic against the file, the movie list and the buffer before anything is read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "storage/AviFormat.h"
#include "storage/FileIOInstance.h"
#include "storage/MediaDecoderInstance.h"

class AVIDec : public MediaDecoderInstance {
public:
    // Nesting of RIFF lists entered at open; deeper lists are passed over.
    static constexpr int kMaxListDepth = 16;
    // No chunk larger than this is read into memory (a recorder frame is a few hundred KiB).
    static constexpr uint32_t kMaxChunkBytes = 64u << 20;

    // The file object stays the owner's; it must outlive the decoder's use of it.
    explicit AVIDec(FileIOInstance* file);
    ~AVIDec() override;
    AVIDec(const AVIDec&) = delete;
    AVIDec& operator=(const AVIDec&) = delete;

    int Open(const std::filesystem::path& path, int parseAll) override;
    bool IsOpen() override;
    void Close() override;
    const MediaVideoFormat* VideoFormat() override;
    const MediaAudioFormat* AudioFormat() override;
    const avi::WaveFormat* AudioWaveFormat() override;
    MediaChunk* ReadChunk(MediaChunk** chunk) override;
    void FreeChunk(MediaChunk* chunk) override;
    VideoFrameBuf* ReadVideoAt(VideoFrameBuf* buf, uint32_t skip) override;
    VideoFrameBuf* ReadVideo(VideoFrameBuf** buf, uint32_t skip) override;
    int SkipVideo(uint32_t count) override;
    VideoFrameBuf* ReadVideoFrame(VideoFrameBuf** buf) override;
    AudioFrameBuf* ReadAudioAt(AudioFrameBuf* buf) override;
    AudioFrameBuf* ReadAudio(AudioFrameBuf** buf) override;
    int SkipAudio() override;
    void ReleaseVideoBuf(VideoFrameBuf* buf) override;
    void FreeAudioBuf(AudioFrameBuf* buf) override;
    uint64_t FrameDurationNs() override;
    uint32_t FramesPerSecond() override;
    uint32_t TotalFrames() override;
    int SeekVideo(uint32_t frame) override;
    int Seek(uint32_t frame) override;
    uint64_t PositionNs() override;
    uint32_t CurrentVideoFrame() override;

    // What the parse found, for the recorder-data readers and for tests.
    uint32_t FormType() const;
    const avi::MainHeader* MainHeader() const;
    const avi::StreamHeader* VideoStreamHeader() const;
    const avi::StreamHeader* AudioStreamHeader() const;
    // The recorder's 136 stream-data bytes (all zero when the file has none); null when closed.
    const uint8_t* StreamData() const;
    uint32_t IndexEntryCount() const;
    uint32_t MovieListCount() const;
    uint32_t DummyFrames() const;
    uint32_t AudioChunkCount() const;
    uint64_t TotalAudioBytes() const;

    // A buffer of the decoder's own making with room for `capacity` data bytes, count 1.
    static VideoFrameBuf* NewVideoFrameBuf(uint32_t capacity);
    static AudioFrameBuf* NewAudioFrameBuf(uint32_t capacity);

protected:
    int avi_open_read(const std::filesystem::path& path, int parseAll);
    // Parses the chunk at offset; returns the bytes it takes (header included), 0 or less
    // when the walk of the enclosing list must end.
    // The chunk at offset inside a list (or the file) that ends at end.
    int64_t ParseChunk(int64_t offset, int depth, int64_t end);

    FileIOInstance* m_pFile;

private:
    struct MovieList {
        int64_t start;   // first chunk header, just after "movi"
        uint64_t length; // list size minus 4
    };
    struct ReadPos {
        size_t list;
        int64_t pos;     // file position of the next chunk header
    };
    enum Kind { kVideo = 0, kAudio = 1, kAny = 2 };
    struct State;

    // Positions the file at the data of the next chunk of `kind`: its size and id, -1 at the
    // end, 0 with nothing positioned for an index entry outside the movie data.
    int64_t FindNext(Kind kind, uint32_t* id);
    int64_t FindInIndex(Kind kind, uint32_t* id);
    int64_t FindByScan(Kind kind, uint32_t* id);
    bool TakeEntry(const avi::IndexEntry& entry, int64_t* size);
    // Reads `size` bytes of the positioned chunk into dst, if dst has the room.
    bool ReadData(uint8_t* dst, uint64_t room, int64_t size);
    VideoFrameBuf* FillVideo(VideoFrameBuf* buf, uint32_t skip, VideoFrameBuf** grow);
    AudioFrameBuf* FillAudio(AudioFrameBuf* buf, AudioFrameBuf** grow);
    void ResetPositions();
    bool UseIndex() const;
    uint32_t FrameBlockSize() const;
    void ParseContinuations(int64_t from);
    void BuildFormats();

    std::unique_ptr<State> m_s;
};
