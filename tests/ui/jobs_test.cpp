// The card jobs of the main window on the real engine and a card image opened at start-up:
// ticked groups saved as AVI files and as KML, deleted and unlocked on the card, with the
// progress bar, the questions, the reload and the reselection after the job; refusals while a
// job runs, a refused hand-over and a failed job leave the window usable.

#include <gtest/gtest.h>

// Before Qt, whose "slots" keyword the repair cards use as a name.
#include "engine/repairjob_cards.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/EngineMessages.h"
#include "engine/ZT.h"
#include "engine/exportjob_cards.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/CardLayout.h"
#include "storage/wdisksystem_cards.h"
#include "ui/BackUpDlg.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/ModalAnswer.h"
#include "ui/Settings.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace fs = std::filesystem;

namespace {

constexpr int kJobTimeoutMs = 60000;

CColorListCtrl* ListOf(CZTPLAYDlg& d) { return dynamic_cast<CColorListCtrl*>(FindCtrl(&d, ids::kList)); }
CGridCtrl* GridOf(CZTPLAYDlg& d) { return dynamic_cast<CGridCtrl*>(FindCtrl(&d, ids::kGrid)); }
CTextProgressCtrl* BarOf(CZTPLAYDlg& d) { return dynamic_cast<CTextProgressCtrl*>(FindCtrl(&d, ids::kProgress)); }

void Tick(CZTPLAYDlg& d, std::initializer_list<int> rows) {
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

bool WaitForJobEnd(CZTPLAYDlg& d) { return testing_qt::ProcessUntil([&] { return !d.IsJobBusy(); }, kJobTimeoutMs); }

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

    testutil::TempDir m_dir;
    fs::path m_out = m_dir.path() / "backup";
    fs::path m_image = m_dir.path() / "card.img";
    std::unique_ptr<cardtest::ImageCard> m_card;
};

// Two ticked trips give two records, one per trip, with the trip's first recording, its
// count and its gapless start in the base path; the bar reaches its end and the files are
// whole AVI files.
TEST_F(JobsTest, SavingTwoTickedTripsWritesOneFilePerTrip) {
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

// A trip's route as KML: the file passes xmllint; after the job the state of a card is back.
TEST_F(JobsTest, KmlOfATickedTripIsWellFormed) {
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        Tick(d, {1});
        d.OnCommand(ids::kKml);
        ASSERT_TRUE(d.IsJobBusy());
        ASSERT_EQ(d.m_pJobTable.size(), 1u);
        EXPECT_TRUE(d.m_strJobBase.endsWith("G2024-05-17-08-01-00"));
        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_EQ(d.m_bKmlMode, 0);
    });
    const std::vector<fs::path> files = OutFiles(".kml");
    ASSERT_EQ(files.size(), 1u);
    if (testutil::HaveProgram("xmllint")) {
        EXPECT_EQ(testutil::RunCommand({"xmllint", "--noout", files[0].string()}, true).exitCode, 0);
    }
}

// Deleting the first trip while the third is current: OK asked once, the list reloads with
// two trips and the third recording (now the second) is selected again; the other slots'
// bytes stay as they were.
TEST_F(JobsTest, DeleteAskedYesReloadsAndKeepsTheCurrentRecording) {
    test_ui::ModalAnswer modal(Answers{m_out, true});
    const auto slot1 = cardtest::ReadBytes(m_image, exporttest::SlotAt(1), 65536);
    const auto slot2 = cardtest::ReadBytes(m_image, exporttest::SlotAt(2), 65536);
    Run([&](CZTPLAYDlg& d) {
        GridOf(d)->setCurrentCell(2, 1);
        Tick(d, {0});
        modal.Clear();
        d.OnSkinButton(ids::kDelete);
        ASSERT_EQ(modal.Texts(), QStringList{UiText(351)});
        ASSERT_TRUE(d.IsJobBusy());
        EXPECT_EQ(d.m_nResumeEntry, 1);
        EXPECT_DOUBLE_EQ(d.m_dProgressStep, 1.0);
        ASSERT_TRUE(WaitForJobEnd(d));
        ASSERT_EQ(d.m_pGroupTable.size(), 2u);
        EXPECT_EQ(d.m_nCurEntry, 2);
        EXPECT_EQ(d.m_nCurGroup, 1);
        EXPECT_EQ(d.m_bDeleteMode, 0);
        EXPECT_EQ(d.m_pGroupTable[0].dirIndex, 1);
    });
    EXPECT_EQ(cardtest::ReadBytes(m_image, exporttest::SlotAt(1), 65536), slot1);
    EXPECT_EQ(cardtest::ReadBytes(m_image, exporttest::SlotAt(2), 65536), slot2);
}

// Cancel of either question changes nothing on the card and leaves no mode behind.
TEST_F(JobsTest, QuestionsAnsweredNoChangeNothing) {
    test_ui::ModalAnswer modal(Answers{m_out, false});
    const cardtest::Fingerprint before = cardtest::FingerprintOf(m_image);
    Run([&](CZTPLAYDlg& d) {
        for (int button : {ids::kDelete, ids::kUnlock}) {
            Tick(d, {0, 1});
            modal.Clear();
            d.OnSkinButton(button);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(button == ids::kDelete ? 351 : 352)});
            EXPECT_FALSE(d.IsJobBusy());
            EXPECT_EQ(d.m_bDeleteMode + d.m_bUnlockMode, 0);
            EXPECT_EQ(ListOf(d)->topLevelItem(0)->checkState(0), Qt::Unchecked);
            EXPECT_EQ(d.m_pGroupTable.size(), 3u);
        }
    });
    EXPECT_EQ(cardtest::FingerprintOf(m_image), before);
}

// While a job runs, every other job command is refused and the job completes.
TEST_F(JobsTest, JobCommandsWhileAJobRunsAreRefused) {
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        Tick(d, {0, 1, 2});
        d.OnCommand(ids::kSave);
        ASSERT_TRUE(d.IsJobBusy());
        const std::vector<GroupTaskEntry> records = d.m_pJobTable;
        const GroupTaskEntry* storage = d.m_pJobTable.data();
        modal.Clear();
        Tick(d, {1});
        for (int id : {ids::kDelete, ids::kUnlock, ids::kRepair, ids::kKml}) d.OnSkinButton(id);
        d.OnCommand(ids::kSave);
        EXPECT_TRUE(modal.Shown().empty());
        EXPECT_EQ(d.m_pJobTable.data(), storage);
        ASSERT_EQ(d.m_pJobTable.size(), records.size());
        EXPECT_EQ(d.m_bDeleteMode + d.m_bUnlockMode + d.m_bKmlMode, 0);
        ASSERT_TRUE(WaitForJobEnd(d));
    });
    EXPECT_EQ(OutFiles(".avi").size(), 3u);
}

// A backup folder too long for the records' path field is refused with 305 before anything
// reaches the engine; the window stays usable.
TEST_F(JobsTest, AFolderTooLongForTheRecordIsRefused) {
    fs::path deep = m_out;
    while (deep.string().size() < 260) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    test_ui::ModalAnswer modal(Answers{deep});
    Run([&](CZTPLAYDlg& d) {
        Tick(d, {0});
        modal.Clear();
        d.OnCommand(ids::kSave);
        EXPECT_EQ(modal.Texts(), QStringList{UiText(305)});
        EXPECT_FALSE(d.IsJobBusy());
        EXPECT_TRUE(d.m_pJobTable.empty());
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_FALSE(BarOf(d)->isVisible());
    });
}

// A failed job's only end message (8032, -9): 328, the records freed, the modes cleared, the
// source reloaded and the state of a card back.
TEST_F(JobsTest, AFailedJobEndsWithMessage328AndAUsableWindow) {
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        Tick(d, {0});
        d.OnCommand(ids::kSave);
        ASSERT_TRUE(WaitForJobEnd(d));
        // The job's state as a delete leaves it, then the engine's failure message.
        d.m_pJobTable.assign(1, GroupTaskEntry{});
        d.m_bJobRunning = 1;
        d.m_bDeleteMode = 1;
        d.SetButtonState(7);
        modal.Clear();
        d.MessageTarget()->Post(platform::Message{WM_ENGINE_ERROR, 0, kEngineJobFailed, nullptr});
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return !modal.Shown().empty() && !d.IsJobBusy(); }));
        EXPECT_EQ(modal.Texts(), QStringList{UiText(328)});
        EXPECT_TRUE(d.m_pJobTable.empty());
        EXPECT_EQ(d.m_bDeleteMode, 0);
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_TRUE(FindCtrl(&d, ids::kOpen)->isEnabled());
        EXPECT_EQ(d.m_pGroupTable.size(), 3u);
        // Another code changes nothing.
        modal.Clear();
        d.m_bJobRunning = 1;
        d.MessageTarget()->Post(platform::Message{WM_ENGINE_ERROR, 0, -1, nullptr});
        QCoreApplication::processEvents();
        EXPECT_TRUE(modal.Shown().empty());
        EXPECT_TRUE(d.IsJobBusy());
        d.m_bJobRunning = 0;
    });
}

// Unlocking the locked trip: asked once, the lock flags of its recordings cleared on the card
// and in the reloaded list; nothing else of the card changes.
TEST_F(JobsTest, UnlockChangesOnlyTheLockMap) {
    std::vector<std::string> args;
    for (int slot : {0, 1, 2}) args.insert(args.end(), {"--recording", std::to_string(slot) + ":frames=10,fps=10,start=24-5-17-8-" + std::to_string(slot) + "-0"});
    args.insert(args.end(), {"--locked", "1=10"});
    const fs::path made = m_dir.path() / "locked.img";
    ASSERT_FALSE(cardtest::MakeCard(made, cardtest::k8GiBSectors, args).isNull());
    UseCard(made);
    const uint64_t lockMap = card::RootSectorAddress(cardtest::k8GiBRootAddress, card::kLockMapRootSector);
    const auto mapBefore = cardtest::ReadBytes(m_image, lockMap, 512);
    cardtest::Fingerprint before;
    test_ui::ModalAnswer modal(Answers{m_out, true});
    Run([&](CZTPLAYDlg& d) {
        // As the start-up left it (it writes the card's time zone).
        before = cardtest::FingerprintOf(m_image);
        ASSERT_EQ(d.m_pGroupTable.size(), 3u);
        ASSERT_TRUE(CZTPLAYDlg::IsLocked(d.m_pGroupTable[1]));
        Tick(d, {1});
        modal.Clear();
        d.OnSkinButton(ids::kUnlock);
        EXPECT_EQ(modal.Texts(), QStringList{UiText(352)});
        ASSERT_TRUE(d.IsJobBusy());
        ASSERT_TRUE(WaitForJobEnd(d));
        ASSERT_EQ(d.m_pGroupTable.size(), 3u);
        for (const auto& e : d.m_pGroupTable) EXPECT_FALSE(CZTPLAYDlg::IsLocked(e));
        EXPECT_EQ(d.m_bUnlockMode, 0);
        EXPECT_EQ(ListOf(d)->topLevelItem(1)->text(0), "002");
    });
    const auto mapAfter = cardtest::ReadBytes(m_image, lockMap, 512);
    EXPECT_NE(mapAfter, mapBefore);
    // With the old lock map written back the card holds what it held (the job may have
    // written zeros where the image had a hole, so the blocks are not compared).
    cardtest::WriteBytes(m_image, lockMap, mapBefore.data(), mapBefore.size());
    const cardtest::Fingerprint after = cardtest::FingerprintOf(m_image);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.hash, before.hash);
}

// A damaged recording ticked and repaired: 336, the source reloaded, the window back.
TEST_F(JobsTest, RepairOfADamagedTripReportsAndReloads) {
    UseCard(repairtest::Base().image);
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        ASSERT_GE(d.m_pGroupTable.size(), 3u);
        ASSERT_EQ(d.m_pGroupTable[1].damaged, 1);
        const size_t count = d.m_pGroupTable.size();
        Tick(d, {0, 1});
        modal.Clear();
        d.OnSkinButton(ids::kRepair);
        ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
        ASSERT_EQ(d.m_pJobTable.size(), 1u);
        EXPECT_EQ(d.m_bRepairMode, 0);
        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_TRUE(modal.Texts().contains(UiText(336))) << modal.Texts().join("|").toStdString();
        EXPECT_EQ(d.m_bRepairStarted, 0);
        EXPECT_EQ(d.m_pGroupTable.size(), count);
        EXPECT_EQ(d.m_nUIState, 3);
    });
}

// Stop while the repair job waits in its progress message: the stop returns, the job ends
// with its end message and the window is usable again.
TEST_F(JobsTest, StopDuringARepairReturnsAndTheJobEnds) {
    UseCard(repairtest::Base().image);
    test_ui::ModalAnswer modal(Answers{m_out});
    Run([&](CZTPLAYDlg& d) {
        for (int r = 1; r < ListOf(d)->topLevelItemCount(); ++r) Tick(d, {r});
        d.OnSkinButton(ids::kRepair);
        ASSERT_TRUE(d.IsJobBusy());
        // The UI thread does not serve the job's progress message before it stops it.
        KMRL_StopCtrl(d.m_pCtrl[0]);
        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_TRUE(d.m_pJobTable.empty());
        EXPECT_EQ(d.m_nUIState, 3);
        EXPECT_TRUE(FindCtrl(&d, ids::kOpen)->isEnabled());
    });
}

// With nothing ticked the command opens the backup dialog on the current trip; the records
// it builds run as the window's job to their end.
TEST_F(JobsTest, JobsThroughTheBackupDialogRunToTheirEnd) {
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "delete" : "save");
        UseCard(exporttest::CachedRecordedCard(exporttest::ThreeRecordings()));
        test_ui::ModalAnswer modal(Answers{m_out, true, {0}});
        Run([&](CZTPLAYDlg& d) {
            GridOf(d)->setCurrentCell(2, 1);
            d.CheckGridFileIndx(3);
            d.m_nCurGroup = 2;
            modal.Clear();
            if (del) d.OnSkinButton(ids::kDelete);
            else d.OnCommand(ids::kSave);
            ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
            EXPECT_EQ(d.m_pJobTable.size(), 1u);
            EXPECT_EQ(d.m_nUIState, 7);
            ASSERT_TRUE(WaitForJobEnd(d));
            EXPECT_EQ(d.m_pGroupTable.size(), del ? 2u : 3u);
            EXPECT_EQ(d.m_bDeleteMode, 0);
            // After the delete the selection falls back onto the last recording left.
            if (del) {
                EXPECT_EQ(d.m_nCurEntry, 2);
            }
        });
        if (!del) {
            const std::vector<fs::path> files = OutFiles(".avi");
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].filename().string().rfind("F2024-05-17-08-02-00", 0), 0u) << files[0];
        }
    }
}

}  // namespace
