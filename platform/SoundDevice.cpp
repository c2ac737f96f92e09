/*
 * Keeps a bounded record of when each watched block of the looping buffer starts to be heard. The
 * device side reports consumed spans through NoteHeard, and callers set the block size and copy
 * the record, all under one mutex.
 */
#include "platform/SoundDevice.h"

#include <cmath>

namespace platform {

void SoundDevice::WatchBlocks(uint32_t blockBytes) {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchBytes = blockBytes;
    m_starts.clear();
}

std::vector<SoundDevice::BlockStart> SoundDevice::BlockStarts() const {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    return {m_starts.begin(), m_starts.end()};
}

void SoundDevice::NoteHeard(uint32_t cursor, uint32_t taken, int64_t startNs, double bytesPerNs) {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    const uint32_t size = m_ring.Size();
    if (!m_watchBytes || !taken || !size || bytesPerNs <= 0) return;
    // Block starts in [cursor, cursor + taken), the first one possibly at the cursor itself.
    uint32_t d = (m_watchBytes - cursor % m_watchBytes) % m_watchBytes;
    // Example: with blocks of 512 and cursor 1000, d starts at 24. Starts are then noted at 1024,
    // 1536 and so on while they stay below cursor plus taken.
    for (; d < taken; d += m_watchBytes) {
        const uint32_t offset = static_cast<uint32_t>((uint64_t{cursor} + d) % size);
        m_starts.push_back({offset, startNs + static_cast<int64_t>(std::llround(d / bytesPerNs))});
        if (m_starts.size() > kMaxBlockStarts) m_starts.pop_front();
    }
}

}  // namespace platform
