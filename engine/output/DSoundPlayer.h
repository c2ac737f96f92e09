#pragma once
// The one sound player of the process: sounds the audio chunks the play loop hands on, one
// second of PCM per block in a looping buffer of 60 blocks, and reports on every chunk it
// takes how much sound is still queued before it, which the play loop uses to correct its
// clock. The recorder's IMA ADPCM is decoded to 16-bit PCM on the way in.
//
// Threads: Process, SetFormat and Stop run on the play thread (or on the caller's thread while
// the play thread is not running); SetVolume may come from the UI thread at any time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/DisplayFrame.h"
#include "platform/SoundDevice.h"

class DSoundPlayer {
public:
    static constexpr uint32_t kBlockCount = 60;
    static constexpr uint16_t kTagImaAdpcm = 17;
    static constexpr uint16_t kTagAdpcm = 2;

    // The process-wide player, on the SDL sound output.
    static DSoundPlayer& Instance();

    // A player on the given output (tests hand in a scripted one).
    explicit DSoundPlayer(std::unique_ptr<platform::SoundDevice> device);
    ~DSoundPlayer();
    DSoundPlayer(const DSoundPlayer&) = delete;
    DSoundPlayer& operator=(const DSoundPlayer&) = delete;

    // Opens the device and makes the buffer if missing; whether a buffer exists.
    bool Create();
    // tagAndChannels = format tag | channels << 16. Nothing happens when tag, channels and
    // rate are the stored ones; otherwise the buffer is made anew. True when it exists.
    bool SetFormat(uint32_t tagAndChannels, uint32_t sampleRate, uint32_t bitsPerSample);
    // Writes one block for an audio record (type 48); 0 written or skipped, -1 refused.
    // *latency: milliseconds of sound queued before this block.
    int Process(const DisplayFrame* frame, uint32_t* latency);
    void Stop();
    // The sound still queued now, by the output's play position, before the next block to be
    // written, in ns of the buffer (one block is one second); false while the output is not
    // playing or is out of step with the writer (the next Process restarts it then).
    bool QueuedNs(int64_t* queuedNs);
    // Hundredths of a decibel; true (stored and applied) only when there is a buffer.
    bool SetVolume(int32_t hundredthsDb);
    void Release();

    uint32_t WriteOffset() const { return m_nWriteOffset; }
    uint32_t WrapPosition() const { return m_nWrapPos; }
    bool IsPlaying() const { return m_bPlaying != 0; }
    int32_t Volume() const { return m_nVolume.load(); }
    uint32_t BlockSize() const { return m_nBlockSize; }
    uint32_t BlockCount() const { return m_nBlockCount; }
    uint32_t SampleRate() const { return m_nSampleRate; }
    uint16_t FormatTag() const { return m_wFormatTag; }
    platform::SoundDevice* Device() const { return m_pDevice.get(); }

private:
    bool CreateBuffer();
    // Playing := 0, wrap := 0, write offset := 0, output stopped at offset 0 and silent.
    void ResetOutput();
    void AdvanceWrite();
    bool QueuedBeforeWrite(uint32_t* latency);
    enum class Queue { kInStep, kWriterTooFarAhead, kPlayerPastWriter };
    // The bytes between the play position `play` and the write offset, and whether the two
    // are in step.
    Queue QueuedBytes(uint32_t play, uint64_t* bytes) const;

    uint32_t m_nWriteOffset = 0;
    uint32_t m_nWrapPos = 0;
    uint8_t m_bPlaying = 0;
    std::atomic<int32_t> m_nVolume{0};
    uint16_t m_wFormatTag = kTagImaAdpcm;
    uint16_t m_nChannels = 1;
    uint32_t m_nSampleRate = 8080;
    uint16_t m_wBitsPerSample = 16;
    uint32_t m_nBlockSize = 16160;
    uint32_t m_nBlockCount = kBlockCount;
    std::unique_ptr<platform::SoundDevice> m_pDevice;
    std::vector<uint8_t> m_block;  // one block of PCM on its way into the buffer
};
