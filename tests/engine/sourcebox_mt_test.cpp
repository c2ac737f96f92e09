// The card job worker across threads: a stop that times out, a close from the job's own
// thread and the worker's destruction must never take state from under a running job.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/TraceCapture.h"
#include "engine/sourcebox_cards.h"
#include "platform/Trace.h"

namespace sourcebox_mt_test {
namespace {

using namespace jobtest;

// A worker whose slot writes wait until the test lets them go.
class HeldWriteWorker : public CSourceBoxCtx {
public:
    using CSourceBoxCtx::CSourceBoxCtx;

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_cond.notify_all();
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 10s, [this] { return m_nHeld > 0; });
    }

protected:
    bool WriteCard(uint64_t address, const void* buffer, size_t n) override {
        if (address != LockMapAddress()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_nHeld;
            m_cond.notify_all();
            m_cond.wait(lock, [this] { return m_bReleased; });
        }
        return CSourceBoxCtx::WriteCard(address, buffer, n);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_nHeld = 0;
    bool m_bReleased = false;
};

TEST(SourceBoxThreads, StopThatTimesOutLeavesTheJobItsState) {
    JobCard jc(Recordings({0, 1, 2, 3}));
    HeldWriteWorker worker(&jc.ctrl);
    worker.SetVolumePath(jc.VolumePath());
    GroupTaskEntry task = Task(0, 0, 3);
    worker.SetGroupRequest(&task, 1, AVI_EVENT_DELETE_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitUntilHeld());
    worker.Stop(50);
    EXPECT_TRUE(worker.HasThread());
    EXPECT_TRUE(worker.IsDeviceOpen());
    EXPECT_EQ(worker.JobList().size(), 4u);
    worker.Release();
    // The job sees the stop after the recording it was writing and ends as a finished job.
    ASSERT_TRUE(jc.owner->WaitFor(WM_ENGINE_JOB_DONE, 10s));
    worker.Close();
    EXPECT_FALSE(worker.HasThread());
    EXPECT_FALSE(worker.IsDeviceOpen());
    EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8026, 8025}));
    CSourceBoxCtx rescan(&jc.ctrl);
    ASSERT_NE(rescan.ScanCard(), nullptr);
    EXPECT_EQ(DirIndices(rescan.ScanList()), (std::vector<int>{1, 2, 3}));
}

// A job that meets a failed device closes the worker on its own thread: that must not wait
// for the thread it runs on.
class FailingDeviceWorker : public CSourceBoxCtx {
public:
    using CSourceBoxCtx::CSourceBoxCtx;

protected:
    bool WriteCard(uint64_t address, const void* buffer, size_t n) override {
        if (address == LockMapAddress()) return CSourceBoxCtx::WriteCard(address, buffer, n);
        Close();
        return false;
    }
};

TEST(SourceBoxThreads, CloseOnTheJobsThreadOnlyClosesTheDevice) {
    JobCard jc(Recordings({0, 1}));
    FailingDeviceWorker worker(&jc.ctrl);
    worker.SetVolumePath(jc.VolumePath());
    GroupTaskEntry task = Task(0, 0, 2);
    worker.SetGroupRequest(&task, 1, AVI_EVENT_DELETE_BY_GROUP);
    testutil::TraceCapture trace;
    ASSERT_TRUE(worker.Start());
    const auto error = jc.owner->WaitFor(WM_ENGINE_ERROR, 60s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->lParam, kEngineJobFailed);
    // A close that waited for its own thread would have sat out its stop's time-out.
    EXPECT_FALSE(trace.Contains("someone thread death waiting")) << "the job's close waited for its own thread";
    EXPECT_FALSE(trace.Contains("the job still runs"));
    worker.Close();
    EXPECT_FALSE(worker.IsDeviceOpen());
    EXPECT_EQ(jc.owner->Count(WM_ENGINE_JOB_PROGRESS), 0u);
}

TEST(SourceBoxThreads, WaitForJobEndJoinsAJobBeyondItsStop) {
    JobCard jc(Recordings({0, 1, 2}));
    auto worker = std::make_unique<HeldWriteWorker>(&jc.ctrl);
    worker->SetVolumePath(jc.VolumePath());
    GroupTaskEntry task = Task(0, 0, 3);
    worker->SetGroupRequest(&task, 1, AVI_EVENT_DELETE_BY_GROUP);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->WaitUntilHeld());
    // The job is let go once the wait's first stop has timed out with the job still held, so
    // the wait has to see the job through beyond its stop.
    HeldWriteWorker* raw = worker.get();
    std::atomic<int> timedOut{0};
    platform::SetTraceSink([&](std::string_view line) {
        if (line.find("someone thread death waiting") != std::string_view::npos && timedOut.fetch_add(1) == 0)
            raw->Release();
    });
    // What the flat interface does before it destroys a source control object.
    worker->WaitForJobEnd();
    platform::SetTraceSink(nullptr);
    EXPECT_GE(timedOut.load(), 1);
    EXPECT_FALSE(worker->HasThread());
    worker.reset();
    EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8026, 8025}));
}

}  // namespace
}  // namespace sourcebox_mt_test
