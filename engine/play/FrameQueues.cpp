#include "engine/play/FrameQueues.h"


#include <algorithm>
#include <new>

void FrameRing::Free::operator()(uint8_t* p) const { delete[] p; }

bool FrameRing::Alloc(size_t size, size_t margin) {
    m_data.reset();
    m_size = 0;
    if (size <= 2 * margin) return false;
    // Untouched pages of a 100 MiB ring cost nothing until the reader reaches them.
    m_data.reset(new (std::nothrow) uint8_t[size]);
    if (!m_data) return false;
    m_size = size;
    m_margin = margin;
    Reset();
    return true;
}

void FrameRing::Reset() {
    m_write.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_release);
}

uint32_t FrameRing::Room() const {
    const size_t w = m_write.load(std::memory_order_relaxed);
    const size_t r = m_read.load(std::memory_order_acquire);
    size_t room;
    if (r <= w) room = m_size - w;      // the play loop trails: up to the end
    else if (r - w > m_margin) room = r - w - 1;  // it leads: never up to it, so r == w means empty
    else return 0;
    return static_cast<uint32_t>(std::min(room, m_margin));
}

bool FrameRing::Advance(uint32_t size) {
    const size_t w = std::min(m_write.load(std::memory_order_relaxed) + size, m_size);
    m_write.store(w, std::memory_order_relaxed);
    // Back to the start also as soon as the play loop, trailing in this lap, has released the
    // first margin: the writer then keeps to the pages the frames in flight need, instead of
    // touching the whole ring page by page over a long playback.
    const size_t r = m_read.load(std::memory_order_acquire);
    return w + m_margin >= m_size || (r <= w && r >= m_margin);
}

void FrameRing::Release(const uint8_t* data, uint32_t size) {
    const uint8_t* start = m_data.get();
    if (!start || data < start || data > start + m_size) return;
    const size_t end = std::min(static_cast<size_t>(data - start) + size, m_size);
    m_read.store(end, std::memory_order_release);
}

uint32_t FrameQueues::CapacityFactor(int speedIndex) { return speedIndex >= 4 ? static_cast<uint32_t>(speedIndex - 3) : 1; }

FrameQueues::FrameQueues() {
    m_audioLock.Init("");
    m_videoLock.Init("");
}

FrameQueues::~FrameQueues() = default;

bool FrameQueues::Alloc() {
    const bool rings = m_videoRing.Alloc(kVideoRingBytes, kVideoMargin) && m_audioRing.Alloc(kAudioRingBytes, kAudioMargin);
    return AllocQueues() && rings;
}

bool FrameQueues::IsAllocated() const {
    return m_pVideoQueue && m_pAudioQueue && m_videoRing.IsAllocated() && m_audioRing.IsAllocated();
}

bool FrameQueues::AllocQueues() {
    m_pVideoQueue.reset(new (std::nothrow) VideoFrameBuf[kVideoEntries]());
    m_pAudioQueue.reset(new (std::nothrow) AudioFrameBuf[kAudioEntries]());
    m_nAudioCount = m_nVideoCount = 0;
    m_nAudioRead = m_nAudioWrite = m_nVideoRead = m_nVideoWrite = 0;
    m_nPendingDrops = 0;
    m_videoRing.Reset();
    m_audioRing.Reset();
    return m_pVideoQueue && m_pAudioQueue;
}

void FrameQueues::ResetQueues() {
    EventMutexLock video(m_videoLock);
    EventMutexLock audio(m_audioLock);
    m_nAudioCount = m_nVideoCount = 0;
    m_nAudioRead = m_nAudioWrite = m_nVideoRead = m_nVideoWrite = 0;
    m_nPendingDrops = 0;
    m_videoRing.Reset();
    m_audioRing.Reset();
}

int FrameQueues::PushVideoFrame(const VideoFrameBuf& frame, uint32_t* drops, int speedIndex) {
    if (drops) *drops = 0;
    EventMutexLock lock(m_videoLock);
    if (!m_pVideoQueue || m_nVideoCount >= kVideoPerFactor * CapacityFactor(speedIndex)) return 1;
    if (drops) *drops = m_nPendingDrops;
    m_pVideoQueue[m_nVideoWrite] = frame;
    m_nVideoWrite = (m_nVideoWrite + 1) % kVideoEntries;
    m_nPendingDrops = 0;
    ++m_nVideoCount;
    return 0;
}

int FrameQueues::PushAudioFrame(const AudioFrameBuf& frame, int speedIndex) {
    EventMutexLock lock(m_audioLock);
    if (!m_pAudioQueue || m_nAudioCount >= kAudioPerFactor * CapacityFactor(speedIndex)) return 1;
    m_pAudioQueue[m_nAudioWrite] = frame;
    m_nAudioWrite = (m_nAudioWrite + 1) % kAudioEntries;
    ++m_nAudioCount;
    return 0;
}

VideoFrameBuf* FrameQueues::PopVideoFrame(VideoFrameBuf* out, uint32_t n) {
    EventMutexLock lock(m_videoLock);
    if (m_nVideoCount == 0 || !out) return nullptr;
    for (uint32_t taken = 0; taken <= n && m_nVideoCount > 0; ++taken) {
        if (taken > 0) m_videoRing.Release(out->pData, out->nDataSize);  // skipped: done with it
        *out = m_pVideoQueue[m_nVideoRead];
        m_nVideoRead = (m_nVideoRead + 1) % kVideoEntries;
        --m_nVideoCount;
        if (out->nFrameNum == 0) break;  // a frame that starts a file is never skipped
    }
    m_nPendingDrops += n;
    return out;
}

AudioFrameBuf* FrameQueues::PopAudioFrame(AudioFrameBuf* out) {
    EventMutexLock lock(m_audioLock);
    if (m_nAudioCount == 0 || !out) return nullptr;
    *out = m_pAudioQueue[m_nAudioRead];
    m_nAudioRead = (m_nAudioRead + 1) % kAudioEntries;
    --m_nAudioCount;
    return out;
}

uint32_t FrameQueues::PendingDrops() {
    EventMutexLock lock(m_videoLock);
    return m_nPendingDrops;
}
