// Worker-thread templates, the event lock and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "storage/CMyThread.h"
#include "storage/Clock.h"
#include "storage/EventMutex.h"
#include "storage/TamThread.h"

using namespace std::chrono_literals;

namespace {

// Empty tags only pick a TamThread base and its Run overload; TagA and TagB each give TwoThreads
// its own thread and state.
struct TagA {};
struct TagB {};

// One object with two independent threads, as the player carries three.
class TwoThreads : public TamThread<TagA>, public TamThread<TagB> {
public:
    // Both bases are stopped here because the bodies read runsA, runsB and returnAtOnce, members
    // that are already destroyed by the time the base destructors run.
    ~TwoThreads() override {
        TamThread<TagA>::Stop();
        TamThread<TagB>::Stop();
    }
    std::atomic<int> runsA{0}, runsB{0};
    std::atomic<bool> returnAtOnce{false};

protected:
    // Returns at once when returnAtOnce is set, otherwise loops until Stop on the TagA base.
    int Run(TagA*) override {
        runsA++;
        while (!returnAtOnce && !TamThread<TagA>::IsStopping()) std::this_thread::sleep_for(1ms);
        return 0;
    }
    int Run(TagB*) override {
        runsB++;
        while (!TamThread<TagB>::IsStopping()) std::this_thread::sleep_for(1ms);
        return 0;
    }
};

TEST(TamThread, StartTwiceRunsOneBodyAndStopEndsIt) {
    TwoThreads t;
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    // The tests below read state 1 while running, 2 once the body has ended, and 0 when never
    // started.
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 1);
    // Start on a live thread still reports true but starts nothing, so runsA stays 1.
    EXPECT_TRUE(t.TamThread<TagA>::Start());  // alive: no second thread
    EXPECT_TRUE(t.TamThread<TagA>::StartAndWait());
    t.TamThread<TagA>::Stop();
    EXPECT_FALSE(t.TamThread<TagA>::IsAlive());
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 2);
    EXPECT_EQ(t.runsA.load(), 1);
    EXPECT_EQ(t.runsB.load(), 0);  // the other base never ran
}

TEST(TamThread, StopRightAfterStartIsNotLost) {
    // The stop flag is set by Start, so a Stop before the entry has run still ends the body.
    for (int i = 0; i < 50; ++i) {
        // Fifty rounds give the Start-then-Stop race many chances to lose the stop.
        TwoThreads t;
        ASSERT_TRUE(t.TamThread<TagB>::Start());
        t.TamThread<TagB>::Stop();
        EXPECT_FALSE(t.TamThread<TagB>::IsAlive());
    }
}

TEST(TamThread, BodyThatReturnsAtOnceCanBeRestarted) {
    TwoThreads t;
    // The body now ends by itself, and the loop below waits for that end without any Stop.
    t.returnAtOnce = true;
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    while (t.TamThread<TagA>::IsAlive()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 2);
    // A body that has ended can be started again, so runsA reaches 2.
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    t.TamThread<TagA>::Stop();
    EXPECT_EQ(t.runsA.load(), 2);
}

TEST(TamThread, StopWithoutThreadReturnsAtOnce) {
    TwoThreads t;
    t.TamThread<TagA>::Stop();
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 0);
}

class Worker : public CMyThread {
public:
    // ignoreFlag is cleared first, or Process would never leave its loop and Stop would time out.
    ~Worker() override {
        ignoreFlag = false;
        Stop(5000);
    }
    std::atomic<bool> ignoreFlag{false};
    std::atomic<int> bodies{0}, concurrent{0}, maxConcurrent{0};
    // Counts the bodies running at once and keeps the highest count; stays in its loop while
    // m_bRunning or ignoreFlag holds.
    int Process() override {
        int now = ++concurrent;
        int seen = maxConcurrent.load();
        // On failure compare_exchange_weak reloads seen, so the loop ends once the maximum is at
        // least now; for example, seen 1 and now 2 store 2.
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {}
        bodies++;
        while (m_bRunning.load() || ignoreFlag) std::this_thread::sleep_for(1ms);
        --concurrent;
        return 0;
    }
};

TEST(CMyThread, TimedOutStopKeepsThreadAndRestartNeverRunsTwoBodies) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // The sink appends under linesMutex and the checks below read under it.
    platform::SetTraceSink([&](std::string_view l) {
        std::lock_guard<std::mutex> g(linesMutex);
        lines.emplace_back(l);
    });
    Worker w;
    // With ignoreFlag set the body outlives Stop, so Stop(50) runs out its timeout.
    w.ignoreFlag = true;
    ASSERT_TRUE(w.Start());
    auto t0 = std::chrono::steady_clock::now();
    w.Stop(50);
    // 45 ms, a little under the 50 ms timeout, leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    EXPECT_TRUE(w.HasThread());  // kept, to be joined later
    {
        std::lock_guard<std::mutex> g(linesMutex);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("<ASSERT>: someone thread death waiting..."), std::string::npos);
    }
    // The next Start joins the leftover body before running a new one.
    std::thread release([&] {
        std::this_thread::sleep_for(30ms);
        w.ignoreFlag = false;
    });
    ASSERT_TRUE(w.Start());
    release.join();
    w.Stop(5000);
    EXPECT_EQ(w.bodies.load(), 2);
    // A maximum of 1 shows the new body never overlapped the leftover one.
    EXPECT_EQ(w.maxConcurrent.load(), 1);
    // The sink captures locals of this test, so it is removed before they go.
    platform::SetTraceSink(nullptr);
}

TEST(CMyThread, WaitReturnsAtOnceWhenNotRunningAndStopJoins) {
    Worker w;
    auto t0 = std::chrono::steady_clock::now();
    w.Wait(2000);
    // Well short of the 2 s a Wait on a thread that never ran would sit out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    ASSERT_TRUE(w.Start());
    w.Stop(5000);
    EXPECT_FALSE(w.HasThread());
    EXPECT_TRUE(w.HasEnded());
}

TEST(CMyThread, DestructorJoinsRunningBody) {
    std::atomic<bool> ended{false};
    // The body keeps working 20 ms after m_bRunning drops, so ended is true only if destruction
    // joined it.
    struct Slow : CMyThread {
        std::atomic<bool>* ended;
        ~Slow() override { Stop(5000); }
        int Process() override {
            while (m_bRunning.load()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            ended->store(true);
            return 0;
        }
    };
    {
        Slow s;
        // Set before Start because Process dereferences ended.
        s.ended = &ended;
        s.Start();
    }
    EXPECT_TRUE(ended.load());
}

TEST(EventMutex, SecondLockerBlocksUntilUnlockFromAnyThread) {
    EventMutex m;
    m.Init("");
    m.Lock();
    std::atomic<bool> got{false};
    std::thread other([&] {
        m.Lock();
        got = true;
    });
    // 50 ms gives the other thread time to block in Lock.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got.load());
    m.Unlock();
    other.join();
    EXPECT_TRUE(got.load());
    // Locked by the other thread, unlocked here: an event, not an owned mutex.
    m.Unlock();
    m.Lock();
    m.Unlock();
    EXPECT_EQ(m.GetLockCount(), 0);
}

TEST(EventMutex, GuardsSharedCounter) {
    EventMutex m;
    m.Init("counter");
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Four threads times 2000 increments give 8000 only if every increment runs under
                // the lock.
                EventMutexLock lock(m);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_STREQ(m.GetName(), "counter");
}

TEST(Clock, WholeMillisecondsAndMonotonic) {
    uint64_t a = GetTimeNs();
    std::this_thread::sleep_for(20ms);
    uint64_t b = GetTimeNs();
    // GetTimeNs gives whole milliseconds, so both readings are multiples of 1,000,000 ns.
    EXPECT_EQ(a % 1000000, 0u);
    EXPECT_EQ(b % 1000000, 0u);
    // 15 ms, under the 20 ms sleep, allows for clock rounding.
    EXPECT_GE(b - a, 15000000u);
}

}  // namespace
