#pragma once
// A decoder over made-up recordings, and a player that records what it is given: for tests of
// the player that need exact control over files (frame counts, rates, formats, slow opens) and
// an exact account of what was shown, sounded and reported.
//
// A made-up frame's data begins with the file's id and the frame number (little-endian), an
// audio chunk's with the id and the chunk number, so a test can tell every frame apart.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/output/DSoundPlayer.h"
#include "engine/play/PlayCtrl.h"
#include "platform/Clock.h"
#include "storage/MediaDecoderInstance.h"

namespace testutil {

struct FakeFile {
    uint8_t id = 1;
    uint32_t frames = 90;
    uint32_t fps = 30;
    uint64_t frameNs = 0;     // 0: a second / fps (a file with fps 0 and frameNs 0 has neither)
    uint32_t format = 16;     // video format code
    uint32_t width = 640;
    uint32_t height = 480;
    bool audio = true;        // one chunk after each whole second of frames
    uint32_t frameBytes = 512;
    uint32_t audioBytes = 8192;
    int openResult = 0;       // non-zero: Open fails with it
    int openDelayMs = 0;      // a slow card
    int readDelayUs = 0;      // a slow decoder, per frame read
};

// The files the fake decoders can open, by path, and the clock their slow opens and reads
// wait on (the player's, so a slow decoder is slow in the player's time).
class FakeLibrary {
public:
    platform::Clock* clock = &platform::RealClock();

    void Add(const std::string& path, const FakeFile& file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = file;
    }
    std::optional<FakeFile> Find(const std::string& path) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_files.find(path);
        if (it == m_files.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, FakeFile> m_files;
};

class FakeDecoder : public MediaDecoderInstance {
public:
    explicit FakeDecoder(const FakeLibrary& library) : m_library(library) {}

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> seeks{0};

    int Open(const std::filesystem::path& path, int) override {
        Close();
        ++opens;
        std::optional<FakeFile> f = m_library.Find(path.string());
        if (!f) return 1;
        if (f->openDelayMs) m_library.clock->SleepNs(int64_t{f->openDelayMs} * 1000000);
        if (f->openResult) return f->openResult;
        m_file = *f;
        m_video = {f->format, f->width, f->height, 0};
        m_open = true;
        m_cur = m_audio = m_dummy = 0;
        return 0;
    }
    bool IsOpen() override { return m_open; }
    void Close() override {
        if (m_open) ++closes;
        m_open = false;
    }
    const MediaVideoFormat* VideoFormat() override { return m_open ? &m_video : nullptr; }
    const MediaAudioFormat* AudioFormat() override { return m_open && m_file.audio ? &m_audioFormat : nullptr; }
    const avi::WaveFormat* AudioWaveFormat() override { return m_open ? &m_wave : nullptr; }
    MediaChunk* ReadChunk(MediaChunk**) override { return nullptr; }
    void FreeChunk(MediaChunk*) override {}

    VideoFrameBuf* ReadVideoAt(VideoFrameBuf* buf, uint32_t skip) override {
        if (!m_open || !buf) return nullptr;
        if (m_file.readDelayUs) m_library.clock->SleepNs(int64_t{m_file.readDelayUs} * 1000);
        m_cur += skip;
        while (m_cur < m_file.frames && m_file.frameBytes > buf->nDataCapacity) ++m_cur;  // does not fit
        if (m_cur >= m_file.frames) return nullptr;
        buf->nFormat = m_video.nFormat;
        buf->nWidth = m_video.nWidth;
        buf->nHeight = m_video.nHeight;
        buf->nBytesPerLine = 0;
        buf->nDataSize = m_file.frameBytes;
        Stamp(buf->pData, m_file.frameBytes, m_cur);
        buf->nFrameNum = m_cur;
        buf->nTimeNs = static_cast<int64_t>((uint64_t{m_dummy} + m_cur) * FrameNs());
        ++m_cur;
        return buf;
    }
    VideoFrameBuf* ReadVideo(VideoFrameBuf** buf, uint32_t skip) override {
        if (!buf) return nullptr;
        VideoFrameBuf* b = *buf;
        if (!b) {
            b = new VideoFrameBuf{};
            b->pData = new uint8_t[m_file.frameBytes + 8];
            b->nDataCapacity = m_file.frameBytes + 8;
            b->nRefCount = 1;
            b->pfnRelease = [](VideoFrameBuf* v) {
                delete[] v->pData;
                delete v;
            };
        }
        if (!ReadVideoAt(b, skip)) {
            if (!*buf) b->pfnRelease(b);
            return nullptr;
        }
        *buf = b;
        return b;
    }
    int SkipVideo(uint32_t count) override {
        m_cur += count;
        return static_cast<int>(count);
    }
    VideoFrameBuf* ReadVideoFrame(VideoFrameBuf** buf) override { return ReadVideo(buf, 0); }
    AudioFrameBuf* ReadAudioAt(AudioFrameBuf* buf) override {
        if (!m_open || !buf || !m_file.audio || m_file.fps == 0) return nullptr;
        if (uint64_t{m_audio + 1} * m_file.fps > m_file.frames) return nullptr;
        if (m_file.audioBytes > buf->nDataCapacity) return nullptr;
        buf->nFormat = m_audioFormat.nFormat;
        buf->nSampleRate = m_audioFormat.nSampleRate;
        buf->nDataSize = m_file.audioBytes;
        Stamp(buf->pData, m_file.audioBytes, m_audio);
        buf->nTimeNs = static_cast<int64_t>(m_audio) * 1000000000;
        ++m_audio;
        return buf;
    }
    AudioFrameBuf* ReadAudio(AudioFrameBuf**) override { return nullptr; }
    int SkipAudio() override { return 0; }
    void ReleaseVideoBuf(VideoFrameBuf* buf) override { ReleaseFrameBuf(buf); }
    void FreeAudioBuf(AudioFrameBuf*) override {}
    uint64_t FrameDurationNs() override { return m_open ? m_file.frameNs ? m_file.frameNs : FrameNs() : 0; }
    uint32_t FramesPerSecond() override { return m_open ? m_file.fps : 0; }
    uint32_t TotalFrames() override { return m_open ? m_file.frames : 0; }
    // The first frame of the second that holds `frame`, as the recorder's files have it.
    int SeekVideo(uint32_t frame) override {
        if (!m_open) return -1;
        ++seeks;
        const uint32_t fps = std::max<uint32_t>(1, m_file.fps);
        const uint32_t last = m_file.frames ? m_file.frames - 1 : 0;
        m_cur = std::min(frame, last) / fps * fps;
        m_audio = m_cur / fps;
        m_dummy = 0;
        return static_cast<int>(m_cur);
    }
    int Seek(uint32_t frame) override { return SeekVideo(frame); }
    uint64_t PositionNs() override { return uint64_t{m_cur} * FrameNs(); }
    uint32_t CurrentVideoFrame() override { return m_open ? m_cur : 0; }

    // What a made-up frame or chunk says it is.
    static uint8_t IdOf(const uint8_t* data) { return data[0]; }
    static uint32_t NumberOf(const uint8_t* data) {
        uint32_t n;
        std::memcpy(&n, data + 1, 4);
        return n;
    }

private:
    uint64_t FrameNs() const { return m_file.fps ? 1000000000ull / m_file.fps : 0; }
    void Stamp(uint8_t* data, uint32_t size, uint32_t number) const {
        if (size < 5) return;
        data[0] = m_file.id;
        std::memcpy(data + 1, &number, 4);
    }

    const FakeLibrary& m_library;
    FakeFile m_file;
    MediaVideoFormat m_video{};
    MediaAudioFormat m_audioFormat{3, 16160};
    avi::WaveFormat m_wave{17, 1, 16160, 8192, 256, 4};
    bool m_open = false;
    uint32_t m_cur = 0;
    uint32_t m_audio = 0;
    uint32_t m_dummy = 0;
};

// Hands an audio chunk to a sound player as the player's audio record.
inline int FeedSound(DSoundPlayer& sound, const AudioFrameBuf* chunk, uint32_t* latency) {
    DisplayFrame f{};
    f.pData = chunk->pData;
    f.nSize = chunk->nDataSize;
    f.nType = kDisplayFrameAudio;
    return sound.Process(&f, latency);
}

// A player that keeps an account of everything it is handed.
class RecordingPlayer : public PlayCtrl {
public:
    struct Shown {
        uint8_t id;
        uint32_t frame;
        int64_t pts;
        int64_t atNs;  // the player's clock
        bool playThread;
        size_t eventsBefore;  // events raised before it was shown
    };
    struct Fed {
        uint8_t id;
        uint32_t chunk;
        int64_t pts;
        int64_t atNs;
        int result;
    };
    struct Ev {
        int event;
        int64_t value;  // the pointed-to number; for OPENED the decoder's address
    };

    ~RecordingPlayer() override { Shutdown(); }

    // The answer to a chunk; the default is a player without sound (-1).
    std::function<int(AudioFrameBuf*, uint32_t*)> audioSink;
    // Called for every frame shown, on the thread that shows it.
    std::function<void(const VideoFrameBuf&)> videoSink;

    std::vector<Shown> ShownFrames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::vector<Fed> FedChunks() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fed;
    }
    std::vector<Ev> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<int> EventNumbers() const {
        std::vector<int> v;
        for (const Ev& e : Events()) v.push_back(e.event);
        return v;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.clear();
        m_fed.clear();
        m_events.clear();
    }
    // Polls `pred` on the player's clock until it holds; false once the clock has moved on by
    // `timeoutMs` first. On a simulated clock that the caller has joined, the player's time
    // moves only while the caller waits here.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
        platform::Clock& clock = GetClock();
        const int64_t end = clock.NowNs() + int64_t{timeoutMs} * 1000000;
        while (!pred()) {
            if (clock.NowNs() > end) return false;
            clock.SleepNs(2000000);
        }
        return true;
    }
    bool WaitForEvent(int event, int timeoutMs = 10000) {
        return WaitFor([&] { return HasEvent(event); }, timeoutMs);
    }
    bool HasEvent(int event) const {
        for (const Ev& e : Events())
            if (e.event == event) return true;
        return false;
    }

protected:
    int OnVideoFrame(VideoFrameBuf* frame) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shown.push_back({FakeDecoder::IdOf(frame->pData), FakeDecoder::NumberOf(frame->pData), frame->nTimeNs,
                               GetClock().NowNs(), std::this_thread::get_id() != m_uiThread, m_events.size()});
        }
        if (videoSink) videoSink(*frame);
        return 0;
    }
    int OnAudioFrame(AudioFrameBuf* frame, uint32_t* latency) override {
        const int r = audioSink ? audioSink(frame, latency) : -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fed.push_back({FakeDecoder::IdOf(frame->pData), FakeDecoder::NumberOf(frame->pData), frame->nTimeNs,
                             GetClock().NowNs(), r});
        }
        return r;
    }
    int OnPlayEvent(int event, intptr_t arg) override {
        int64_t value = 0;
        switch (event) {
        case PLAY_EVENT_SEEK:
        case PLAY_EVENT_SPEED: value = *reinterpret_cast<const int32_t*>(arg); break;
        case PLAY_EVENT_FRAMES:
        case PLAY_EVENT_INDEX: value = *reinterpret_cast<const uint32_t*>(arg); break;
        case PLAY_EVENT_OPENED: value = static_cast<int64_t>(arg); break;
        default: break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({event, value});
        }
        return 0;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
    std::vector<Fed> m_fed;
    std::vector<Ev> m_events;
    std::thread::id m_uiThread = std::this_thread::get_id();
};

}  // namespace testutil
