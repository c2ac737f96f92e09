#pragma once
// The channel buffers of a display channel: a fixed data area into which the player copies each
// frame it hands on, cleared when a job ends with a channel reset. Their own frame queues are
// never filled in this program, so the count is always 0.

#include <cstdint>
#include <memory>

#include "engine/base/CritSecs.h"

// What OpenAndClear fills: the data area's start, the other fields 0.
struct ChannelBufferInfo {
    uint8_t* pData;
    uint32_t nReserved[3];
};

class CBuffer2 : public CCritSecs {
public:
    CBuffer2() = default;
    virtual ~CBuffer2() = default;

    // Makes the data area of `size` bytes if there is none; true when it exists.
    virtual bool Init(uint32_t size, uint32_t parameter, int syncFlag);
    // Frames in the buffer's own queue.
    virtual int Count();
    virtual bool OpenAndClear(ChannelBufferInfo* info) = 0;
    // Start of the data area (no lock).
    virtual uint8_t* DataArea() = 0;

    uint32_t DataSize() const { return m_nDataSize; }

protected:
    bool OpenAndClearData(ChannelBufferInfo* info);

    std::unique_ptr<uint8_t[]> m_pData;
    uint32_t m_nDataSize = 0;
    uint32_t m_nParameter = 0;
    int m_nSyncFlag = 0;
    int m_nCount = 0;
};

class CVBuffer2 : public CBuffer2 {
public:
    bool OpenAndClear(ChannelBufferInfo* info) override { return OpenAndClearData(info); }
    uint8_t* DataArea() override { return m_pData.get(); }
    void SetFramesPerBuffer(uint32_t frames) { m_nFramesPerBuffer = frames; }
    uint32_t FramesPerBuffer() const { return m_nFramesPerBuffer; }

private:
    uint32_t m_nFramesPerBuffer = 0;
};

class CABuffer2 : public CBuffer2 {
public:
    bool OpenAndClear(ChannelBufferInfo* info) override { return OpenAndClearData(info); }
    uint8_t* DataArea() override { return m_pData.get(); }
};
