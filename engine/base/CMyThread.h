#pragma once
// The simpler worker-thread base of the job worker and the video and audio contexts: the
// body polls m_bRunning and clears it itself (ClearRunning) when its work is done. The body
// takes part in the base's clock while it runs, and Stop and Wait count their time on that
// clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/Clock.h"

class CMyThread {
public:
    CMyThread() = default;
    CMyThread(const CMyThread&) = delete;
    CMyThread& operator=(const CMyThread&) = delete;
    // Joins a body that still runs; derived classes stop theirs in their own destructor.
    virtual ~CMyThread();

    // Running flag := 1 and a new thread runs Process; returns once that thread has begun. A
    // thread left over from a timed-out Stop is joined first, so two bodies never run at once.
    virtual bool Start();
    // Running flag := 0 and the stop token's stop requested, then waits at most ms milliseconds
    // for the body to end. On a time-out
    // the thread is kept (joined by the next Start or the destructor) and a trace line says so.
    virtual void Stop(unsigned ms);
    virtual int Process() = 0;
    // Waits while the running flag is set, at most ms milliseconds on the body's clock; returns
    // as soon as the flag is cleared.
    virtual void Wait(unsigned ms);

    // The clock the body runs on; set it while no body runs. The real clock by default.
    void SetClock(platform::Clock* clock) { m_pClock = clock ? clock : &platform::RealClock(); }
    platform::Clock& BodyClock() const { return *m_pClock; }

    // Requested by Stop and the destructor; what the body waits on (a sent message) and cannot
    // poll the running flag in gives up on it. A fresh token for every body started.
    std::stop_token StopToken() const { return m_stopSource.get_token(); }

    bool HasThread() const { return m_hThread.joinable(); }
    bool IsRunning() const { return m_bRunning.load() != 0; }
    // Whether the last body started has returned (true when none was started).
    bool HasEnded() const;

protected:
    // Called on the body's thread when Process ended by an exception, after its trace line;
    // the owner reports the end of its work there.
    virtual void OnProcessException() {}

    // Running flag := 0, and a Wait in progress returns.
    void ClearRunning();
    // A WaitWhileRunning in progress looks at its condition again.
    void WakeWait() { m_pClock->Notify(m_runSignal); }
    // Wait that also ends as soon as done() holds; done's state is set before WakeWait.
    template <class Done>
    void WaitWhileRunning(unsigned ms, Done done) {
        const int64_t deadline = m_pClock->NowNs() + int64_t{ms} * 1'000'000;
        m_pClock->WaitUntil(m_runSignal, deadline, [&] { return m_bRunning.load() == 0 || done(); });
    }

    std::atomic<int32_t> m_bRunning{0};

private:
    void JoinLeftover();

    std::thread m_hThread;
    std::stop_source m_stopSource;
    platform::Clock* m_pClock = &platform::RealClock();
    mutable std::mutex m_endMutex;  // guards the two flags below
    std::condition_variable m_begunCond;
    bool m_bBegun = false;
    bool m_bEnded = true;
    platform::ClockSignal m_endSignal;  // the body ended
    platform::ClockSignal m_runSignal;  // the running flag was cleared, or WakeWait
};
