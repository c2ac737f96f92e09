#pragma once
// The worker-thread template. The parameter only tells the bases of one object apart, so one
// object can carry several threads by deriving from several instances; each base's body is
// the overload of Run that takes its tag type. A body takes part in its base's clock while it
// runs, and the waits for it are made on that clock, so a body on a simulated clock holds the
// clock still while it works.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Clock.h"
#include "platform/Trace.h"

template <class Tag>
class TamThread {
public:
    enum : int32_t { kNotStarted = 0, kRunning = 1, kFinished = 2 };

    TamThread() = default;
    TamThread(const TamThread&) = delete;
    TamThread& operator=(const TamThread&) = delete;

    virtual ~TamThread() {
        if (m_bAlive.load()) {
            fputs("Panic: ~TamThread() alive \n", stdout);
            m_bStop.store(true);
            m_pClock->Notify(m_stopSignal);
        }
        // A body still running would use a freed object: wait for it.
        if (m_hThread.joinable()) m_hThread.join();
    }

    // Starts the body; true at once when a thread of this base is still alive.
    bool Start() {
        if (m_bAlive.load()) return true;
        if (m_hThread.joinable()) m_hThread.join();
        m_nState.store(kNotStarted);
        // Set here, not in the entry, so a Stop that comes before the entry runs is kept.
        m_bStop.store(false);
        m_bAlive.store(true);
        try {
            m_hThread = std::thread(&TamThread::threadFunc, this);
        } catch (const std::system_error&) {
            m_bAlive.store(false);
            return false;
        }
        return true;
    }

    // As Start, and returns once the body has begun.
    bool StartAndWait() {
        bool wasAlive = m_bAlive.load();
        if (!Start()) return false;
        if (wasAlive) return true;
        std::unique_lock<std::mutex> lock(m_startMutex);
        m_started.wait(lock, [this] { return m_nState.load() != kNotStarted; });
        return true;
    }

    // Asks the body to return and waits until it has. Never call it from the body.
    void Stop() {
        if (!m_bAlive.load()) return;
        m_bStop.store(true);
        m_pClock->Notify(m_stopSignal);
        // On the clock: a simulated one moves only while its members wait on it, and the
        // caller may be one.
        m_pClock->WaitUntil(m_endSignal, platform::Clock::kNever, [this] { return !m_bAlive.load(); });
        if (m_hThread.joinable()) m_hThread.join();
    }

    // The clock the body runs on; set it while no body runs. The real clock by default.
    void SetClock(platform::Clock* clock) { m_pClock = clock ? clock : &platform::RealClock(); }

    bool IsAlive() const { return m_bAlive.load(); }
    int32_t GetState() const { return m_nState.load(); }
    bool IsStopping() const { return m_bStop.load(); }

protected:
    // The body; it polls IsStopping() and returns when it is set. The argument is always
    // null: its type selects the base.
    virtual int Run(Tag* tag) = 0;

    // The clock the body waits on.
    platform::Clock& BodyClock() const { return *m_pClock; }

    // Waits `ns` on the body's clock, or less once a stop is asked; true when one was asked.
    // Stop wakes the wait at once, on a simulated clock as on the real one.
    bool WaitForStopNs(int64_t ns) {
        return m_pClock->WaitUntil(m_stopSignal, m_pClock->NowNs() + ns, [this] { return m_bStop.load(); });
    }

    std::atomic<bool> m_bStop{false};

private:
    // Wakes the start wait. The lock orders it after the waiter's look at the state, so a
    // change made just before is never missed.
    void SignalStarted() {
        { std::lock_guard<std::mutex> lock(m_startMutex); }
        m_started.notify_all();
    }

    void threadFunc() {
        // The body is reported ended before it stops taking part in the clock: a waiter for it
        // on a simulated clock must not see the clock move on while it is still alive.
        platform::ClockMembership member(*m_pClock);
        m_nState.store(kRunning);
        SignalStarted();
        // An exception ends this body only: it is traced, and the thread ends as after a return.
        try {
            Run(static_cast<Tag*>(nullptr));
        } catch (const std::exception& e) {
            KIV_TRACE("TamThread::threadFunc - the body ended by an exception: %s \n", e.what());
        } catch (...) {
            KIV_TRACE("TamThread::threadFunc - the body ended by an exception \n");
        }
        m_nState.store(kFinished);
        m_bAlive.store(false);
        m_pClock->Notify(m_endSignal);
    }

    std::thread m_hThread;
    platform::Clock* m_pClock = &platform::RealClock();
    std::atomic<int32_t> m_nState{kNotStarted};
    std::atomic<bool> m_bAlive{false};
    // The body's start is waited for off the clock: the body joins the clock only once it
    // runs, and a simulated clock must not move on before then.
    std::mutex m_startMutex;
    std::condition_variable m_started;
    // A stop asked of the body, and the body's end, waited for on the clock.
    platform::ClockSignal m_stopSignal;
    platform::ClockSignal m_endSignal;
};
