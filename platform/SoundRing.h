#pragma once
// The looping PCM buffer that stands in for a sound card's looping buffer: the player writes
// blocks at offsets of its choosing, the device side consumes from the play cursor, applies the
// volume and zero-fills what it has played, so a writer that falls behind is heard as silence,
// never as a second played again. Safe to use from the player's thread and the device's thread.

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

// PCM layout of the buffer.
struct SoundFormat {
    uint16_t channels = 1;
    uint32_t sampleRate = 8080;
    uint16_t bitsPerSample = 16;  // 8 (unsigned) or 16 (signed)

    uint32_t BlockAlign() const { return uint32_t{channels} * bitsPerSample / 8; }
    uint32_t BytesPerSecond() const { return sampleRate * BlockAlign(); }
    bool IsValid() const {
        return channels >= 1 && channels <= 8 && sampleRate >= 100 && sampleRate <= 384000 &&
               (bitsPerSample == 8 || bitsPerSample == 16);
    }
};

// Volume in hundredths of a decibel: 0 loudest, kVolumeSilent and below silent.
inline constexpr int32_t kVolumeLoudest = 0;
inline constexpr int32_t kVolumeSilent = -10000;
// Linear gain of a volume (0 for silent, 1 for loudest; louder values are kept at 1).
double VolumeGain(int32_t hundredthsDb);

class SoundRing {
public:
    // A zeroed buffer of `bytes` bytes (rounded down to whole sample frames), stopped, cursor 0.
    bool Reset(const SoundFormat& format, uint32_t bytes);
    void Free();
    bool HasBuffer() const;
    uint32_t Size() const;
    SoundFormat Format() const;

    // Copies `bytes` bytes to `offset`; false when they do not lie inside the buffer.
    bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes);
    // Fills the whole buffer with silence.
    void Clear();

    void SetPlaying(bool playing);
    bool IsPlaying() const;
    uint32_t PlayCursor() const;
    // False when the cursor lies outside the buffer.
    bool SetPlayCursor(uint32_t cursor);
    void SetVolume(int32_t hundredthsDb);
    int32_t Volume() const;

    // Device side: fills `out` with `bytes` bytes. While playing they come from the cursor on
    // (wrapping), with the volume applied, and the bytes taken are zeroed behind the cursor;
    // while stopped the output is silence. Returns the bytes taken from the buffer; *from, when
    // given, is the cursor they were taken from.
    uint32_t Render(uint8_t* out, uint32_t bytes, uint32_t* from = nullptr);
    // Bytes consumed while playing since the buffer was made (never wraps).
    uint64_t PlayedBytes() const;

private:
    void ApplyGain(uint8_t* out, uint32_t bytes) const;
    // Unsigned 8-bit silence is the middle value.
    uint8_t Silence() const { return m_format.bitsPerSample == 8 ? 0x80 : 0; }

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_data;
    SoundFormat m_format;
    uint32_t m_cursor = 0;
    bool m_playing = false;
    int32_t m_volume = kVolumeLoudest;
    double m_gain = 1.0;
    uint64_t m_played = 0;
};

}  // namespace platform
