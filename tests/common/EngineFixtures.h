#pragma once
// Helpers of the source control object and player tests: a Qt GUI application for the
// on-screen text, JPEG frames made by ffmpeg, display frame records, recordings made by the
// fixture tool, and the numbers of the messages a recording target received.

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "engine/DisplayFrame.h"
#include "platform/RecordingMessageTarget.h"

// Fontconfig keeps a cache block alive until exit on purpose; it is not ours to report.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace enginetest {

using Bytes = std::vector<uint8_t>;

inline QGuiApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "engine_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt does not take an application torn down after main returns.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    return r.exitCode == 0 ? ReadFile(out) : Bytes{};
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
inline bool MakeRecording(const std::filesystem::path& out, std::vector<std::string> args) {
    args.insert(args.begin(), out.string());
    return testutil::RunFixtureTool("avi", args).exitCode == 0;
}

// The message numbers received, leaving out the per-frame position and GPS reports.
inline std::vector<uint32_t> WithoutFrameReports(const std::vector<platform::Message>& messages) {
    std::vector<uint32_t> out;
    for (const platform::Message& m : messages)
        if (m.message != 8031 && !(m.message == 8037 && m.lParam != 0)) out.push_back(m.message);
    return out;
}

}  // namespace enginetest
