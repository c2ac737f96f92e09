#pragma once
// The real main window run as the program runs it, for the tests that drive it: a fresh
// program folder, no drive of the machine taken for a card, the "C" locale, and a runner that
// calls the test once the window is up and then ends it with Escape, as the user's key would.

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace test_ui {

using MainWindowStep = std::function<void(CZTPLAYDlg&)>;

// Runs CZTPLAYDlg::DoModal; `whileOpen` runs once the window is visible and its start-up is over
// (the first card opened after the window showed), then `beforeClose` (a test's own tidying: leave
// full screen, wait for a job), then Escape ends the window. Gives DoModal's result, with the
// engine's card closed. The first step is queued on the dialog, so it is dropped when the dialog
// never opens; a box shown during start-up spins the loop before the window is up, and the step
// waits on. Once the start-up is over the step is queued once more, behind what start-up posted
// (the engine's news of a card opened at start-up): the loop hands those to the window before the
// step, as it does when no test runs; from inside the first queued call they would wait for the
// step's end.
inline int RunMainWindow(const MainWindowStep& whileOpen, const MainWindowStep& beforeClose = {}) {
    int result = -1;
    {
        CZTPLAYDlg dialog;
        theApp.m_pMainDlg = &dialog;
        bool requeued = false;
        std::function<void()> whenOpen = [&] {
            if (!dialog.isVisible() || !dialog.m_bStartUpDone || !requeued) {
                requeued = dialog.isVisible() && dialog.m_bStartUpDone;
                QMetaObject::invokeMethod(&dialog, whenOpen, Qt::QueuedConnection);
                return;
            }
            if (whileOpen) whileOpen(dialog);
            if (beforeClose) beforeClose(dialog);
            if (dialog.isVisible()) QTest::keyClick(&dialog, Qt::Key_Escape);
        };
        QMetaObject::invokeMethod(&dialog, whenOpen, Qt::QueuedConnection);
        result = dialog.DoModal();
        theApp.m_pMainDlg = nullptr;
    }
    // The program ends with its window, and the card it opened with it: the next window a test
    // runs in this process starts without it, as the next start of the program would.
    KMRL_CloseCard();
    return result;
}

// Escape is refused under a card job: a job flag a failed test leaves must not hang the run.
inline void ForgetJob(CZTPLAYDlg& dialog) { dialog.m_bJobRunning = 0; }

// The program folder is a fresh temporary folder, no drive of the machine is a card, and the
// texts are the built-in English ones.
class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testing_qt::App();
        ::setenv("LANG", "C", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        SetCurrentLanguageID(kLangIdEnglishUS);
        platform::SetProgramFolderOverride(m_dir.path());
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    }
    void TearDown() override {
        platform::SetDefaultDriveCatalog(nullptr);
        platform::SetProgramFolderOverride({});
        SetCurrentLanguageID(kLangIdEnglishUS);
    }

    testutil::TempDir m_dir;
};

}  // namespace test_ui
