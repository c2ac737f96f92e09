/*
 * Runs Process on one worker thread and lets other threads stop it and wait for it. Start sets
 * m_bRunning to 1, and Stop and the destructor clear it. m_bEnded, guarded by m_endMutex and
 * signalled through m_endCond, turns true when Process returns or the thread cannot be created.
 * Start first joins any thread left over from an earlier run.
 */
#include "storage/CMyThread.h"

#include <chrono>
#include <system_error>

#include "platform/Trace.h"

CMyThread::~CMyThread() {
    m_bRunning.store(0);
    JoinLeftover();
}

void CMyThread::JoinLeftover() {
    if (m_hThread.joinable()) m_hThread.join();
}

bool CMyThread::Start() {
    JoinLeftover();
    m_bRunning.store(1);
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_bEnded = false;
    }
    try {
        m_hThread = std::thread([this] {
            Process();
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_bEnded = true;
            m_endCond.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_bEnded = true;
        return false;
    }
    return true;
}

void CMyThread::Stop(unsigned ms) {
    m_bRunning.store(0);
    if (!m_hThread.joinable()) return;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_endMutex);
        ended = m_endCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bEnded; });
    }
    // If Process has not returned within ms, the thread stays joinable, and the next Start or the
    // destructor joins it, blocking until it ends.
    if (ended) {
        m_hThread.join();
    } else {
        KIV_TRACE("<ASSERT>: someone thread death waiting...\n");
    }
}

void CMyThread::Wait(unsigned ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_bRunning.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool CMyThread::HasEnded() const {
    std::lock_guard<std::mutex> lock(m_endMutex);
    return m_bEnded;
}
