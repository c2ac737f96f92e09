#pragma once
// Where frames read ahead wait between the player's reader thread and its play loop: two byte
// rings holding the compressed frame data as read from the file, and two fixed queues of frame
// records pointing into them, each queue under its own lock.
//
// The reader writes at a ring's write position and pushes the record; the play loop pops it
// and, once it has used the frame (shown, sounded or dropped), releases it, which moves the
// ring's read position past its data. A frame still held by the play loop is therefore never
// overwritten.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/EventMutex.h"
#include "storage/MediaDecoderInstance.h"

// One byte ring: one writer (the reader thread), one releaser (the play loop).
class FrameRing {
public:
    // `margin`: the largest frame; a frame always finds that much room before the ring's end.
    bool Alloc(size_t size, size_t margin);
    bool IsAllocated() const { return m_data != nullptr; }
    // Both positions to the start; only while neither side uses the ring.
    void Reset();

    uint8_t* Start() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    size_t Margin() const { return m_margin; }
    uint8_t* WritePos() const { return m_data.get() + m_write.load(std::memory_order_relaxed); }
    uint8_t* ReadPos() const { return m_data.get() + m_read.load(std::memory_order_acquire); }

    // Room for the next frame at the write position (at most the margin); 0 while the play
    // loop has not yet released enough data after it.
    uint32_t Room() const;
    // After a frame of `size` bytes was written at the write position: true when the write
    // position must go back to the start (Wrap): it has come within a margin of the end, or
    // the play loop has already released the start.
    bool Advance(uint32_t size);
    // Whether the play loop has released the first margin of the ring, so the writer may start
    // again at the beginning.
    bool CanWrap() const { return m_read.load(std::memory_order_acquire) >= m_margin; }
    void Wrap() { m_write.store(0, std::memory_order_relaxed); }

    // The play loop is done with the frame whose data this is.
    void Release(const uint8_t* data, uint32_t size);

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
    size_t m_margin = 0;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
};

class FrameQueues {
public:
    static constexpr uint32_t kVideoEntries = 1500;
    static constexpr uint32_t kAudioEntries = 50;
    static constexpr uint32_t kVideoPerFactor = 300;
    static constexpr uint32_t kAudioPerFactor = 10;
    static constexpr size_t kVideoRingBytes = 104857600;  // 100 MiB
    static constexpr size_t kAudioRingBytes = 2646000;
    static constexpr size_t kVideoMargin = 0x240000;      // 2.25 MiB: the largest video frame
    static constexpr size_t kAudioMargin = 88200;         // the largest audio chunk

    // Queue bound factor k by speed index: speed - 3 from normal speed up, else 1 (1..5).
    static uint32_t CapacityFactor(int speedIndex);

    FrameQueues();
    ~FrameQueues();
    FrameQueues(const FrameQueues&) = delete;
    FrameQueues& operator=(const FrameQueues&) = delete;

    // Rings and arrays; false when they cannot be had.
    bool Alloc();
    bool IsAllocated() const;
    // The arrays anew, emptied without locking.
    bool AllocQueues();
    // Empties both queues and rings and the pending drops: video lock, then audio lock.
    void ResetQueues();

    // 1 when the queue is full for this speed; else 0 with *drops := the drops pending.
    int PushVideoFrame(const VideoFrameBuf& frame, uint32_t* drops, int speedIndex);
    int PushAudioFrame(const AudioFrameBuf& frame, int speedIndex);
    // Takes up to n + 1 entries in order into *out (the last one taken stays there), never
    // past one with frame number 0; the skipped ones are released; pending drops += n.
    // Null when the queue is empty.
    VideoFrameBuf* PopVideoFrame(VideoFrameBuf* out, uint32_t n);
    AudioFrameBuf* PopAudioFrame(AudioFrameBuf* out);

    uint32_t VideoCount() const { return m_nVideoCount.load(); }
    uint32_t AudioCount() const { return m_nAudioCount.load(); }
    uint32_t PendingDrops();

    FrameRing& VideoRing() { return m_videoRing; }
    FrameRing& AudioRing() { return m_audioRing; }

private:
    EventMutex m_audioLock;
    EventMutex m_videoLock;
    std::unique_ptr<VideoFrameBuf[]> m_pVideoQueue;
    std::unique_ptr<AudioFrameBuf[]> m_pAudioQueue;
    std::atomic<uint32_t> m_nAudioCount{0};
    std::atomic<uint32_t> m_nVideoCount{0};
    uint32_t m_nAudioRead = 0;
    uint32_t m_nAudioWrite = 0;
    uint32_t m_nVideoRead = 0;
    uint32_t m_nVideoWrite = 0;
    uint32_t m_nPendingDrops = 0;  // under the video lock
    FrameRing m_videoRing;
    FrameRing m_audioRing;
};
