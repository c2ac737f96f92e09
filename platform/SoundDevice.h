#pragma once
// The sound output: one device and one looping PCM buffer (a SoundRing) that the device plays
// from its play cursor. Backends of equal standing: SdlSoundDevice (the SDL2 audio callback)
// and ScriptedSoundDevice (its own clock, for tests). The player talks only to this interface.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/SoundRing.h"

namespace platform {

// The clock the outputs note times on: steady nanoseconds.
inline int64_t SoundClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Results of making the buffer.
enum class SoundStatus {
    kOk,
    kUninitialized,  // no device
    kUnsupported,
    kOutOfMemory,
    kInvalidParam,
    kAllocated,      // the device is in use by another caller
    kBadFormat,
    kFailed,
};

class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    // Opens the output device; false when there is none.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Makes the looping buffer of `bytes` bytes in `format`, replacing an earlier one; stopped,
    // cursor 0, silent content.
    virtual SoundStatus CreateBuffer(const SoundFormat& format, uint32_t bytes) = 0;
    virtual void ReleaseBuffer() = 0;
    bool HasBuffer() const { return m_ring.HasBuffer(); }
    uint32_t BufferSize() const { return m_ring.Size(); }

    // Starts looping playback from the play cursor.
    virtual bool Play() = 0;
    // Stops; the cursor and the content stay.
    virtual void Stop() = 0;
    // The play cursor: the offset of the next byte to be heard.
    virtual bool GetCurrentPosition(uint32_t* cursor) { return (*cursor = m_ring.PlayCursor()), HasBuffer(); }
    virtual bool SetCurrentPosition(uint32_t cursor) { return m_ring.SetPlayCursor(cursor); }
    // Hundredths of a decibel, 0 loudest, -10000 silent.
    virtual bool SetVolume(int32_t hundredthsDb) {
        m_ring.SetVolume(hundredthsDb);
        return HasBuffer();
    }
    // Copies PCM into the buffer; false when it does not lie inside it.
    virtual bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes) { return m_ring.Write(offset, data, bytes); }
    // Fills the buffer with silence.
    void Clear() { m_ring.Clear(); }

    int32_t Volume() const { return m_ring.Volume(); }
    bool IsPlaying() const { return m_ring.IsPlaying(); }

    // One block of the buffer beginning to be heard.
    struct BlockStart {
        uint32_t offset;  // byte offset of the block in the buffer
        int64_t timeNs;   // on the clock the output consumes by
    };
    // Blocks of `blockBytes` whose start is heard are recorded (0: none); the most recent
    // kMaxBlockStarts are kept, so an output left running cannot fill the memory.
    static constexpr size_t kMaxBlockStarts = 4096;
    void WatchBlocks(uint32_t blockBytes);
    std::vector<BlockStart> BlockStarts() const;

protected:
    // The output consumed `taken` bytes from `cursor` on, heard from `startNs` at `bytesPerNs`.
    void NoteHeard(uint32_t cursor, uint32_t taken, int64_t startNs, double bytesPerNs);

    SoundRing m_ring;

private:
    mutable std::mutex m_watchMutex;
    uint32_t m_watchBytes = 0;
    std::deque<BlockStart> m_starts;
};

}  // namespace platform
