// The player's messages while it plays a list through a gapless switch from one recording to
// the next, on its own threads, as the owner window receives them; and the play list read by a
// job's worker while the window changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/play/MediaPlayCtrl.h"
#include "platform/testing/RecordingMessageTarget.h"

namespace mediaplayctrl_mt_test {
namespace {

namespace fs = std::filesystem;

TEST(PlayListMessages, OrderWhenOpeningAndAtAGaplessSwitch) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testutil::TempDir dir;
    ASSERT_TRUE(enginetest::MakeRecording(dir / "first.avi", {"--seconds", "1", "--fps", "10", "--size", "320x240",
                                                              "--start", "24,5,17,8,0,0"}));
    ASSERT_TRUE(enginetest::MakeRecording(dir / "second.avi", {"--seconds", "1", "--fps", "10", "--size", "320x240",
                                                               "--start", "24,5,17,8,0,1", "--sens", "0,0,0"}));
    const auto messages = enginetest::PlayListToEnd([&](MediaPlayCtrl& p) { return p.LoadFileList(dir.path()); }, 2);
    ASSERT_FALSE(messages.empty());
    std::vector<uint32_t> numbers;
    for (const auto& m : messages)
        if (m.message != WM_ENGINE_GPS_FIX && m.message != WM_ENGINE_POSITION) numbers.push_back(m.message);
    const std::vector<uint32_t> opened = {WM_ENGINE_GSENSOR_COUNT, WM_ENGINE_GSENSOR_DATA, WM_ENGINE_DURATION,
                                          WM_ENGINE_RESET};
    std::vector<uint32_t> expected = opened;
    expected.push_back(WM_ENGINE_GSENSOR_COUNT);  // the first file closed
    expected.insert(expected.end(), opened.begin(), opened.end());
    expected.push_back(WM_ENGINE_INDEX);
    expected.push_back(WM_ENGINE_LIST_END);
    EXPECT_EQ(numbers, expected);

    // Each file's samples travel in a block of their own; the one of the first file is intact
    // after the second has been loaded.
    std::vector<const platform::Message*> data;
    for (const auto& m : messages)
        if (m.message == WM_ENGINE_GSENSOR_DATA) data.push_back(&m);
    ASSERT_EQ(data.size(), 2u);
    const auto* first = data[0]->Payload<GSensorData>();
    const auto* second = data[1]->Payload<GSensorData>();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(+first->head.cSensX, 5);
    EXPECT_EQ(+second->head.cSensX, 0);
    ASSERT_FALSE(first->samples.empty());
    EXPECT_EQ(first->Bytes(), first->samples.size() * 8);

    // Positions count each file from 0: from the index message to the list's end they rise again.
    size_t indexAt = 0;
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].message == WM_ENGINE_INDEX) indexAt = i;
    ASSERT_GT(indexAt, 0u);
    EXPECT_EQ(messages[indexAt].lParam, 1);
    int64_t last = -1;
    bool increasing = true;
    for (size_t i = indexAt; i < messages.size() && messages[i].message != WM_ENGINE_LIST_END; ++i) {
        if (messages[i].message != WM_ENGINE_POSITION) continue;
        increasing = increasing && messages[i].lParam >= last;
        last = messages[i].lParam;
    }
    EXPECT_TRUE(increasing);
    EXPECT_GT(last, 0);
}

// A KML job reads the play list and the source type on its worker under the lookup lock while
// the window may load another list or change the source type: every change is made under that
// lock (the thread sanitizer build sees a change made beside it).
TEST(PlayListLookup, ListChangesWhileAWorkerReadsIt) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testutil::TempDir dir;
    for (const char* name : {"a.avi", "b.avi"})
        ASSERT_TRUE(enginetest::MakeRecording(dir / name, {"--frames", "1", "--fps", "10", "--size", "320x240"}));
    MediaPlayCtrl player(nullptr, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread worker([&] {
        while (!stop.load()) {
            {
                auto lookup = player.LockLookup();
                size_t chars = 0;
                for (const ZTFileInfo& f : player.FileList()) chars += f.fileInfo.path.native().size();
                EXPECT_EQ(player.GetSourceType(), MediaPlayCtrl::kSourceFiles);
                EXPECT_LT(chars, size_t{1} << 20);
            }
            ++reads;
            std::this_thread::yield();
        }
    });
    // The worker reads before the first change and after the last.
    while (reads.load() == 0) std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        player.SetSourceType(MediaPlayCtrl::kSourceFiles);
        EXPECT_EQ(player.LoadFileList(dir.path()), 2);
        EXPECT_EQ(player.LoadFileList(std::vector<fs::path>{dir / "a.avi"}), 1);
    }
    const int before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace mediaplayctrl_mt_test
