/*
 * Implements the looping PCM buffer behind one mutex. Reset sizes and silences it, and the
 * player's Write fills it. Render, on the device side, copies from the cursor with the volume gain
 * and silences what it played. SetPlaying and SetPlayCursor decide whether and where Render reads.
 */
#include "platform/SoundRing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace platform {

double VolumeGain(int32_t hundredthsDb) {
    if (hundredthsDb <= kVolumeSilent) return 0.0;
    if (hundredthsDb >= kVolumeLoudest) return 1.0;
    // Hundredths of a decibel over 2000 give the amplitude exponent; -600 gives 10^-0.3, about
    // 0.5.
    return std::pow(10.0, hundredthsDb / 2000.0);
}

bool SoundRing::Reset(const SoundFormat& format, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old state is dropped before validation, so a failed Reset leaves no buffer behind.
    m_data.clear();
    m_cursor = 0;
    m_playing = false;
    m_played = 0;
    if (!format.IsValid()) return false;
    const uint32_t align = format.BlockAlign();
    // Rounds down to whole frames; for stereo 16-bit the frame is 4 bytes, so 1003 becomes 1000.
    bytes -= bytes % align;
    if (bytes == 0) return false;
    try {
        m_data.assign(bytes, format.bitsPerSample == 8 ? 0x80 : 0);
    } catch (const std::bad_alloc&) {
        // An allocation failure reports false, which SdlSoundDevice turns into kOutOfMemory.
        return false;
    }
    m_format = format;
    return true;
}

void SoundRing::Free() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping with an empty vector gives the memory back, which clear alone would not.
    std::vector<uint8_t>().swap(m_data);
    m_cursor = 0;
    m_playing = false;
}

bool SoundRing::HasBuffer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_data.empty();
}

uint32_t SoundRing::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_data.size());
}

SoundFormat SoundRing::Format() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

bool SoundRing::Write(uint32_t offset, const uint8_t* data, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sum is taken in 64 bits so a large offset plus bytes cannot wrap below the size.
    if (uint64_t{offset} + bytes > m_data.size()) return false;
    if (bytes) std::memcpy(m_data.data() + offset, data, bytes);
    return true;
}

void SoundRing::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(m_data.begin(), m_data.end(), Silence());
}

void SoundRing::SetPlaying(bool playing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playing = playing && !m_data.empty();
}

bool SoundRing::IsPlaying() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing;
}

uint32_t SoundRing::PlayCursor() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursor;
}

bool SoundRing::SetPlayCursor(uint32_t cursor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cursor 0 is accepted on an empty buffer; otherwise the cursor must lie inside it.
    if (cursor >= m_data.size() && !(cursor == 0 && m_data.empty())) return false;
    // Snaps the cursor down to a frame start; the max of 1 keeps the modulo off zero.
    m_cursor = cursor - cursor % std::max<uint32_t>(1, m_format.BlockAlign());
    return true;
}

void SoundRing::SetVolume(int32_t hundredthsDb) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = hundredthsDb;
    m_gain = VolumeGain(hundredthsDb);
}

int32_t SoundRing::Volume() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volume;
}

uint64_t SoundRing::PlayedBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

void SoundRing::ApplyGain(uint8_t* out, uint32_t bytes) const {
    // At full gain the samples are left untouched.
    if (m_gain >= 1.0) return;
    if (m_format.bitsPerSample == 16) {
        // A trailing odd byte is skipped, since a 16-bit sample needs two.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, out + i, 2);
            s = static_cast<int16_t>(std::lround(s * m_gain));
            std::memcpy(out + i, &s, 2);
        }
    } else {
        for (uint32_t i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(128 + std::lround((int{out[i]} - 128) * m_gain));
    }
}

uint32_t SoundRing::Render(uint8_t* out, uint32_t bytes, uint32_t* from) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (from) *from = m_cursor;
    const uint8_t silence = Silence();
    // The cursor is still reported, but nothing is taken and the cursor stays put.
    if (!m_playing || m_data.empty()) {
        std::memset(out, silence, bytes);
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(m_data.size());
    uint32_t done = 0;
    while (done < bytes) {
        // Each pass stops at the buffer's end. With size 1000, cursor 900 and 256 bytes, it copies
        // 100 then 156, leaving the cursor at 156.
        const uint32_t n = std::min(bytes - done, size - m_cursor);
        uint8_t* src = m_data.data() + m_cursor;
        std::memcpy(out + done, src, n);
        // Played sound is gone: a writer that falls behind leaves silence, not an old second.
        std::memset(src, silence, n);
        done += n;
        m_cursor = (m_cursor + n) % size;
    }
    ApplyGain(out, bytes);
    // Counts only bytes rendered while playing.
    m_played += bytes;
    return bytes;
}

}  // namespace platform
