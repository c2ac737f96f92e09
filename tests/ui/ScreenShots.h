#pragma once
// Screenshots under a real X server: a test program runs itself again under Xvfb for the
// screenshot tests, which then grab what the server shows of a window and save it in
// <build>/screenshots/ for people to look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "common/QtApp.h"

namespace test_ui {

inline QString ShotDir() { return QStringLiteral(KIV_BINARY_DIR "/screenshots"); }

// True in the copy of the program that runs under Xvfb. In the first copy it runs the tests
// matching `filter` under Xvfb and gives false (`ran` tells whether Xvfb could be started).
inline bool UnderXvfb(const char* filter, bool* ran) {
    *ran = false;
    if (qEnvironmentVariableIsSet("KIV_UNDER_XVFB")) return true;
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) return false;
    // The X client libraries keep blocks until exit that carry no stack we could name for a
    // suppression; leaks of our own are checked by the offscreen tests.
    const std::string cmd =
        "xvfb-run -a -s '-screen 0 1920x1080x24' env QT_QPA_PLATFORM=xcb KIV_UNDER_XVFB=1 "
        "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + filter;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    *ran = true;
    return false;
}

// What the X server shows of a widget's frame, once it has been mapped and painted.
inline QImage GrabOnScreen(QWidget& w) {
    w.show();
    w.raise();
    testing_qt::ProcessUntil([&] { return w.isVisible(); });
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const QRect r = w.frameGeometry();
    return w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// Under a real X server, what the screen shows now, saved as <build>/screenshots/<name>.png for
// people to look at; nothing elsewhere.
inline void SaveScreenUnderX(const QString& name) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !QDir().mkpath(ShotDir())) return;
    screen->grabWindow(0).toImage().save(ShotDir() + "/" + name + ".png");
}

}  // namespace test_ui
