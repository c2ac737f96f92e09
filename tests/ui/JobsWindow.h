#pragma once
// The main window's card jobs as the tests drive them: the window run on a card image opened
// at start-up, the answers a user gives to its questions and pickers, the progress bar watched
// while the job runs, and a message target between the engine and the window that lets a test
// act on the thread that posts or sends, at a point of the job it chooses.

#include <gtest/gtest.h>

#include "engine/repairjob_cards.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/ZT.h"
#include "engine/exportjob_cards.h"
#include "platform/MessageTarget.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/wdisksystem_cards.h"
#include "ui/BackUpDlg.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/MainWindowRun.h"
#include "ui/TextProgressCtrl.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace jobs_ui {

namespace fs = std::filesystem;

inline constexpr int kJobTimeoutMs = 60000;

inline CColorListCtrl* ListOf(CZTPLAYDlg& d) { return dynamic_cast<CColorListCtrl*>(FindCtrl(&d, ids::kList)); }
inline CGridCtrl* GridOf(CZTPLAYDlg& d) { return dynamic_cast<CGridCtrl*>(FindCtrl(&d, ids::kGrid)); }
inline CTextProgressCtrl* BarOf(CZTPLAYDlg& d) { return dynamic_cast<CTextProgressCtrl*>(FindCtrl(&d, ids::kProgress)); }

inline void Tick(CZTPLAYDlg& d, std::initializer_list<int> rows) {
    for (int r : rows) ListOf(d)->topLevelItem(r)->setCheckState(0, Qt::Checked);
}

// Answers each modal as a user would: the folder picker with `folder`, the questions with
// `yes`, everything else with its default.
struct Answers {
    explicit Answers(fs::path f, bool y = true, std::vector<int> rows = {})
        : folder(std::move(f)), yes(y), backupRows(std::move(rows)) {}
    fs::path folder;
    bool yes = true;
    std::vector<int> backupRows;  // rows the backup dialog gets ticked before its button
    void operator()(QDialog* dialog) const {
        if (auto* backup = dynamic_cast<CBackUpDlg*>(dialog)) {
            for (int r : backupRows) backup->List()->topLevelItem(r)->setCheckState(0, Qt::Checked);
            backup->OnBnClickedSaveFile();
            return;
        }
        if (auto* picker = qobject_cast<QFileDialog*>(dialog)) {
            picker->setDirectory(QString::fromStdString(folder.string()));
            static_cast<QDialog*>(picker)->accept();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok); ok && (yes || !box->button(QMessageBox::Cancel)))
                ok->click();
        }
    }
};

// The progress bar's largest position while the job runs: read before every event the
// window gets, so the last step is seen before the end message sets it back.
class BarWatch : public QObject {
public:
    explicit BarWatch(CZTPLAYDlg& d) : m_bar(BarOf(d)) { d.installEventFilter(this); }
    int Max() const { return m_max; }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (m_bar->isVisible()) m_max = std::max(m_max, m_bar->GetPos());
        return false;
    }

private:
    CTextProgressCtrl* m_bar;
    int m_max = 0;
};

inline bool WaitForJobEnd(CZTPLAYDlg& d) { return testing_qt::ProcessUntil([&] { return !d.IsJobBusy(); }, kJobTimeoutMs); }

// Three one-second recordings a minute apart (three trips) on a card opened at start-up, and
// an empty backup folder.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_qt::App();
        ::setenv("LANG", "C", 1);
        platform::SetProgramFolderOverride(m_dir.path());
        fs::create_directories(m_out);
        UseCard(exporttest::CachedRecordedCard(exporttest::ThreeRecordings()));
    }
    // A copy of `from` becomes the card the window opens at start-up.
    void UseCard(const fs::path& from) {
        ASSERT_FALSE(from.empty());
        m_card.reset();
        fs::remove(m_image);
        cardtest::CopyImage(from, m_image);
        m_card = std::make_unique<cardtest::ImageCard>(m_image);
    }
    void TearDown() override {
        m_card.reset();
        platform::SetProgramFolderOverride({});
        SetCurrentLanguageID(kLangIdEnglishUS);
    }

    void Run(const test_ui::MainWindowStep& whileOpen) {
        test_ui::RunMainWindow(whileOpen, [](CZTPLAYDlg& dialog) { EXPECT_TRUE(WaitForJobEnd(dialog)); });
    }

    std::vector<fs::path> OutFiles(const std::string& ext) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(m_out))
            if (e.path().extension() == ext) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The backup folder's one file of `ext`, whose name starts with `name`; empty when there
    // is not just one.
    fs::path ExpectOneFile(const std::string& ext, const std::string& name) const {
        const std::vector<fs::path> files = OutFiles(ext);
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) return {};
        EXPECT_EQ(files[0].filename().string().rfind(name, 0), 0u) << files[0];
        return files[0];
    }

    testutil::TempDir m_dir;
    fs::path m_out = m_dir.path() / "backup";
    fs::path m_image = m_dir.path() / "card.img";
    std::unique_ptr<cardtest::ImageCard> m_card;
};

// Set once on one thread, waited for on another with a guard.
class Signal {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        m_changed.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds guard) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, guard, [&] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// Stands between the engine and the window: every message goes on to the window, and the
// test's hooks run on the thread that posts or sends it, after a post was handed on and before
// a send waits for its answer. Hooks are called from the job worker, the player and the card
// monitor alike: they keep to what they may touch from there.
class WatchedTarget : public platform::MessageTarget {
public:
    using Hook = std::function<void(const platform::Message&)>;
    WatchedTarget(std::shared_ptr<platform::MessageTarget> window, Hook afterPost, Hook beforeSend = {})
        : m_window(std::move(window)), m_afterPost(std::move(afterPost)), m_beforeSend(std::move(beforeSend)) {}

    bool Post(platform::Message msg) override {
        const platform::Message seen{msg.message, msg.wParam, msg.lParam, nullptr};
        const bool taken = m_window->Post(std::move(msg));
        if (m_afterPost) m_afterPost(seen);
        return taken;
    }
    using platform::MessageTarget::Send;
    intptr_t Send(platform::Message msg, std::stop_token stop) override {
        if (m_beforeSend) m_beforeSend(msg);
        return m_window->Send(std::move(msg), std::move(stop));
    }

    // Puts a watched target between the window's first source control object and the window.
    static std::shared_ptr<WatchedTarget> Install(CZTPLAYDlg& d, Hook afterPost, Hook beforeSend = {}) {
        auto watched = std::make_shared<WatchedTarget>(d.MessageTarget(), std::move(afterPost), std::move(beforeSend));
        KMRL_SetNotifyWindows(d.m_pCtrl[0], watched, d.MessageTarget());
        return watched;
    }

private:
    std::shared_ptr<platform::MessageTarget> m_window;
    Hook m_afterPost, m_beforeSend;
};

}  // namespace jobs_ui
