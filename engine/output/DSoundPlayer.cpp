/*
 * Feeds one block of PCM per audio record into a looping device buffer, and restarts the output
 * whenever the writer and the device's play position fall out of step. SetFormat or Create sizes
 * the buffer as m_nBlockCount blocks of m_nBlockSize bytes, plus a scratch block of the same size.
 * Process copies or decodes each record into that block, writes it at m_nWriteOffset and moves the
 * offset on; playback starts after the first real block written since a reset. QueuedBytes reads
 * m_nWriteOffset, m_nWrapPos and m_bPlaying against the play position, and ResetOutput returns all
 * three to zero with the device stopped and silent.
 */
#include "engine/output/DSoundPlayer.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "engine/output/Adpcm.h"
#include "engine/base/EngineTrace.h"
#include "platform/SoundSdl.h"
#include "platform/Trace.h"

namespace {

// Trace text for a buffer creation status; kFailed and any other value give null, so the caller
// traces the raw code instead.
const char* CreateResultText(platform::SoundStatus status) {
    using platform::SoundStatus;
    switch (status) {
    case SoundStatus::kOk: return "DirectSound: create buffer ok\n";
    case SoundStatus::kUnsupported: return "DirectSound: the function called is not supported at this time\n";
    case SoundStatus::kOutOfMemory:
        return "DirectSound: the DirectSound subsystem could not allocate sufficient memory to complete the "
               "caller's request\n";
    case SoundStatus::kInvalidParam: return "DirectSound: an invalid parameter was passed to the returning function\n";
    case SoundStatus::kAllocated:
        return "DirectSound: resources, such as a priority level, were already in use by another caller\n";
    case SoundStatus::kBadFormat: return "DirectSound: wave format is not supported\n";
    case SoundStatus::kUninitialized:
        return "DirectSound: the IDirectSound8::Initialize() method has not been called or has not been called "
               "successfully before other methods were called\n";
    case SoundStatus::kFailed: break;
    }
    return nullptr;
}

}  // namespace

DSoundPlayer& DSoundPlayer::Instance() {
    // Made on first call and destroyed at exit, when the destructor releases the buffer and then
    // closes the device.
    static DSoundPlayer player(std::make_unique<platform::SdlSoundDevice>());
    return player;
}

DSoundPlayer::DSoundPlayer(std::unique_ptr<platform::SoundDevice> device) : m_pDevice(std::move(device)) {}

DSoundPlayer::~DSoundPlayer() {
    Release();
    if (m_pDevice) m_pDevice->Close();
}

bool DSoundPlayer::Create() {
    if (!m_pDevice) return false;
    if (!m_pDevice->IsOpen() && !m_pDevice->Open()) {
        DebugTrace("DirectSound: DirectSoundCreate8 cannot create DirectSound Object!\n");
        DebugTrace("CAudioCtx: can't create DirectSound Object...\n");
        return false;
    }
    // A failed CreateBuffer is not reported here: the return value asks the device again, so a
    // buffer left from an earlier call also counts as success.
    if (!m_pDevice->HasBuffer()) CreateBuffer();
    return m_pDevice->HasBuffer();
}

bool DSoundPlayer::CreateBuffer() {
    if (!m_pDevice || !m_pDevice->IsOpen()) {
        DebugTrace("%s", CreateResultText(platform::SoundStatus::kUninitialized));
        return false;
    }
    // In 64 bits so the product cannot wrap; with the defaults, 16160 * 60 = 969600 bytes.
    const uint64_t bytes = uint64_t{m_nBlockSize} * m_nBlockCount;
    platform::SoundFormat format;
    format.channels = m_nChannels;
    format.sampleRate = m_nSampleRate;
    format.bitsPerSample = m_wBitsPerSample;
    if (!format.IsValid()) {
        // A file's header may say anything: such sound is not played, the picture plays alone.
        DebugTrace("DirectSound: the sound format (%u channels, %u Hz, %u bits) cannot be played\n",
                   static_cast<unsigned>(format.channels), static_cast<unsigned>(format.sampleRate),
                   static_cast<unsigned>(format.bitsPerSample));
        return false;
    }
    // Stays kInvalidParam, and the device is not asked, when the block is empty, the buffer would
    // exceed 32 bits, or the block size is not a multiple of the format's BlockAlign.
    platform::SoundStatus status = platform::SoundStatus::kInvalidParam;
    if (m_nBlockSize > 0 && bytes <= UINT32_MAX && m_nBlockSize % format.BlockAlign() == 0)
        status = m_pDevice->CreateBuffer(format, static_cast<uint32_t>(bytes));
    if (const char* text = CreateResultText(status)) DebugTrace("%s", text);
    else DebugTrace("DirectSound: create buffer failed with 0x%08x\n", static_cast<unsigned>(status));
    if (status != platform::SoundStatus::kOk) return false;
    // Process runs only while the scratch block matches m_nBlockSize. If it cannot be allocated,
    // the device buffer is dropped too, so no buffer exists without it.
    try {
        m_block.assign(m_nBlockSize, 0);
    } catch (const std::bad_alloc&) {
        m_pDevice->ReleaseBuffer();
        return false;
    }
    return true;
}

bool DSoundPlayer::SetFormat(uint32_t tagAndChannels, uint32_t sampleRate, uint32_t bitsPerSample) {
    // Example: 0x00010011 gives tag 17 (kTagImaAdpcm) and one channel.
    const uint16_t tag = static_cast<uint16_t>(tagAndChannels & 0xFFFF);
    const uint16_t channels = static_cast<uint16_t>(tagAndChannels >> 16);
    // Bits per sample is not compared, so a call that changes only that keeps the old buffer and
    // returns true.
    if (channels == m_nChannels && tag == m_wFormatTag && sampleRate == m_nSampleRate) return true;
    Stop();
    m_wFormatTag = tag;
    m_nChannels = channels;
    m_nSampleRate = sampleRate;
    m_wBitsPerSample = static_cast<uint16_t>(bitsPerSample);
    // IMA ADPCM arrives at 4 bits but Process decodes it to 16-bit PCM, so the buffer is made for
    // 16 bits.
    if (tag == kTagImaAdpcm && bitsPerSample == 4) m_wBitsPerSample = 16;
    // Example: 16 * 8080 / 8 = 16160, the default block size; the channel count takes no part in
    // it.
    m_nBlockSize = static_cast<uint32_t>(uint64_t{m_wBitsPerSample} * m_nSampleRate / 8);
    // Stop clears the writer's state, then Release drops the old buffer so that CreateBuffer can
    // make one in the new format.
    Release();
    return CreateBuffer();
}

void DSoundPlayer::ResetOutput() {
    m_bPlaying = 0;
    m_nWrapPos = 0;
    m_nWriteOffset = 0;
    if (m_pDevice && m_pDevice->HasBuffer()) {
        // The volume is left silent; Process reapplies m_nVolume when it starts the output again.
        m_pDevice->SetVolume(platform::kVolumeSilent);
        m_pDevice->Stop();
        m_pDevice->SetCurrentPosition(0);
        // Blocks written before the stop and never heard must not sound after the restart.
        m_pDevice->Clear();
    }
}

void DSoundPlayer::Stop() { ResetOutput(); }

bool DSoundPlayer::SetVolume(int32_t hundredthsDb) {
    if (!m_pDevice || !m_pDevice->HasBuffer()) return false;
    // Stored even while ResetOutput keeps the device silent, so the level returns on restart. It
    // is atomic because the UI thread may call this while Process reads it.
    m_nVolume = hundredthsDb;
    m_pDevice->SetVolume(hundredthsDb);
    return true;
}

void DSoundPlayer::Release() {
    if (!m_pDevice || !m_pDevice->HasBuffer()) return;
    ResetOutput();
    m_pDevice->ReleaseBuffer();
}

void DSoundPlayer::AdvanceWrite() {
    // Moves past the block just written. When the next block would not fit, the end of written
    // data is kept in m_nWrapPos and writing goes back to 0. Example with 60 blocks of 16160:
    // writing at 953440 moves the offset to 969600, and 969600 + 16160 > 969600, so wrap = 969600
    // and offset = 0.
    m_nWriteOffset += m_nBlockSize;
    if (uint64_t{m_nWriteOffset} + m_nBlockSize > uint64_t{m_nBlockCount} * m_nBlockSize) {
        m_nWrapPos = m_nWriteOffset;
        m_nWriteOffset = 0;
    }
}

DSoundPlayer::Queue DSoundPlayer::QueuedBytes(uint32_t play, uint64_t* bytes) const {
    // The furthest the writer may lead the player before the two count as out of step.
    const uint64_t half = uint64_t{m_nBlockSize} * m_nBlockCount / 2;
    const uint64_t writeAt = m_nWriteOffset;
    const uint64_t playAt = play;
    // Writer at or after the player: the gap is the queue. Example: write 48480, play 16160 gives
    // 32320 bytes.
    if (writeAt >= playAt) {
        *bytes = writeAt - playAt;
        return *bytes > half ? Queue::kWriterTooFarAhead : Queue::kInStep;
    }
    *bytes = 0;
    // A player ahead of the writer is in step only after a wrap and while it is in the later half.
    // The queue then runs from the player to the wrap and on from 0 to the writer. Example: wrap
    // 969600, play 960000, write 16160 gives 25760 bytes.
    if (m_nWrapPos == 0 || playAt <= half) return Queue::kPlayerPastWriter;
    *bytes = writeAt + m_nWrapPos - playAt;
    return Queue::kInStep;
}

// The sound still queued before the block about to be written, from the output's play
// position, in ms of the buffer (the sound half of the play loop's sync rule: the loop compares
// it with the block's own lead). A writer more than half the buffer ahead of the player, or a
// player past the writer with no wrap between them, is out of step: the output restarts.
// False when the play position cannot be had.
bool DSoundPlayer::QueuedBeforeWrite(uint32_t* latency) {
    // Called only from Process, which has already checked m_pDevice. A failed position read resets
    // the output before returning false.
    uint32_t play = 0;
    if (!m_pDevice->GetCurrentPosition(&play)) {
        ResetOutput();
        DebugTrace("CAudioCtx::Process GetCurrentPosition failed \n");
        return false;
    }
    uint64_t queued = 0;
    switch (QueuedBytes(play, &queued)) {
    case Queue::kInStep:
        // The player has passed the wrap too, so the wrap no longer lies between them.
        if (m_nWriteOffset >= play) m_nWrapPos = 0;
        // A block counts as 1000 ms: 8080 bytes queued with a 16160-byte block is 500 ms.
        if (latency) *latency = static_cast<uint32_t>(queued * 1000 / m_nBlockSize);
        break;
    case Queue::kWriterTooFarAhead:
        DebugTrace("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& current pos %d > play pos %d too "
                   "much , diff %d\n",
                   static_cast<int>(m_nWriteOffset), static_cast<int>(play), static_cast<int>(queued));
        // Both out-of-step cases still return true with *latency at 0. Since m_bPlaying is now 0,
        // Process restarts the output from offset 0 with this block.
        ResetOutput();
        break;
    case Queue::kPlayerPastWriter:
        DebugTrace("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& play pos %d > current pos %d ,  diff %d\n",
                   static_cast<int>(play), static_cast<int>(m_nWriteOffset), static_cast<int>(play - m_nWriteOffset));
        ResetOutput();
        break;
    }
    return true;
}

bool DSoundPlayer::QueuedNs(int64_t* queuedNs) {
    uint32_t play = 0;
    if (!m_bPlaying || !m_pDevice || m_nBlockSize == 0 || !m_pDevice->GetCurrentPosition(&play)) return false;
    uint64_t queued = 0;
    // Unlike QueuedBeforeWrite, nothing is reset here. A block counts as one second: 8080 bytes of
    // a 16160-byte block is 500000000 ns.
    if (QueuedBytes(play, &queued) != Queue::kInStep) return false;
    *queuedNs = static_cast<int64_t>(queued * 1000000000 / m_nBlockSize);
    return true;
}

int DSoundPlayer::Process(const DisplayFrame* frame, uint32_t* latency) {
    // Zeroed first so that every refused call reports no queued sound.
    if (latency) *latency = 0;
    // The scratch block can differ from m_nBlockSize after a format change whose buffer could not
    // be made.
    if (!m_pDevice || !m_pDevice->HasBuffer() || m_block.size() != m_nBlockSize) {
        DebugTrace("CAudioCtx::Process ddsound init failed cuz no device or something \n");
        return -1;
    }
    // A reset inside QueuedBeforeWrite clears m_bPlaying, so the next branch runs in the same
    // call.
    if (m_bPlaying && !QueuedBeforeWrite(latency)) return -1;
    if (!m_bPlaying) {
        // Until playback starts, each block goes to offset 0, so silence written before the first
        // real block does not pile up ahead of it.
        m_nWrapPos = 0;
        m_nWriteOffset = 0;
        if (!m_pDevice->SetCurrentPosition(0)) {
            DebugTrace("CAudioCtx::Process SetCurrentPosition failed \n");
            return -1;
        }
    }
    // Silence written here never starts the output; only a real audio block does.
    if (!frame || frame->nSize < 1 || frame->nType != kDisplayFrameAudio) {
        DebugTrace("CAudioCtx::Process audio data ????? afrm.fsize %d < 1 || afrm.ftype %d != ft_imaadpcm  \n",
                   frame ? static_cast<int>(frame->nSize) : 0, frame ? frame->nType : 0);
        // A skipped block is silence, not whatever the buffer held there.
        std::memset(m_block.data(), 0, m_block.size());
        if (!m_pDevice->Write(m_nWriteOffset, m_block.data(), m_nBlockSize)) {
            DebugTrace("CAudioCtx::Process silence not written\n");
            return -1;
        }
        AdvanceWrite();
        return 0;
    }

    uint32_t used = 0;
    // A record of exactly one block is taken as ready PCM, whatever the tag.
    if (frame->nSize == m_nBlockSize) {
        std::memcpy(m_block.data(), frame->pData, m_nBlockSize);
        used = m_nBlockSize;
    } else if (m_wFormatTag == kTagImaAdpcm || m_wFormatTag == kTagAdpcm) {
        used = AdpcmConvert(frame->pData, m_block.data(), adpcm::kDirectionImaToPcm, frame->nSize, adpcm::kBlockBytes,
                            m_wBitsPerSample == 16, 0, 0, m_nBlockSize);
    }
    // A partial decode is dropped whole rather than played with a tail of old data.
    if (used != m_nBlockSize) {
        std::memset(m_block.data(), 0, m_block.size());
        DebugTrace("CAudioCtx::Process used!=DSB8_NOTIFY_SIZE \n");
    }
    // A failed write leaves the offset where it was, so the next call writes to the same place.
    if (!m_pDevice->Write(m_nWriteOffset, m_block.data(), m_nBlockSize)) {
        DebugTrace("CAudioCtx::Process m_pDSBuf8->Unlock continue\n");
        return -1;
    }
    AdvanceWrite();
    if (m_bPlaying) return 0;

    // The first block lies at 0, so playing starts there, at the stored volume that ResetOutput
    // had silenced.
    m_pDevice->SetCurrentPosition(0);
    m_pDevice->SetVolume(m_nVolume.load());
    if (m_pDevice->Play()) {
        m_bPlaying = 1;
        DebugTrace("CAudioCtx::Process Audio start to play ~~~~~~~~~~~~ \n");
        return 0;
    }
    // Back to 0 so the next call writes its first block at the start again.
    m_nWrapPos = 0;
    m_nWriteOffset = 0;
    DebugTrace("CAudioCtx::Process Start to play failed XXX \n");
    return -1;
}
