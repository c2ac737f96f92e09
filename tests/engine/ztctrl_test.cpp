// The source control object: source texts, channels, job hand-over, messages to the owner, the
// speed text drawn on the video and snapshots taken from the frame on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/TempDir.h"
#include "common/TraceCapture.h"
#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "engine/output/Snapshot.h"
#include "engine/source/ZTCtrl.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"

namespace ztctrl_test {
namespace {

namespace fs = std::filesystem;
using enginetest::Bytes;
using platform::MemoryDisplayWindow;

TEST(ZTCtrlSource, SourceTextsGiveCardFlagAndPath) {
    struct Case {
        const char* text;
        int card;
        const char* path;
    };
    const Case cases[] = {
        {"car2://3", 1, "3"},
        {"CAR2://3", 0, "3"},
        {"  car2://3 \t", 1, "3"},
        {"\r\ncar2://12\n", 1, "12"},
        {"file://car2", 0, "car2"},
        {"/home/me/recordings", 0, "/home/me/recordings"},
        {"car2:/3", 0, "car2:/3"},
    };
    // One control serves every case, so each OpenSource must replace the flag and path left by the
    // case before it.
    ZTCtrl ctrl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ctrl.OpenSource(c.text), c.card);
        EXPECT_EQ(ctrl.IsCard(), c.card == 1);
        EXPECT_EQ(ctrl.SourcePath(), c.path);
        EXPECT_EQ(ctrl.ParseSource(), c.card);
    }
    // The path lives in 260 bytes with its terminating zero.
    ctrl.OpenSource("car2://" + std::string(400, '7'));
    // 400 digits are cut to 259 characters: the 260 bytes hold the path plus its terminating zero.
    EXPECT_EQ(ctrl.SourcePath().size(), 259u);
}

// CreateChannels makes one video context with its buffers for each of the two windows, and a
// second call keeps the objects it already made.
TEST(ZTCtrlChannels, SecondCreationMakesNothingNew) {
    auto w0 = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    auto w1 = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl ctrl;
    EXPECT_EQ(ctrl.VideoCtx(0), nullptr);
    // The windows are set before CreateChannels, since before that VideoCtx(0) is null.
    ctrl.SetVideoWindows(w0, w1);
    ASSERT_TRUE(ctrl.CreateChannels());
    const CVideoCtx* v0 = ctrl.VideoCtx(0);
    const CVBuffer2* b1 = ctrl.VideoBuffer(1);
    ASSERT_TRUE(v0 && ctrl.VideoCtx(1) && b1 && ctrl.AudioBuffer(0) && ctrl.AudioBuffer(1));
    EXPECT_EQ(ctrl.VideoBuffer(0)->DataSize(), ZTCtrl::kVideoBufferBytes);
    EXPECT_EQ(ctrl.AudioBuffer(1)->DataSize(), ZTCtrl::kAudioBufferBytes);
    // Each video buffer holds 3600 frames, besides its byte size kVideoBufferBytes.
    EXPECT_EQ(ctrl.VideoBuffer(0)->FramesPerBuffer(), 3600u);
    // The second call still reports success; the pointer checks below show that nothing was made
    // again.
    EXPECT_TRUE(ctrl.CreateChannels());
    EXPECT_EQ(ctrl.VideoCtx(0), v0);
    EXPECT_EQ(ctrl.VideoBuffer(1), b1);
    // Only channels 0 and 1 exist, so index 2 gives null.
    EXPECT_EQ(ctrl.VideoCtx(2), nullptr);
}

// The shown rectangle keeps the decoded height and is 5 pixels narrower: 1280 gives 1275, 640
// gives 635.
TEST(ZTCtrlChannels, ShownPartCutsFivePixelsOnTheRight) {
    ZTCtrl ctrl;
    ctrl.SetDecodedFrameSize(1280, 720);
    EXPECT_EQ(ctrl.GetVideoRect(), (platform::DisplayRect{0, 0, 1275, 720}));
    ctrl.SetDecodedFrameSize(640, 480);
    EXPECT_EQ(ctrl.GetVideoRect().Width(), 635);
}

// Before SetNotifyWindows there is no owner: a post fails and a send answers 0.
TEST(ZTCtrlMessages, PostedWithTheObjectAndTheirPayload) {
    ZTCtrl ctrl;
    EXPECT_FALSE(ctrl.PostToOwner(WM_ENGINE_INDEX, 3));
    EXPECT_EQ(ctrl.SendToOwner(WM_ENGINE_JOB_PROGRESS, 0), 0);

    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    // The send handler answers lParam + 1, so the 7 below for a send of 6 proves SendToOwner
    // returns the owner's answer.
    owner->SetSendHandler([](const platform::Message& m) { return m.lParam + 1; });
    ctrl.SetNotifyWindows(owner, owner);
    EXPECT_TRUE(ctrl.PostToOwner(WM_ENGINE_INDEX, 3));
    ctrl.PostGpsFix(42, true, -48.123, 121.5, 18.52, 90);
    // A fix marked not valid arrives zeroed: key 0 and latitude 0, although 43 and 1 were passed.
    ctrl.PostGpsFix(43, false, 1, 2, 3, 4);
    EXPECT_EQ(ctrl.SendToOwner(WM_ENGINE_JOB_PROGRESS, 6), 7);

    const auto messages = owner->Messages();
    ASSERT_EQ(messages.size(), 4u);
    // All four messages carry the control's own address as wParam, posted ones and the sent one
    // alike.
    for (const auto& m : messages) EXPECT_EQ(m.wParam, reinterpret_cast<uintptr_t>(&ctrl));
    EXPECT_EQ(messages[0].lParam, 3);
    const auto* fix = messages[1].Payload<_GpsValEntry>();
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(+fix->key, 42u);
    EXPECT_EQ(+fix->valid, 1);
    EXPECT_DOUBLE_EQ(+fix->latitude, -48.123);
    const auto* none = messages[2].Payload<_GpsValEntry>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(+none->valid, 0);
    EXPECT_EQ(+none->key, 0u);
    EXPECT_DOUBLE_EQ(+none->latitude, 0);
    EXPECT_EQ(messages[3].message, WM_ENGINE_JOB_PROGRESS);

    // Once the owner is closed, posting fails again.
    owner->Close();
    EXPECT_FALSE(ctrl.PostToOwner(WM_ENGINE_INDEX, 4));
}

// A job worker that records what it is handed.
struct WorkerLog {
    // FakeWorker objects are made fresh by the factory for each control, so what they are handed
    // is kept in this one global record.
    int requests = 0, starts = 0, closes = 0;
    GroupTaskEntry* tasks = nullptr;
    int32_t count = 0, code = 0;
    // What Start answers, so a test can make the worker fail to start.
    bool startResult = true;
    // What IsBusy answers, so a test can stand for a job that still runs.
    bool busy = false;
    fs::path volume;
};
WorkerLog g_worker;

class FakeWorker : public CSourceCtxHandOver {
public:
    // Keeps the caller's pointer rather than a copy, so the test can check the very array was
    // handed on.
    bool SetGroupRequest(GroupTaskEntry* tasks, int32_t count, int32_t code) override {
        ++g_worker.requests;
        g_worker.tasks = tasks;
        g_worker.count = count;
        g_worker.code = code;
        return true;
    }
    bool Start() override {
        ++g_worker.starts;
        return g_worker.startResult;
    }
    bool IsBusy() const override { return g_worker.busy; }
    void Close() override { ++g_worker.closes; }
    void SetVolumePath(const fs::path& path) override { g_worker.volume = path; }
};

class ZTCtrlJobs : public testing::Test {
protected:
    void SetUp() override {
        // The record is global, so each test begins with zero counts, a start that succeeds and an
        // idle worker.
        g_worker = {};
    }
    // Factory the control is built with; the control passed in is not used.
    static std::unique_ptr<CSourceCtxHandOver> MakeFakeWorker(ZTCtrl&) { return std::make_unique<FakeWorker>(); }
    static GroupTaskEntry Task(const char16_t* base) {
        // Value-initialisation zeroes the whole record, so the copied characters end in zeros and
        // an empty base leaves the path all zeros.
        GroupTaskEntry t{};
        std::char_traits<char16_t>::copy(t.szBasePath, base, std::char_traits<char16_t>::length(base));
        return t;
    }
};

TEST_F(ZTCtrlJobs, RequestIsHandedToTheWorkerAndStarted) {
    ZTCtrl ctrl(MakeFakeWorker);
    GroupTaskEntry tasks[2] = {Task(u"/media/out/trip"), Task(u"")};
    // The empty base path of the second record does not stop the request; the request is handed
    // over once and started once, with count 2 and the record code.
    EXPECT_TRUE(ctrl.BackupFATByGroup(tasks, 2, AVI_EVENT_RECORD_BY_GROUP, 3));
    EXPECT_EQ(g_worker.requests, 1);
    EXPECT_EQ(g_worker.tasks, tasks);
    EXPECT_EQ(g_worker.count, 2);
    EXPECT_EQ(g_worker.code, AVI_EVENT_RECORD_BY_GROUP);
    EXPECT_EQ(g_worker.starts, 1);
    EXPECT_EQ(g_worker.closes, 0);
    // The last argument, 3, is kept as the export channel.
    EXPECT_EQ(ctrl.GetExportChannel(), 3);
    ctrl.SetVolumePath("/dev/sdz1");
    EXPECT_EQ(g_worker.volume, fs::path("/dev/sdz1"));
    // Stop closes the worker it started.
    ctrl.Stop();
    EXPECT_EQ(g_worker.closes, 1);
}

// A repair rewrites recordings in place: its records need no output base path.
TEST_F(ZTCtrlJobs, ARepairRequestWithoutABasePathIsHandedOver) {
    ZTCtrl ctrl(MakeFakeWorker);
    GroupTaskEntry tasks[1] = {Task(u"")};
    // A repair code is accepted even though its only record has no base path.
    EXPECT_TRUE(ctrl.BackupFATByGroup(tasks, 1, AVI_EVENT_REPAIR_BY_GROUP, 0));
    EXPECT_EQ(g_worker.requests, 1);
    EXPECT_EQ(g_worker.code, AVI_EVENT_REPAIR_BY_GROUP);
    EXPECT_EQ(g_worker.starts, 1);
    // Every job that writes a file still needs one.
    g_worker = {};
    for (int32_t code : {AVI_EVENT_RECORD_BY_GROUP, AVI_EVENT_KML_BY_GROUP})
        EXPECT_FALSE(ctrl.BackupFATByGroup(tasks, 1, code, 0)) << code;
    EXPECT_EQ(g_worker.requests, 0);
}

TEST_F(ZTCtrlJobs, RefusedRequestsStartNothing) {
    ZTCtrl ctrl(MakeFakeWorker);
    GroupTaskEntry empty[1] = {Task(u"")};
    GroupTaskEntry good[1] = {Task(u"/out/x")};
    // A null list, an empty first base path and a count of 0 are each refused before the worker
    // gets a request.
    EXPECT_FALSE(ctrl.BackupFATByGroup(nullptr, 1, AVI_EVENT_DELETE_BY_GROUP, 0));
    EXPECT_FALSE(ctrl.BackupFATByGroup(empty, 1, AVI_EVENT_DELETE_BY_GROUP, 0));
    EXPECT_FALSE(ctrl.BackupFATByGroup(good, 0, AVI_EVENT_DELETE_BY_GROUP, 0));
    EXPECT_EQ(g_worker.requests, 0);
    EXPECT_EQ(g_worker.starts, 0);

    // A worker that cannot start is closed again; the failure is traced.
    testutil::TraceCapture trace;
    // With Start failing the request returns false and the worker is closed once.
    g_worker.startResult = false;
    EXPECT_FALSE(ctrl.BackupFATByGroup(good, 1, AVI_EVENT_UNLOCK_BY_GROUP, 0));
    EXPECT_EQ(g_worker.closes, 1);
    EXPECT_TRUE(trace.Contains("KMRL: BackupFATByGroup() Failed..."));

    // A request while a job still runs is refused and leaves the running job alone.
    g_worker = {};
    // A busy worker gets no request, no start and no close.
    g_worker.busy = true;
    EXPECT_FALSE(ctrl.BackupFATByGroup(good, 1, AVI_EVENT_DELETE_BY_GROUP, 0));
    EXPECT_EQ(g_worker.requests, 0);
    EXPECT_EQ(g_worker.starts, 0);
    EXPECT_EQ(g_worker.closes, 0);

    // A control built without a factory has no worker and refuses every request.
    ZTCtrl noWorker;
    EXPECT_FALSE(noWorker.BackupFATByGroup(good, 1, AVI_EVENT_KML_BY_GROUP, 0));
}

// A channel on a memory window, and the picture the window shows.
class ZTCtrlDrawing : public testing::Test {
protected:
    void SetUp() override {
        // The gray test frame is made by ffmpeg, so without it the drawing tests are skipped.
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        enginetest::GuiApp();
        ASSERT_TRUE(m_dir.ok());
        m_window = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
        // Only channel 0 is given a window.
        m_ctrl.SetVideoWindows(m_window, nullptr);
        ASSERT_TRUE(m_ctrl.CreateChannels());
        m_gray = enginetest::FfmpegFrame(m_dir.path(), "color=c=gray", 640, 480);
        ASSERT_FALSE(m_gray.empty());
    }

    // Pixels of the window that are clearly green.
    std::vector<std::pair<int, int>> GreenPixels() {
        std::vector<std::pair<int, int>> out;
        const auto front = m_window->Front();
        if (!front) return out;
        const platform::PixelBuffer& p = front->pixels;
        for (int32_t y = 0; y < p.Height(); ++y)
            for (int32_t x = 0; x < p.Width(); ++x) {
                // The pixel holds red, green and blue in its low 24 bits; the gray frame has equal
                // channels and never passes g > 200 with r and b under 90, so only drawn speed
                // text counts.
                const uint32_t v = p.Pixel(x, y);
                const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                if (g > 200 && r < 90 && b < 90) out.emplace_back(x, y);
            }
        return out;
    }

    std::vector<std::pair<int, int>> Draw(int32_t label) {
        // Draws frame 1 without a fix and with the given speed label; RenderFrame answers 0 when
        // it drew.
        EXPECT_EQ(m_ctrl.VideoCtx(0)->RenderFrame(enginetest::FrameRecord(m_gray, 1, kGpsNoFix, label)), 0);
        return GreenPixels();
    }

    testutil::TempDir m_dir;
    std::shared_ptr<MemoryDisplayWindow> m_window;
    ZTCtrl m_ctrl;
    Bytes m_gray;
};

TEST_F(ZTCtrlDrawing, SpeedTextAppearsOnlyAwayFromNormalSpeed) {
    // Label 1 (text "X1") and label 0 draw no text.
    EXPECT_TRUE(Draw(1).empty());  // normal speed (index 4)
    EXPECT_TRUE(Draw(0).empty());
    const auto x5 = Draw(5);  // speed index 8
    ASSERT_FALSE(x5.empty());
    // At the top right, 60 pixels in from the shown picture's right edge, 16 down.
    for (const auto& [x, y] : x5) {
        // Every green pixel lies at x >= 579 (640 - 60 - 1) and 16 <= y < 46.
        EXPECT_GE(x, 640 - 60 - 1);
        EXPECT_GE(y, 16);
        EXPECT_LT(y, 16 + 30);
    }
    const auto slow = Draw(9);  // "X1/5" is wider than "X5"
    ASSERT_FALSE(slow.empty());
    // "X1/5" has more glyphs than "X5", so it lights more pixels.
    EXPECT_GT(slow.size(), x5.size());
}

TEST_F(ZTCtrlDrawing, SpeedTextStaysUprightWhenThePictureIsFlipped) {
    const auto straight = Draw(5);
    ASSERT_FALSE(straight.empty());
    m_ctrl.SetFlip(1);
    const auto flipped = Draw(5);
    ASSERT_FALSE(flipped.empty());
    std::vector<std::pair<int, int>> both;
    std::set_intersection(straight.begin(), straight.end(), flipped.begin(), flipped.end(),
                          std::back_inserter(both));
    // The same glyphs at the same place (a turned text would sit at the bottom left, upside down).
    EXPECT_GT(both.size() * 10, straight.size() * 8) << both.size() << " of " << straight.size();
}

class ZTCtrlSnapshot : public ZTCtrlDrawing {
protected:
    // Sets whether a fix was seen in this recording, draws the frame, removes any earlier shot so
    // a stale file is not measured, asks for a snapshot of channel 0 and waits for it to be
    // written; a missing file gives 0.
    size_t SnapshotSize(const DisplayFrame& frame, bool fixKnown) {
        m_ctrl.SetGpsFixKnown(fixKnown);
        EXPECT_EQ(m_ctrl.VideoCtx(0)->RenderFrame(frame), 0);
        const fs::path base = m_dir / "shot";
        fs::remove(base.string() + ".jpg");
        EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, base), 1);
        m_ctrl.WaitForSnapshots();
        std::error_code ec;
        const auto size = fs::file_size(base.string() + ".jpg", ec);
        return ec ? 0 : static_cast<size_t>(size);
    }
};

TEST_F(ZTCtrlSnapshot, GpsDirectoryOnlyWithAFixOfThisRecording) {
    // The file is the frame's bytes without their frame head plus either the EXIF head or the
    // plain head, so its size alone tells whether a GPS directory was written.
    const size_t exif = snapshot::kExifHeadSize + m_gray.size() - snapshot::kFrameHeadSize;
    const size_t plain = snapshot::kPlainHeadSize + m_gray.size() - snapshot::kFrameHeadSize;
    struct Case {
        const char* name;
        int32_t status;
        bool known;
        size_t size;
    };
    const Case cases[] = {
        {"fix", kGpsFix, true, exif},
        {"no fix", kGpsNoFix, true, plain},
        {"carried fix of this recording", kGpsUnchanged, true, exif},
        {"no fix seen in this recording", kGpsUnchanged, false, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame 5 with the case's fix status; the coordinates only matter when a GPS directory is
        // written.
        DisplayFrame f = enginetest::FrameRecord(m_gray, 5, c.status);
        f.dLatitude = 25.04;
        f.dLongitude = 121.56;
        EXPECT_EQ(SnapshotSize(f, c.known), c.size);
    }
}

TEST_F(ZTCtrlSnapshot, RequestsThatCannotBeServedAreRefused) {
    testutil::TraceCapture trace;
    // Nothing on the screen yet: refused at once rather than served by some later frame.
    EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, m_dir / "early"), 0);
    EXPECT_EQ(m_ctrl.GetSnapshotRequest(1), 0);
    EXPECT_TRUE(trace.Contains("ZTCtrl::RequestSnapshot - no frame"));

    ASSERT_EQ(m_ctrl.VideoCtx(0)->RenderFrame(enginetest::FrameRecord(m_gray, 5, kGpsNoFix)), 0);
    // An empty base name is refused even with a frame on the screen.
    EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, ""), 0);
    // Served at once while paused: the redraw of the kept frame writes it.
    EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, m_dir / "a.JPG"), 1);
    m_ctrl.WaitForSnapshots();
    // ".jpg" is appended even though the name already ends in ".JPG".
    EXPECT_TRUE(fs::exists(m_dir / "a.JPG.jpg"));
    EXPECT_EQ(m_ctrl.GetSnapshotRequest(1), 0);

    // A forgotten frame (the file was closed) serves no request.
    m_ctrl.VideoCtx(0)->ForgetFrame();
    EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, m_dir / "late"), 0);
    EXPECT_FALSE(fs::exists(m_dir / "late.jpg"));

    // A write that fails is traced.
    ASSERT_EQ(m_ctrl.VideoCtx(0)->RenderFrame(enginetest::FrameRecord(m_gray, 6, kGpsNoFix)), 0);
    trace.Clear();
    // A folder that does not exist is accepted (1); the write fails later, is traced, and leaves
    // no request pending.
    EXPECT_EQ(m_ctrl.RequestSnapshot(0, 0, 255, m_dir / "missing" / "x.jpg"), 1);
    m_ctrl.WaitForSnapshots();
    EXPECT_TRUE(trace.Contains("ZTCtrl::OnSnapShoting - "));
    EXPECT_EQ(m_ctrl.GetSnapshotRequest(1), 0);
}

// Labels 0 to 9 each give their text; a label outside that range, such as 10 or -1, gives an empty
// text.
TEST(ZTCtrlText, SpeedTextsByLabel) {
    const char* texts[] = {"X0", "X1", "X2", "X3", "X4", "X5", "X1/2", "X1/3", "X1/4", "X1/5"};
    for (int32_t label = 0; label < 10; ++label) EXPECT_EQ(ZTCtrl::SpeedText(label), texts[label]);
    EXPECT_TRUE(ZTCtrl::SpeedText(10).empty());
    EXPECT_TRUE(ZTCtrl::SpeedText(-1).empty());
}

}  // namespace
}  // namespace ztctrl_test
