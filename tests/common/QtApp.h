#pragma once
// One QApplication for a whole test program, made on first use on the calling (main) thread
// and deleted when the last round of tests has ended, before the program's exit handlers run.
// Tests run with QT_QPA_PLATFORM=offscreen unless they say otherwise.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "common/LsanSuppressions.h"

namespace testing_qt {

namespace detail {

inline QApplication*& AppSlot() {
    static QApplication* app = nullptr;
    return app;
}

// The map window's browser engine shuts down with the application: its threads must be gone
// before the exit handlers destroy the objects of the program and of the libraries under them.
class AppEnd : public ::testing::Environment {
public:
    void TearDown() override {
        // Tests repeated with --gtest_repeat tear the environments down after every round.
        const int rounds = GTEST_FLAG_GET(repeat);
        if (rounds < 0 || ++m_nRoundsEnded < rounds) return;
        delete AppSlot();
        AppSlot() = nullptr;
    }

private:
    int m_nRoundsEnded = 0;
};

}  // namespace detail

inline QApplication& App() {
    static int argc = 1;
    static char arg0[] = "kiv-test";
    static char* argv[] = {arg0, nullptr};
    QApplication*& app = detail::AppSlot();
    if (!app) {
        app = new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new detail::AppEnd);
    }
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
