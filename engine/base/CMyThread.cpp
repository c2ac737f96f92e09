#include "engine/base/CMyThread.h"

#include <exception>
#include <system_error>

#include "platform/Trace.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

CMyThread::~CMyThread() {
    ClearRunning();
    m_stopSource.request_stop();
    JoinLeftover();
}

void CMyThread::JoinLeftover() {
    if (!m_hThread.joinable()) return;
    // Waited for on the clock, so a body on a simulated clock can run to its end meanwhile.
    m_pClock->WaitUntil(m_endSignal, platform::Clock::kNever, [this] { return HasEnded(); });
    m_hThread.join();
}

bool CMyThread::Start() {
    JoinLeftover();
    m_stopSource = std::stop_source();
    m_bRunning.store(1);
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_bEnded = false;
        m_bBegun = false;
    }
    try {
        m_hThread = std::thread([this] {
            // Ended before it stops taking part in the clock: a Stop waiting on a simulated
            // clock must not see the clock move on while the body still runs.
            platform::ClockMembership member(*m_pClock);
            {
                std::lock_guard<std::mutex> lock(m_endMutex);
                m_bBegun = true;
                m_begunCond.notify_all();
            }
            // An exception ends this body only: it is traced and the owner ends its work.
            try {
                Process();
            } catch (const std::exception& e) {
                KIV_TRACE("CMyThread - the body ended by an exception: %s \n", e.what());
                OnProcessException();
            } catch (...) {
                KIV_TRACE("CMyThread - the body ended by an exception \n");
                OnProcessException();
            }
            {
                std::lock_guard<std::mutex> lock(m_endMutex);
                m_bEnded = true;
            }
            m_pClock->Notify(m_endSignal);
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_bEnded = true;
        return false;
    }
    // A simulated clock must not move on before the body takes part in it.
    std::unique_lock<std::mutex> lock(m_endMutex);
    m_begunCond.wait(lock, [this] { return m_bBegun; });
    return true;
}

void CMyThread::Stop(unsigned ms) {
    ClearRunning();
    m_stopSource.request_stop();
    if (!m_hThread.joinable()) return;
    const int64_t deadline = m_pClock->NowNs() + int64_t{ms} * kNsPerMs;
    if (m_pClock->WaitUntil(m_endSignal, deadline, [this] { return HasEnded(); })) {
        m_hThread.join();
    } else {
        KIV_TRACE("<ASSERT>: someone thread death waiting...\n");
    }
}

void CMyThread::Wait(unsigned ms) {
    WaitWhileRunning(ms, [] { return false; });
}

void CMyThread::ClearRunning() {
    m_bRunning.store(0);
    WakeWait();
}

bool CMyThread::HasEnded() const {
    std::lock_guard<std::mutex> lock(m_endMutex);
    return m_bEnded;
}
