#pragma once
// One QApplication for a whole test program, made on first use on the calling (main) thread.
// Tests run with QT_QPA_PLATFORM=offscreen unless they say otherwise.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "common/LsanSuppressions.h"

namespace testing_qt {

inline QApplication& App() {
    static int argc = 1;
    static char arg0[] = "kiv-test";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds or the time runs out; gives `done()`.
inline bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace testing_qt
