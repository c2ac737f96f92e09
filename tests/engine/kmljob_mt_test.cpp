// The KML job on the worker's thread against the UI thread: the map window reading GPS tracks
// through the same lookup codec while the job runs, the player destroyed under a running job,
// and the window's calls on the player while the job reads the card.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/FixtureTool.h"
#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/ZTSeams.h"
#include "engine/flat_objects.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/wdisksystem_cards.h"

namespace kmljob_mt_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough records that the job is still reading while the UI thread acts.
constexpr int kRecords = 40;

// The folder of the recordings and the tracks, which outlives the objects.
struct Folder {
    testutil::TempDir dir;
};

struct Objects : Folder, flattest::ControlAndPlayer {
    // A folder of two recordings with 3 and 2 GPS fixes, loaded into the player.
    bool Load() {
        const fs::path videos = dir / "videos";
        fs::create_directories(videos);
        bool a = false, b = false;
        std::thread first([&] {
            a = enginetest::MakeRecording(videos / "a.avi", {"--seconds", "3", "--fps", "5", "--size", "320x240",
                                                             "--start", "24,5,17,8,0,0"});
        });
        b = enginetest::MakeRecording(videos / "b.avi", {"--seconds", "2", "--fps", "5", "--size", "320x240",
                                                         "--gps-kind", "B", "--start", "24,5,17,8,1,0"});
        first.join();
        if (!a || !b || !player) return false;
        KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
        return KMRL_LoadList(player, {videos}) == 2;
    }
    std::vector<GroupTaskEntry> Tasks() const {
        std::vector<GroupTaskEntry> tasks(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            tasks[i].nFirstIndex = 0;
            tasks[i].nCount = 2;
            const std::u16string base = (dir / "out" / std::to_string(i)).u16string();
            std::copy(base.begin(), base.end(), tasks[i].szBasePath);
        }
        return tasks;
    }
    std::vector<fs::path> Written() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "out")) out.push_back(e.path());
        return out;
    }
};

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool WellFormed(const std::vector<fs::path>& files) {
    std::vector<std::string> argv{"xmllint", "--noout"};
    for (const fs::path& f : files) argv.push_back(f.string());
    return testutil::RunCommand(argv).exitCode == 0;
}

TEST(KmlJobThreads, MapTrackReadsShareTheLookupCodecWithTheJob) {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint"))
        GTEST_SKIP() << "ffmpeg or xmllint is not installed";
    Objects o;
    ASSERT_TRUE(o.Load());
    fs::create_directories(o.dir / "out");
    std::vector<_GpsValEntry> reference;
    ASSERT_TRUE(KMRL_GetGpsTrack(o.player, reference, 0, 2));
    ASSERT_EQ(reference.size(), 5u);

    std::vector<GroupTaskEntry> tasks = o.Tasks();
    KMRL_StopCtrl(o.ctrl);
    ASSERT_TRUE(KMRL_KmlByGroup(nullptr, tasks.data(), kRecords, 0));
    // The map window asks for the track while the job reads: every answer is whole.
    bool askedWhileRunning = false;
    while (o.JobEnds() == 0) {
        std::vector<_GpsValEntry> track;
        KMRL_GetGpsTrack(o.player, track, 0, 2);
        ASSERT_EQ(track.size(), reference.size());
        EXPECT_EQ(std::memcmp(track.data(), reference.data(), track.size() * sizeof track[0]), 0);
        askedWhileRunning = true;
    }
    ASSERT_TRUE(o.WaitForJobEnd(60s));
    KMRL_StopCtrl(o.ctrl);
    EXPECT_EQ(o.owner->Count(WM_ENGINE_JOB_DONE), 1u);
    EXPECT_EQ(o.owner->Count(WM_ENGINE_ERROR), 0u);
    EXPECT_TRUE(askedWhileRunning);

    const std::vector<fs::path> files = o.Written();
    ASSERT_EQ(files.size(), static_cast<size_t>(kRecords));
    EXPECT_TRUE(WellFormed(files));
    for (const fs::path& f : files) {
        const auto bytes = enginetest::ReadAll(f);
        EXPECT_EQ(CountOf(std::string(bytes.begin(), bytes.end()), ",30\n"), 5u) << f;
    }
}

TEST(KmlJobThreads, PlayerDestroyedWhileTheJobRuns) {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint"))
        GTEST_SKIP() << "ffmpeg or xmllint is not installed";
    Objects o;
    ASSERT_TRUE(o.Load());
    fs::create_directories(o.dir / "out");
    std::vector<GroupTaskEntry> tasks = o.Tasks();
    KMRL_StopCtrl(o.ctrl);
    ASSERT_TRUE(KMRL_KmlByGroup(nullptr, tasks.data(), kRecords, 0));
    // The window closes: the player goes while the job still reads through it.
    KMRL_DestroyPlayer(o.player);
    EXPECT_EQ(KMRL_CurrentPlayer(), nullptr);
    ASSERT_TRUE(o.WaitForJobEnd(60s));
    KMRL_StopCtrl(o.ctrl);
    // One end, and every file written before the player went is complete.
    EXPECT_EQ(o.JobEnds(), 1u);
    const std::vector<fs::path> files = o.Written();
    if (!files.empty()) {
        EXPECT_TRUE(WellFormed(files));
    }
    // The job could not have written every track once the player had gone.
    if (o.owner->Count(WM_ENGINE_JOB_DONE) == 1) {
        EXPECT_EQ(files.size(), static_cast<size_t>(kRecords));
    }
}

// The first recording read of a KML job waits at its start until the test opens the gate, or
// until a guard far beyond any test's run has passed.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool guardRanOut = false;

    void Hold() {
        std::unique_lock<std::mutex> lock(mutex);
        if (entered) return;
        entered = true;
        changed.notify_all();
        guardRanOut = !changed.wait_for(lock, 20s, [this] { return open; });
    }
    bool WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};
ReadGate g_gate;

class GatedWorker : public CSourceBoxCtx {
public:
    using CSourceBoxCtx::CSourceBoxCtx;

protected:
    void OnKmlRecordingRead() override { g_gate.Hold(); }
};

std::unique_ptr<CSourceCtxHandOver> MakeGatedWorker(ZTCtrl& owner) {
    return std::make_unique<GatedWorker>(&owner, KMRL_JobSources());
}

TEST(KmlJobThreads, WindowCallsOnThePlayerDoNotWaitForTheCardRead) {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint"))
        GTEST_SKIP() << "ffmpeg or xmllint is not installed";
    Folder folder;
    const fs::path image = folder.dir / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors).isNull());
    const auto made = testutil::RunFixtureTool(
        "avi", {"-", "--into-card", image.string() + ":0", "--seconds", "2", "--fps", "5", "--size", "320x240",
                "--gps-kind", "A", "--start", "24,5,17,9,0,0"},
        true);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    cardtest::ImageCard registered(image);

    KMRL_SetJobWorkerMaker(&MakeGatedWorker);
    struct Restore {
        ~Restore() { KMRL_SetJobWorkerMaker({}); }
    } restore;
    flattest::ControlAndPlayer s;
    ASSERT_NE(s.player, nullptr);
    KMRL_SetSourceMode(s.player, MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(KMRL_OpenCard(registered.Drive(), ""), 0);
    ASSERT_EQ(KMRL_LoadFileList(s.player, fs::path()), 1);
    std::vector<_GpsValEntry> reference;
    ASSERT_TRUE(KMRL_GetGpsTrack(s.player, reference, 0, 1));

    GroupTaskEntry task{};
    task.nFirstIndex = 0;
    task.nCount = 1;
    const std::u16string base = (folder.dir / "track").u16string();
    std::copy(base.begin(), base.end(), task.szBasePath);
    KMRL_StopCtrl(s.ctrl);
    ASSERT_TRUE(KMRL_KmlByGroup(nullptr, &task, 1, 0));
    ASSERT_TRUE(g_gate.WaitUntilEntered());

    // The job stands in its card read: the map window's track and the list still answer.
    std::vector<_GpsValEntry> track;
    EXPECT_TRUE(KMRL_GetGpsTrack(s.player, track, 0, 1));
    EXPECT_EQ(track.size(), reference.size());
    int count = 0;
    EXPECT_NE(KMRL_GetFirstFileInfo(s.player, &count), nullptr);
    g_gate.Open();

    EXPECT_TRUE(s.WaitForJobEnd(60s)) << "the job never ended";
    KMRL_StopCtrl(s.ctrl);
    KMRL_Close(s.player);
    KMRL_CloseCard();
    EXPECT_FALSE(g_gate.guardRanOut) << "the window's calls waited for the job's card read";
    EXPECT_EQ(s.owner->Count(WM_ENGINE_JOB_DONE), 1u);
    const auto bytes = enginetest::ReadAll(folder.dir / "track.kml");
    EXPECT_EQ(CountOf(std::string(bytes.begin(), bytes.end()), ",30\n"), reference.size());
}

}  // namespace
}  // namespace kmljob_mt_test
