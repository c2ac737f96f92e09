#pragma once
// Helpers of the source control object and player tests: a Qt GUI application for the
// on-screen text, JPEG frames made by ffmpeg, display frame records, recordings made by the
// fixture tool, the numbers of the messages a recording target received, and the messages of
// a list played to its end.

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/TestFiles.h"
#include "engine/base/DisplayFrame.h"
#include "engine/base/EngineMessages.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/source/ZTCtrl.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"

#include "common/LsanSuppressions.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;
using testutil::ReadAll;

inline QGuiApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "engine_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt does not take an application torn down after main returns.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// One JPEG picture of an ffmpeg lavfi source ("color=c=gray", "testsrc") as a recorder frame
// begins: start marker and a 16-byte JFIF segment. Empty when ffmpeg fails.
inline Bytes FfmpegFrame(const std::filesystem::path& dir, const std::string& source, int width, int height) {
    const std::filesystem::path out = dir / ("frame-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    const auto r = testutil::RunCommand({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         source + ":size=" + std::to_string(width) + "x" + std::to_string(height) +
                                             ":rate=30",
                                         "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3",
                                         "-f", "mjpeg", out.string()});
    return r.exitCode == 0 ? ReadAll(out) : Bytes{};
}

inline DisplayFrame FrameRecord(const Bytes& jpeg, uint32_t key, int32_t gpsStatus, int32_t speedLabel = 1) {
    DisplayFrame f{};
    f.pData = jpeg.data();
    f.nSize = static_cast<uint32_t>(jpeg.size());
    f.nType = kDisplayFrameVideo;
    f.nSpeedLabel = speedLabel;
    f.nGpsKey = key;
    f.nGpsStatus = gpsStatus;
    return f;
}

// recorder.py avi OUT args...; true when it worked.
inline bool MakeRecording(const std::filesystem::path& out, const std::vector<std::string>& args) {
    return testutil::MakeCachedRecording(out, args);
}

// The message numbers received, leaving out the per-frame position and GPS reports.
inline std::vector<uint32_t> WithoutFrameReports(const std::vector<platform::Message>& messages) {
    std::vector<uint32_t> out;
    for (const platform::Message& m : messages)
        if (m.message != 8031 && !(m.message == 8037 && m.lParam != 0)) out.push_back(m.message);
    return out;
}

// The owner window's messages while a player plays its list from the first recording to the
// list's end (30 s at the most), on a control object that draws into a 320x240 memory window;
// load(player) fills the list and gives its length, which must be `listed`. Empty, with the
// failure reported, when a step fails.
template <typename Load>
std::vector<platform::Message> PlayListToEnd(Load load, int listed) {
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    auto window = std::make_shared<platform::MemoryDisplayWindow>(
        platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
    ZTCtrl ctrl;
    ctrl.SetNotifyWindows(owner, owner);
    ctrl.SetVideoWindows(window, nullptr);
    if (!ctrl.CreateChannels()) {
        ADD_FAILURE() << "the control made no channels";
        return {};
    }
    {
        MediaPlayCtrl player(&ctrl, nullptr, nullptr);
        const int n = load(player);
        if (n != listed) {
            ADD_FAILURE() << "the list holds " << n << " recordings, not " << listed;
            return {};
        }
        if (player.PlayIndex(0) != 0 || player.Play() != 0) {
            ADD_FAILURE() << "the list did not start";
            return {};
        }
        const bool ended = owner->WaitFor(WM_ENGINE_LIST_END, std::chrono::seconds(30)).has_value();
        player.Stop();
        if (!ended) {
            ADD_FAILURE() << "the list did not end within 30 s";
            return {};
        }
    }
    return owner->Messages();
}

}  // namespace enginetest
