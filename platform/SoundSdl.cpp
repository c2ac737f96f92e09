#include "platform/SoundSdl.h"

#include <algorithm>
#include <chrono>

#include "platform/Trace.h"

namespace platform {
SdlSoundDevice::~SdlSoundDevice() { Close(); }

bool SdlSoundDevice::Open() {
    if (m_bInit) return true;
    // SDL would turn SIGINT and SIGTERM into quit events nobody reads: the program must still
    // end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        DebuggerPrintf("SdlSoundDevice: SDL audio cannot start: %s\n", SDL_GetError());
        return false;
    }
    m_bInit = true;
    return true;
}

void SdlSoundDevice::Close() {
    ReleaseBuffer();
    if (m_bInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_bInit = false;
}

bool SdlSoundDevice::IsOpen() const { return m_bInit; }

SoundStatus SdlSoundDevice::CreateBuffer(const SoundFormat& format, uint32_t bytes) {
    if (!m_bInit) return SoundStatus::kUninitialized;
    ReleaseBuffer();
    if (!format.IsValid() || bytes < format.BlockAlign()) return SoundStatus::kInvalidParam;
    if (!m_ring.Reset(format, bytes)) return SoundStatus::kOutOfMemory;
    // Before the device exists: its callback reads it.
    m_bytesPerSecond = format.BytesPerSecond();
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.sampleRate);
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = kCallbackFrames;
    want.callback = &SdlSoundDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware takes, so the callback always
    // receives the buffer's own format.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
        DebuggerPrintf("SdlSoundDevice: cannot open the audio device: %s\n", SDL_GetError());
        m_ring.Free();
        return SoundStatus::kAllocated;
    }
    return SoundStatus::kOk;
}

void SdlSoundDevice::ReleaseBuffer() {
    if (m_device) {
        SDL_CloseAudioDevice(m_device);  // waits for a running callback
        m_device = 0;
    }
    m_ring.Free();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastTaken = 0;
}

bool SdlSoundDevice::Play() {
    if (!m_device) return false;
    m_ring.SetPlaying(true);
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void SdlSoundDevice::Stop() {
    m_ring.SetPlaying(false);
    if (m_device) SDL_PauseAudioDevice(m_device, 1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastTaken = 0;
}

bool SdlSoundDevice::GetCurrentPosition(uint32_t* cursor) {
    const uint32_t size = m_ring.Size();
    if (size == 0) return false;
    uint32_t c = m_ring.PlayCursor();
    uint32_t taken = 0;
    int64_t at = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken = m_lastTaken;
        at = m_lastCallbackNs;
    }
    if (taken && m_bytesPerSecond && m_ring.IsPlaying()) {
        const int64_t heard = (SoundClockNs() - at) * static_cast<int64_t>(m_bytesPerSecond) / 1000000000;
        uint32_t ahead = static_cast<uint32_t>(std::clamp<int64_t>(taken - heard, 0, taken));
        const uint32_t align = m_ring.Format().BlockAlign();
        ahead -= ahead % align;
        c = (c + size - ahead % size) % size;
    }
    *cursor = c;
    return true;
}

bool SdlSoundDevice::SetCurrentPosition(uint32_t cursor) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastTaken = 0;
    }
    return SoundDevice::SetCurrentPosition(cursor);
}

// The callback's own record of what it consumed and when: the bytes it takes are heard from
// now on, at the buffer's rate, until the next callback.
void SdlSoundDevice::Callback(void* self, Uint8* stream, int len) {
    auto* dev = static_cast<SdlSoundDevice*>(self);
    uint32_t from = 0;
    const uint32_t taken = dev->m_ring.Render(stream, static_cast<uint32_t>(len), &from);
    const int64_t now = SoundClockNs();
    {
        std::lock_guard<std::mutex> lock(dev->m_mutex);
        dev->m_lastTaken = taken;
        dev->m_lastCallbackNs = now;
    }
    dev->NoteHeard(from, taken, now, dev->m_bytesPerSecond / 1e9);
}

}  // namespace platform
