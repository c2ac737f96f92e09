/*
 * Each call holds the buffer's own lock. Init makes the data area only once, and both Init and
 * OpenAndClearData reset the frame count.
 */
#include "engine/output/ChannelBuffers.h"

#include <mutex>
#include <new>

bool CBuffer2::Init(uint32_t size, uint32_t parameter, int syncFlag) {
    std::lock_guard<CCritSecs> lock(*this);
    // A later Init keeps the existing area, whatever size it asks for.
    if (!m_pData && size > 0) {
        m_pData.reset(new (std::nothrow) uint8_t[size]);
        m_nDataSize = m_pData ? size : 0;
    }
    m_nParameter = parameter;
    m_nSyncFlag = syncFlag;
    m_nCount = 0;
    return m_pData != nullptr;
}

int CBuffer2::Count() {
    std::lock_guard<CCritSecs> lock(*this);
    return m_nCount;
}

bool CBuffer2::OpenAndClearData(ChannelBufferInfo* info) {
    std::lock_guard<CCritSecs> lock(*this);
    m_nCount = 0;
    if (info) *info = ChannelBufferInfo{m_pData.get(), {0, 0, 0}};
    return m_pData != nullptr;
}
