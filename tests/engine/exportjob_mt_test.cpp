// The export job beside other threads: a stop from the caller's thread while it copies, and
// the player playing an exported file on its own threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/EngineFixtures.h"
#include "engine/base/EngineMessages.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/exportjob_cards.h"

namespace exportjob_mt_test {
namespace {

using namespace exporttest;
using namespace std::chrono_literals;

bool HaveTools() { return testutil::HaveProgram("ffmpeg") && testutil::HaveProgram("ffprobe"); }

// Wherever the stop lands, the job ends as done and every file it leaves is whole.
TEST(ExportJobThreads, StopWhileCopyingLeavesWholeFiles) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path origin = CachedRecordedCard(ThirtyRecordings());
    ASSERT_FALSE(origin.empty());
    ExportCard card(origin);
    CSourceBoxCtx worker(&card.ctrl);
    worker.SetVolumePath(card.VolumePath());
    GroupTaskEntry task = ExportTask(0, 0, 30, card.Out("B"));
    worker.SetGroupRequest(&task, 1, AVI_EVENT_RECORD_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(card.owner->WaitFor(WM_ENGINE_JOB_PROGRESS, 20s));
    worker.Close();  // as the main window does: stop, then close the card

    const std::vector<uint32_t> numbers = card.owner->Numbers();
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), WM_ENGINE_EXPORT_START);
    EXPECT_EQ(numbers.back(), WM_ENGINE_JOB_DONE);
    EXPECT_EQ(card.owner->Count(WM_ENGINE_ERROR), 0u);
    const size_t seconds = card.owner->Count(WM_ENGINE_JOB_PROGRESS);
    EXPECT_GE(seconds, 1u);
    EXPECT_LE(seconds, 30u);
    // The record shows how far the walk came.
    EXPECT_EQ(task.nFirstIndex, 0);
    EXPECT_LE(task.nCount, 30 - static_cast<int32_t>((seconds - 1)));
    int files = 0;
    for (int n = 0; fs::exists(card.Out("B-" + std::to_string(n) + ".avi")); ++n, ++files) {
        const fs::path f = card.Out("B-" + std::to_string(n) + ".avi");
        SCOPED_TRACE(f.string());
        const AviFile avi(f);
        ASSERT_TRUE(avi.parsed);
        ASSERT_FALSE(avi.trailing.empty());
        EXPECT_EQ(avi.trailing.back().id, "zth1");
        EXPECT_EQ(ProbeFile(f).frames, avi.ZtFrames());
        EXPECT_EQ(DecodeComplaints(f), "");
    }
    EXPECT_GE(files, 1);
    EXPECT_LE(files, 3);
}

// The player opens an exported file, plays it to its end and reports its frames.
TEST(ExportJobThreads, PlayerPlaysAnExportedFile) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path origin = CachedRecordedCard(ThreeRecordings());
    ASSERT_FALSE(origin.empty());
    ExportCard card(origin);
    GroupTaskEntry task = ExportTask(0, 0, 3, card.Out("B"));
    ASSERT_EQ(card.Export(&task, 1), DoneAfter(3));

    const auto messages = enginetest::PlayListToEnd(
        [&](MediaPlayCtrl& p) { return p.LoadFileList(std::vector<fs::path>{card.Out("B-0.avi")}); }, 1);
    ASSERT_FALSE(messages.empty());
    int64_t duration = -1, lastPosition = -1;
    size_t fixes = 0;
    for (const platform::Message& m : messages) {
        if (m.message == WM_ENGINE_DURATION) duration = m.lParam;
        if (m.message == WM_ENGINE_POSITION) lastPosition = std::max<int64_t>(lastPosition, m.lParam);
        fixes += m.message == WM_ENGINE_GPS_FIX;
    }
    EXPECT_EQ(duration, 30);
    EXPECT_GE(lastPosition, 25);
    EXPECT_GT(fixes, 0u);
}

}  // namespace
}  // namespace exportjob_mt_test
