// The flat interface across threads: the engine's trace lines from several threads at once,
// the card presence monitor's callback while the UI thread destroys what it reads, and the
// current objects asked for from another thread while the UI thread makes and destroys them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "common/TraceCapture.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "platform/Trace.h"

namespace zt_mt_test {
namespace {

// The log file goes to a folder of this test, set before any source control object opens it.
testutil::TempDir& StateDir() {
    static testutil::TempDir dir;
    return dir;
}
const bool kStateSet = [] {
    setenv("XDG_STATE_HOME", StateDir().path().c_str(), 1);
    return true;
}();

// The log file from byte `from` on: the file is opened once a process and only grows, so a
// test that runs again reads what its own round wrote.
std::string ReadLog(std::streamoff from) {
    std::ifstream in(platform::LogFilePath(), std::ios::binary);
    in.seekg(from);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ZTTrace, LinesOfFourThreadsNeverInterleave) {
    ASSERT_TRUE(kStateSet);
    ZTCtrl* ctrl = KMRL_CreateCtrl();  // opens the log file
    ASSERT_NE(ctrl, nullptr);
    std::error_code sizeError;
    const auto start = std::filesystem::file_size(platform::LogFilePath(), sizeError);
    ASSERT_FALSE(sizeError) << sizeError.message();
    testutil::TraceCapture capture;
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(40 + 30 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) DebugTrace("T%d %s %d\n", t, body.c_str(), i);
        });
    }
    for (auto& th : threads) th.join();
    // One line longer than the limit is cut to 511 characters, line end and all.
    DebugTrace("KMRL: %s\n", std::string(600, 'z').c_str());
    KMRL_DestroyCtrl(ctrl);

    const std::string log = ReadLog(static_cast<std::streamoff>(start));
    std::istringstream in(log);
    std::string line;
    std::vector<int> seen(kThreads, 0);
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != 'T') continue;
        const int t = line[1] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        const std::string expected = "T" + std::to_string(t) + " " + std::string(40 + 30 * t, static_cast<char>('a' + t)) +
                                     " " + std::to_string(seen[t]);
        ASSERT_EQ(line, expected);
        ++seen[t];
    }
    EXPECT_EQ(seen, std::vector<int>(kThreads, kLines));
    const size_t at = log.find("KMRL: z");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.size() - at, 511u);
    EXPECT_EQ(log.back(), 'z');
    bool cutInDebugger = false;
    for (const std::string& l : capture.Lines())
        cutInDebugger = cutInDebugger || (l.rfind("KMRL: z", 0) == 0 && l.size() == 511);
    EXPECT_TRUE(cutInDebugger);
}

TEST(ZTCardRemoved, MonitorCallbackWhileTheObjectsGo) {
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        while (!done.load()) KMRL_OnCardRemoved(1);
    });
    for (int i = 0; i < 20; ++i) {
        auto owner = std::make_shared<platform::RecordingMessageTarget>();
        ZTCtrl* ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(ctrl, owner, owner);
        ASSERT_NE(KMRL_CreatePlayer(ctrl), nullptr);
        owner->WaitFor(WM_ENGINE_CARD_REMOVED, std::chrono::milliseconds(500));
        if (i % 2) KMRL_DestroyPlayer(nullptr);
        KMRL_DestroyCtrl(ctrl);
        EXPECT_EQ(KMRL_CurrentCtrl(), nullptr);
    }
    done.store(true);
    monitor.join();
}

// The two process-wide pointers are written on the UI thread while a worker asks for them:
// every read takes their lock, so the sanitizer sees no race and every answer is whole.
TEST(ZTCurrentObjects, AskedForFromAnotherThreadWhileTheUiThreadMakesThem) {
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl* ctrl = KMRL_CreateCtrl();
    ASSERT_NE(ctrl, nullptr);
    KMRL_SetNotifyWindows(ctrl, owner, owner);
    // A player pointer a window kept past the destroy: it never names the live player.
    int stale = 0;
    auto* kept = reinterpret_cast<MediaPlayCtrl*>(&stale);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        while (!done.load()) {
            const ZTCtrl* current = KMRL_CurrentCtrl();
            EXPECT_TRUE(current == nullptr || current == ctrl);
            // A job without records reads the current control and starts nothing.
            EXPECT_FALSE(KMRL_KmlByGroup(nullptr, nullptr, 0, 0));
            // Reads the current player to tell that the kept one is not it.
            EXPECT_FALSE(KMRL_IsPlaying(kept));
            rounds.fetch_add(1);
        }
    });
    for (int i = 0; i < 10; ++i) {
        const int before = rounds.load();
        ASSERT_NE(KMRL_CreatePlayer(ctrl), nullptr);
        // The worker asks at least once while the player lives.
        for (int spin = 0; rounds.load() < before + 2 && spin < 2000000; ++spin) std::this_thread::yield();
        KMRL_DestroyPlayer(nullptr);
    }
    done.store(true);
    worker.join();
    KMRL_DestroyCtrl(ctrl);
    EXPECT_EQ(KMRL_CurrentPlayer(), nullptr);
}

}  // namespace
}  // namespace zt_mt_test
