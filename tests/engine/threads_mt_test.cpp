// Worker-thread templates and the event lock. The thread templates run on the real clock and
// on a simulated one the test takes part in: there every wait they make is counted exactly in
// the clock's time, however busy the machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/TraceCapture.h"
#include "platform/Clock.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/Trace.h"
#include "engine/base/CMyThread.h"
#include "engine/base/EventMutex.h"
#include "storage/TamThread.h"

namespace threads_mt_test {
namespace {

constexpr int64_t kNsPerMs = 1000000;

// Polls `done` on `clock` until it holds or a deadline that only catches a hang has passed.
bool WaitUntil(platform::Clock& clock, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        clock.SleepNs(kNsPerMs);
    }
    return true;
}

struct TagA {};
struct TagB {};

// One object with two independent threads, as the player carries three.
class TwoThreads : public TamThread<TagA>, public TamThread<TagB> {
public:
    explicit TwoThreads(platform::Clock& clock) {
        TamThread<TagA>::SetClock(&clock);
        TamThread<TagB>::SetClock(&clock);
    }
    ~TwoThreads() override {
        TamThread<TagA>::Stop();
        TamThread<TagB>::Stop();
    }
    std::atomic<int> runsA{0}, runsB{0};
    std::atomic<bool> returnAtOnce{false};

protected:
    int Run(TagA*) override {
        runsA++;
        while (!returnAtOnce && !TamThread<TagA>::IsStopping()) TamThread<TagA>::BodyClock().SleepNs(kNsPerMs);
        return 0;
    }
    int Run(TagB*) override {
        runsB++;
        while (!TamThread<TagB>::IsStopping()) TamThread<TagB>::BodyClock().SleepNs(kNsPerMs);
        return 0;
    }
};

// The same cases on the real clock and on a simulated clock that the test thread has joined.
class OnClock : public ::testing::TestWithParam<bool> {
protected:
    OnClock() {
        if (GetParam()) member.emplace(simulated);
    }
    platform::Clock& clock() { return GetParam() ? static_cast<platform::Clock&>(simulated) : platform::RealClock(); }

    platform::SimulatedClock simulated;
    std::optional<platform::ClockMembership> member;
};

std::string ClockName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Simulated" : "Real"; }

class TamThreadOn : public OnClock {};
INSTANTIATE_TEST_SUITE_P(Clocks, TamThreadOn, ::testing::Bool(), ClockName);

TEST_P(TamThreadOn, StartTwiceRunsOneBodyAndStopEndsIt) {
    TwoThreads t(clock());
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 1);
    EXPECT_TRUE(t.TamThread<TagA>::Start());  // alive: no second thread
    EXPECT_TRUE(t.TamThread<TagA>::StartAndWait());
    t.TamThread<TagA>::Stop();
    EXPECT_FALSE(t.TamThread<TagA>::IsAlive());
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 2);
    EXPECT_EQ(t.runsA.load(), 1);
    EXPECT_EQ(t.runsB.load(), 0);  // the other base never ran
}

TEST_P(TamThreadOn, StopRightAfterStartIsNotLost) {
    // The stop flag is set by Start, so a Stop before the entry has run still ends the body.
    for (int i = 0; i < 50; ++i) {
        TwoThreads t(clock());
        ASSERT_TRUE(t.TamThread<TagB>::Start());
        t.TamThread<TagB>::Stop();
        EXPECT_FALSE(t.TamThread<TagB>::IsAlive());
    }
}

TEST_P(TamThreadOn, BodyThatReturnsAtOnceCanBeRestarted) {
    TwoThreads t(clock());
    t.returnAtOnce = true;
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    ASSERT_TRUE(WaitUntil(clock(), [&] { return !t.TamThread<TagA>::IsAlive(); }));
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 2);
    ASSERT_TRUE(t.TamThread<TagA>::StartAndWait());
    t.TamThread<TagA>::Stop();
    EXPECT_EQ(t.runsA.load(), 2);
}

TEST_P(TamThreadOn, StopWithoutThreadReturnsAtOnce) {
    TwoThreads t(clock());
    const int64_t t0 = clock().NowNs();
    t.TamThread<TagA>::Stop();
    EXPECT_EQ(t.TamThread<TagA>::GetState(), 0);
    if (GetParam()) {
        EXPECT_EQ(clock().NowNs(), t0) << "Stop waited with no thread to wait for";
    }
}

TEST(TamThreadSimulated, StopWaitsInTheClocksTimeUntilTheBodySeesIt) {
    // The body looks at the stop flag every 10 ms of the clock: Stop returns at its next look.
    struct Ticker : TamThread<TagA> {
        std::atomic<int64_t> lastLookNs{-1};
        int Run(TagA*) override {
            while (!IsStopping()) {
                lastLookNs = BodyClock().NowNs();
                BodyClock().SleepNs(10 * kNsPerMs);
            }
            lastLookNs = BodyClock().NowNs();
            return 0;
        }
    };
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    Ticker t;
    t.SetClock(&clock);
    ASSERT_TRUE(t.StartAndWait());
    clock.SleepNs(25 * kNsPerMs);
    t.Stop();
    EXPECT_FALSE(t.IsAlive());
    EXPECT_EQ(t.lastLookNs.load(), 30 * kNsPerMs);
    // The body's end wakes Stop: the clock stands where the body ended.
    EXPECT_EQ(clock.NowNs(), 30 * kNsPerMs);
}

TEST(TamThreadSimulated, StopWakesABodyWaitingForItWithoutMovingTheClock) {
    // A body that waits long stretches for a stop, as the card monitor between its probes.
    struct Waiter : TamThread<TagA> {
        std::atomic<int> waits{0};
        int Run(TagA*) override {
            while (!WaitForStopNs(1600 * kNsPerMs)) waits++;
            return 0;
        }
    };
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    Waiter t;
    t.SetClock(&clock);
    ASSERT_TRUE(t.StartAndWait());
    clock.SleepNs(2000 * kNsPerMs);  // one full wait and part of the next
    EXPECT_EQ(t.waits.load(), 1);
    t.Stop();
    EXPECT_FALSE(t.IsAlive());
    EXPECT_EQ(clock.NowNs(), 2000 * kNsPerMs) << "Stop waited out the clock instead of waking the body";
    // Started again, the stop signal of the last run does not cut the first wait short.
    ASSERT_TRUE(t.StartAndWait());
    clock.SleepNs(1000 * kNsPerMs);
    EXPECT_EQ(t.waits.load(), 1);
    clock.SleepNs(700 * kNsPerMs);
    EXPECT_EQ(t.waits.load(), 2);
    t.Stop();
}

class Worker : public CMyThread {
public:
    explicit Worker(platform::Clock& clock) { SetClock(&clock); }
    ~Worker() override {
        ignoreFlag = false;
        Stop(5000);
    }
    // With releaseOnStart, Start first lets a body left over from a timed-out Stop end. A Start
    // that did not join it would set the running flag under it, and it would run on beside
    // the new body.
    bool Start() override {
        if (releaseOnStart) ignoreFlag = false;
        return CMyThread::Start();
    }
    std::atomic<bool> ignoreFlag{false}, releaseOnStart{false};
    std::atomic<int> bodies{0}, concurrent{0}, maxConcurrent{0};
    int Process() override {
        int now = ++concurrent;
        int seen = maxConcurrent.load();
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {}
        bodies++;
        while (m_bRunning.load() || ignoreFlag) BodyClock().SleepNs(kNsPerMs);
        --concurrent;
        return 0;
    }
};

TEST(CMyThread, TimedOutStopKeepsThreadAndRestartNeverRunsTwoBodies) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    platform::SetTraceSink([&](std::string_view l) {
        std::lock_guard<std::mutex> g(linesMutex);
        lines.emplace_back(l);
    });
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    Worker w(clock);
    w.ignoreFlag = true;
    ASSERT_TRUE(w.Start());
    const int64_t t0 = clock.NowNs();
    w.Stop(50);
    EXPECT_EQ(clock.NowNs() - t0, 50 * kNsPerMs) << "Stop gave up before or after its time";
    EXPECT_TRUE(w.HasThread());  // kept, to be joined later
    {
        std::lock_guard<std::mutex> g(linesMutex);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("<ASSERT>: someone thread death waiting..."), std::string::npos);
    }
    // The next Start joins the leftover body before running a new one.
    w.releaseOnStart = true;
    ASSERT_TRUE(w.Start());
    w.Stop(5000);
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.bodies.load(), 2);
    EXPECT_EQ(w.maxConcurrent.load(), 1);
    platform::SetTraceSink(nullptr);
}

TEST(CMyThread, WaitLastsWhileRunningUpToItsTimeAndReturnsAtOnceWhenNot) {
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    Worker w(clock);
    int64_t t0 = clock.NowNs();
    w.Wait(2000);
    EXPECT_EQ(clock.NowNs(), t0) << "a Wait on a thread that never ran sat out its time";
    w.ignoreFlag = true;
    ASSERT_TRUE(w.Start());
    t0 = clock.NowNs();
    w.Wait(200);  // nobody clears the running flag
    EXPECT_EQ(clock.NowNs() - t0, 200 * kNsPerMs);
    w.ignoreFlag = false;
    w.Stop(5000);
    EXPECT_FALSE(w.HasThread());
    EXPECT_TRUE(w.HasEnded());
}

TEST(CMyThread, WaitEndsAtTheMomentTheBodyClearsTheFlag) {
    // The body clears the flag 35 ms of the clock after it began, which no 10 ms step of a
    // polling wait lands on; the owner's wait for a job's end returns at that very moment.
    struct Job : CMyThread {
        int Process() override {
            BodyClock().SleepNs(35 * kNsPerMs);
            ClearRunning();
            return 0;
        }
    };
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    Job job;
    job.SetClock(&clock);
    ASSERT_TRUE(job.Start());
    const int64_t t0 = clock.NowNs();
    job.Wait(2000);
    EXPECT_EQ(clock.NowNs() - t0, 35 * kNsPerMs);
    EXPECT_FALSE(job.IsRunning());
    job.Stop(5000);
}

TEST(CMyThread, DestructorJoinsRunningBody) {
    // The body lingers 20 ms of the clock after it is told to stop; the clock moves only while
    // the test thread waits, so a destructor that did not wait leaves the body unfinished.
    std::atomic<bool> ended{false};
    struct Slow : CMyThread {
        std::atomic<bool>* ended;
        ~Slow() override { Stop(5000); }
        int Process() override {
            while (m_bRunning.load()) BodyClock().SleepNs(kNsPerMs);
            BodyClock().SleepNs(20 * kNsPerMs);
            ended->store(true);
            return 0;
        }
    };
    platform::SimulatedClock clock;
    platform::ClockMembership member(clock);
    {
        Slow s;
        s.ended = &ended;
        s.SetClock(&clock);
        s.Start();
    }
    EXPECT_TRUE(ended.load());
}

// Whether the thread sleeps in the kernel, as one blocked on a lock does.
bool Sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(") ");  // the name may hold spaces and parentheses
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A body that throws ends its thread, traced, and leaves the process and its object usable.
struct Thrower : TamThread<Thrower> {
    ~Thrower() override { Stop(); }
    int Run(Thrower*) override { throw std::runtime_error("body failed"); }
};
struct ThrowingProcess : CMyThread {
    ~ThrowingProcess() override { Stop(1000); }
    int Process() override { throw std::runtime_error("process failed"); }
    void OnProcessException() override { reported = true; }
    std::atomic<bool> reported{false};
};

TEST(ThreadBodies, ExceptionEndsTheBodyNotTheProcess) {
    // The threads are joined before the child exits.
    const auto run = [] {
        testutil::TraceCapture trace;
        Thrower t;
        if (!t.StartAndWait()) return 2;
        if (!WaitUntil(platform::RealClock(), [&] { return !t.IsAlive(); })) return 3;
        if (t.GetState() != Thrower::kFinished || !trace.Contains("body failed")) return 4;
        ThrowingProcess p;
        if (!p.Start()) return 5;
        if (!WaitUntil(platform::RealClock(), [&] { return p.HasEnded(); })) return 6;
        if (!p.reported || !trace.Contains("process failed")) return 7;
        return 0;
    };
    EXPECT_EXIT(_exit(run()), testing::ExitedWithCode(0), "");
}

// A lock that was never initialised locks as well: it starts as Init leaves it.
TEST(EventMutex, SecondLockerBlocksUntilUnlockFromAnyThread) {
    for (bool init : {true, false}) {
        SCOPED_TRACE(init ? "initialised" : "never initialised");
        EventMutex m;
        if (init) m.Init("");
        m.Lock();
        std::atomic<pid_t> tid{0};
        std::atomic<bool> got{false};
        std::thread other([&] {
            tid = gettid();
            m.Lock();
            got = true;
        });
        // The other thread has reached the lock and sleeps in it (or got it, which is the fault).
        ASSERT_TRUE(WaitUntil(platform::RealClock(), [&] { return got.load() || (tid.load() && Sleeping(tid.load())); }));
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
}

// Destroy lets a waiter go without the lock, as a closed event does; later locks return at once.
TEST(EventMutex, DestroyReleasesItsWaiters) {
    EventMutex m;
    m.Init("");
    m.Lock();
    std::atomic<pid_t> tid{0};
    std::atomic<bool> got{false};
    std::thread other([&] {
        tid = gettid();
        m.Lock();
        got = true;
    });
    ASSERT_TRUE(WaitUntil(platform::RealClock(), [&] { return got.load() || (tid.load() && Sleeping(tid.load())); }));
    EXPECT_FALSE(got.load());
    m.Destroy();
    other.join();
    EXPECT_TRUE(got.load());
    m.Lock();
}

TEST(EventMutex, GuardsSharedCounter) {
    EventMutex m;
    m.Init("counter");
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EventMutexLock lock(m);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_STREQ(m.GetName(), "counter");
}

}  // namespace
}  // namespace threads_mt_test
