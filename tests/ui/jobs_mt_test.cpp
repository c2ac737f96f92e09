// The main window's card jobs across its threads: the job worker posts and sends its progress
// to the UI thread while the window moves its bar, a stop from the UI thread meets a worker that
// waits for the window's answer, a card pulled under an export is met by the worker and the
// card monitor, and the window closes with the worker's thread gone.

#include "ui/JobsWindow.h"

#include <QMessageBox>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineMessages.h"
#include "engine/ZT.h"
#include "ui/ModalAnswer.h"
#include "ui/UiText.h"

namespace jobs_mt_test {
namespace {

namespace fs = std::filesystem;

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

// A trip of one second, then a minute later a trip of three.
std::vector<exporttest::Recording> ShortThenLongerTrip() {
    return {{0, exporttest::Small(0)},
            {1, {"--seconds", "3", "--fps", "10", "--size", "320x240", "--start", exporttest::Start(1)}}};
}

// The card pulled while the second trip's file is written, the first trip's file complete: on
// the worker's thread at the first second of the second trip the card stops giving data, so
// the job's next read fails. The removal of the card reaches the window before the job's
// failure, while its message is shown, or after it (found by the card monitor). Each way the
// job fails with its message, the first file stays whole, the second is removed, and the
// window is left with its source closed (its buttons as at start-up) and usable.
TEST_F(JobsThreads, ACardPulledDuringAnExportFailsTheJobAndClosesTheSource) {
    const fs::path trips = exporttest::CachedRecordedCard(ShortThenLongerTrip());
    enum class Removal { kBeforeTheFailure, kWhileItsMessageIsShown, kAfterIt };
    struct Pull {
        fs::path image;
        Removal removal;
        std::atomic<int> seconds{0};
        std::atomic<bool> pulled{false};
    };
    const struct {
        const char* name;
        Removal removal;
    } cases[] = {{"before the failure", Removal::kBeforeTheFailure},
                 {"while its message is shown", Removal::kWhileItsMessageIsShown},
                 {"after it", Removal::kAfterIt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseCard(trips);
        for (const fs::path& f : OutFiles(".avi")) fs::remove(f);
        auto pull = std::make_shared<Pull>();
        pull->image = m_image;
        pull->removal = c.removal;
        CZTPLAYDlg* window = nullptr;
        test_ui::ModalAnswer modal([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box && box->text() == UiText(328) && c.removal == Removal::kWhileItsMessageIsShown) {
                fs::remove(m_image);
                KMRL_OnCardRemoved(1);
                EXPECT_TRUE(testing_qt::ProcessUntil([&] { return window->m_nUIState == 2; }, kJobTimeoutMs));
            }
            Answers{m_out}(dialog);
        });
        Run([&](CZTPLAYDlg& d) {
            window = &d;
            ASSERT_EQ(ListOf(d)->topLevelItemCount(), 2);
            const auto watched = WatchedTarget::Install(d, [pull](const platform::Message& m) {
                if (m.message != WM_ENGINE_JOB_PROGRESS || ++pull->seconds != 2) return;
                // Removed before the failure, the card's node goes as well and its removal is
                // reported at once; otherwise its first sector still answers the card monitor.
                const bool gone = pull->removal == Removal::kBeforeTheFailure;
                ASSERT_EQ(::truncate(pull->image.c_str(), gone ? 0 : exporttest::SlotAt(1)), 0);
                pull->pulled = true;
                if (gone) {
                    fs::remove(pull->image);
                    KMRL_OnCardRemoved(1);
                }
            });
            Tick(d, {0, 1});
            modal.Clear();
            d.OnCommand(ids::kSave);
            ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
            ASSERT_TRUE(
                testing_qt::ProcessUntil([&] { return !d.IsJobBusy() && !modal.Texts().isEmpty(); }, kJobTimeoutMs))
                << modal.Texts().join("|").toStdString();
            if (c.removal == Removal::kAfterIt) {
                EXPECT_EQ(d.m_nUIState, 3);
                fs::remove(m_image);
            }
            ASSERT_TRUE(testing_qt::ProcessUntil([&] { return d.m_nUIState == 2; }, kJobTimeoutMs))
                << "state " << d.m_nUIState;
            EXPECT_TRUE(pull->pulled);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(328)});
            EXPECT_TRUE(d.m_pJobTable.empty());
            EXPECT_EQ(d.m_bJobRunning, 0);
            EXPECT_FALSE(BarOf(d)->isVisible());
            EXPECT_EQ(ListOf(d)->topLevelItemCount(), 0);
            EXPECT_TRUE(FindCtrl(&d, ids::kOpen)->isEnabled());
            for (int id : {ids::kSave, ids::kPlayPause, ids::kDelete, ids::kUnlock, ids::kRepair, ids::kKml})
                EXPECT_FALSE(FindCtrl(&d, id)->isEnabled()) << id;
        });
        const std::vector<fs::path> files = OutFiles(".avi");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), "G2024-05-17-08-00-00-0.avi");
        if (testutil::HaveProgram("ffmpeg")) {
            EXPECT_EQ(exporttest::DecodeComplaints(files[0]), "");
            EXPECT_EQ(exporttest::ProbeFile(files[0]).frames, 10);
        }
    }
}

}  // namespace
}  // namespace jobs_mt_test
