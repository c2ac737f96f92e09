#pragma once
// The sound output through SDL2: an audio device whose callback consumes the looping buffer.
// SDL_AUDIODRIVER picks the driver: a real one for users, "dummy" (consumes in real time) or
// "disk" (writes exactly what was played to SDL_DISKAUDIOFILE) for tests.

#include <SDL2/SDL.h>

#include <cstdint>
#include <mutex>

#include "platform/SoundDevice.h"

namespace platform {

class SdlSoundDevice : public SoundDevice {
public:
    // Sample frames per callback: about 16 ms at 16160 Hz.
    static constexpr uint16_t kCallbackFrames = 256;

    SdlSoundDevice() = default;
    ~SdlSoundDevice() override;
    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    SoundStatus CreateBuffer(const SoundFormat& format, uint32_t bytes) override;
    void ReleaseBuffer() override;
    bool Play() override;
    void Stop() override;
    // The cursor less what the device has taken but not yet played.
    bool GetCurrentPosition(uint32_t* cursor) override;
    bool SetCurrentPosition(uint32_t cursor) override;

private:
    static void Callback(void* self, Uint8* stream, int len);

    bool m_bInit = false;
    SDL_AudioDeviceID m_device = 0;
    uint32_t m_bytesPerSecond = 0;
    // What the last callback took, and when (steady nanoseconds).
    mutable std::mutex m_mutex;
    uint32_t m_lastTaken = 0;
    int64_t m_lastCallbackNs = 0;
};

}  // namespace platform
