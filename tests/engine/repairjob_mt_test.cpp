// The repair job's progress step waits for the window: a window that closes while the job
// waits releases it, a stop releases it from a window that never answers, and the job still
// repairs the whole recording.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/repairjob_cards.h"
#include "storage/AviFormat.h"
#include "storage/LittleEndian.h"

namespace repairjob_mt_test {
namespace {

using namespace jobtest;
using namespace repairtest;
using namespace std::chrono_literals;

void ExpectRepaired(const RepairCard& rc) {
    for (const auto& [slotIndex, frames] : {std::pair<uint32_t, uint32_t>{1, 63}, {3, 51}}) {
        const auto header = cardtest::ReadBytes(rc.image, SlotAddress(slotIndex), 512);
        ASSERT_EQ(header.size(), 512u);
        EXPECT_EQ(Le32(header.data() + slot::kTotalFrames), frames) << "slot " << slotIndex;
    }
}

// The window's thread stops the job (as it does before it closes a card) while the job waits
// in its first progress message, which the window cannot handle while it stops the job.
TEST(RepairJobThreads, StopReleasesTheJobWaitingForTheWindow) {
    RepairCard rc;
    rc.owner->LeaveSendsUnanswered();
    CSourceBoxCtx worker(&rc.ctrl);
    // Should the stop leave the job waiting, the window closes before the worker is destroyed,
    // so a failure cannot hang the test.
    struct CloseOwner {
        platform::RecordingMessageTarget& owner;
        ~CloseOwner() { owner.Close(); }
    } closeOwner{*rc.owner};
    worker.SetVolumePath(rc.VolumePath());
    GroupTaskEntry tasks[] = {Task(1, 0, 0), Task(3, 0, 0)};
    worker.SetGroupRequest(tasks, 2, AVI_EVENT_REPAIR_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(rc.owner->WaitFor(WM_ENGINE_JOB_PROGRESS, 60s).has_value());

    worker.Close();  // the stop of the source control object
    ASSERT_FALSE(worker.IsBusy()) << "the stop returned with the job still waiting for the window";
    // The job does not test the running flag: it runs to its end, and no send waits any more.
    EXPECT_EQ(rc.owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_JOB_PROGRESS,
                                                          WM_ENGINE_JOB_PROGRESS, WM_ENGINE_REPAIR_DONE,
                                                          WM_ENGINE_JOB_DONE}));
    ExpectRepaired(rc);
}

TEST(RepairJobThreads, WindowClosingWhileTheJobWaitsReleasesIt) {
    RepairCard rc;
    std::mutex mutex;
    std::condition_variable cond;
    bool waiting = false, closed = false;
    // The window's handler holds the first progress step (after the first recording) until
    // the window has closed, as a window in its last moments would.
    int steps = 0;
    rc.owner->SetSendHandler([&](const platform::Message&) -> intptr_t {
        if (++steps < 2) return 0;
        std::unique_lock<std::mutex> lock(mutex);
        waiting = true;
        cond.notify_all();
        cond.wait(lock, [&] { return closed; });
        return 0;
    });
    CSourceBoxCtx worker(&rc.ctrl);
    worker.SetVolumePath(rc.VolumePath());
    GroupTaskEntry tasks[] = {Task(1, 0, 0), Task(3, 0, 0)};
    worker.SetGroupRequest(tasks, 2, AVI_EVENT_REPAIR_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return waiting; });
    }
    rc.owner->Close();
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    cond.notify_all();
    worker.WaitForJobEnd();
    worker.Close();
    EXPECT_EQ(rc.owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_JOB_PROGRESS, WM_ENGINE_JOB_PROGRESS}));
    EXPECT_EQ(steps, 2);
    ExpectRepaired(rc);
}

}  // namespace
}  // namespace repairjob_mt_test
