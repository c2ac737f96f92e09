// The main window's card jobs across its threads: the job worker posts and sends its progress
// to the UI thread while the window moves its bar, a stop from the UI thread meets a worker that
// waits for the window's answer, and the window closes with the worker's thread gone.

#include "ui/JobsWindow.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineMessages.h"
#include "engine/ZT.h"
#include "ui/ModalAnswer.h"

namespace fs = std::filesystem;

namespace {

using namespace jobs_ui;

class JobsThreads : public JobsTest {};

// Two ticked trips give two records, one per trip, with the trip's first recording, its
// count and its gapless start in the base path; the bar reaches its end and the files are
// whole AVI files.
TEST_F(JobsThreads, SavingTwoTickedTripsWritesOneFilePerTrip) {
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        ASSERT_EQ(d.m_pGroupTable.size(), 3u);
        ASSERT_EQ(ListOf(d)->topLevelItemCount(), 3);
        BarWatch bar(d);
        Tick(d, {0, 2});
        d.OnCommand(ids::kSave);
        ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
        ASSERT_EQ(d.m_pJobTable.size(), 2u);
        EXPECT_EQ(d.m_strBackupFolder, QString::fromStdString(m_out.string()) + "/");
        // The export job works through its records as it goes: the records are checked by
        // what it wrote (and field by field in the backup dialog's tests).
        EXPECT_EQ(d.m_strJobBase, d.m_strBackupFolder + "G2024-05-17-08-02-00");
        const double total = static_cast<double>(d.m_pGroupTable[0].gaplessEnd - d.m_pGroupTable[0].gaplessStart +
                                                  d.m_pGroupTable[2].gaplessEnd - d.m_pGroupTable[2].gaplessStart);
        EXPECT_DOUBLE_EQ(d.m_dProgressStep, 1.0 / total);
        EXPECT_EQ(d.m_nUIState, 7);
        EXPECT_EQ(ListOf(d)->topLevelItem(0)->checkState(0), Qt::Unchecked);

        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_EQ(bar.Max(), 100);
        EXPECT_FALSE(BarOf(d)->isVisible());
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_TRUE(d.m_pJobTable.empty());
        EXPECT_EQ(d.m_pGroupTable.size(), 3u);
    });
    const std::vector<fs::path> files = OutFiles(".avi");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string().rfind("G2024-05-17-08-00-00", 0), 0u) << files[0];
    EXPECT_EQ(files[1].filename().string().rfind("G2024-05-17-08-02-00", 0), 0u) << files[1];
    for (const fs::path& f : files) {
        if (!testutil::HaveProgram("ffmpeg")) break;
        EXPECT_EQ(exporttest::DecodeComplaints(f), "") << f;
        EXPECT_GT(exporttest::ProbeFile(f).frames, 0) << f;
    }
}

// Stop while the repair job waits in its progress message, which the UI thread does not serve
// before it stops the job: the stop returns, the job ends with its end message, the window is
// usable again and then closes.
TEST_F(JobsThreads, StopDuringARepairWaitingForTheWindowReturnsAndTheJobEnds) {
    UseCard(repairtest::Base().image);
    test_ui::ModalAnswer modal(Answers{m_out});
    auto sending = std::make_shared<Signal>();
    Run([&](CZTPLAYDlg& d) {
        const auto watched = WatchedTarget::Install(d, {}, [sending](const platform::Message& m) {
            if (m.message == WM_ENGINE_JOB_PROGRESS) sending->Set();
        });
        for (int r = 1; r < ListOf(d)->topLevelItemCount(); ++r) Tick(d, {r});
        d.OnSkinButton(ids::kRepair);
        ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
        ASSERT_TRUE(sending->WaitFor(std::chrono::milliseconds(kJobTimeoutMs))) << "no progress was sent";
        KMRL_StopCtrl(d.m_pCtrl[0]);
        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_TRUE(d.m_pJobTable.empty());
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_TRUE(FindCtrl(&d, ids::kOpen)->isEnabled());
        EXPECT_FALSE(BarOf(d)->isVisible());
    });
}

}  // namespace
