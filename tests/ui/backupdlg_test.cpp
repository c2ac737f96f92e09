// The backup dialog over a main window's group table: the rows each mode offers, the size
// label, the select-all box, the records the action button builds, and what a refused job
// leaves alone (the main window here has no card, so the engine refuses every job).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <functional>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "platform/ProgramFolder.h"
#include "ui/BackUpDlg.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"

namespace backupdlg_test {
namespace {

using Entry = CZTPLAYDlg::RecordingEntry;

// 2024-05-17 08:00:00 on the recorder's clock.
constexpr int64_t kT0 = 1715932800;

Entry MakeEntry(int row, int second, uint8_t dir, uint16_t mib, uint8_t lock = 0, uint8_t damaged = 0) {
    Entry e{};
    e.start = kT0 + second;
    e.end = damaged ? 0 : e.start + 1;
    e.gaplessStart = e.start;
    e.gaplessEnd = e.end;
    e.row = row;
    e.dirIndex = dir;
    e.sizeMiB = mib;
    e.lockFlags = lock;
    e.damaged = damaged;
    return e;
}

QString Label(CBackUpDlg* d) { return qobject_cast<QLabel*>(FindCtrl(d, 1034))->text(); }
QCheckBox* SaveAll(CBackUpDlg* d) { return qobject_cast<QCheckBox*>(FindCtrl(d, 1020)); }
void SetTick(CBackUpDlg* d, int row, bool on) {
    d->List()->topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

class BackUpDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_qt::App();
        platform::SetProgramFolderOverride(m_dir.path());
        m_main = std::make_unique<CZTPLAYDlg>();
        // Row 0 of two recordings, row 1 of eight (locked), row 2 and 3 one damaged each.
        auto& t = m_main->m_pGroupTable;
        t.push_back(MakeEntry(0, 0, 10, 4));
        t.push_back(MakeEntry(0, 1, 11, 4));
        for (int i = 0; i < 8; ++i) t.push_back(MakeEntry(1, 10 + i, static_cast<uint8_t>(20 + i), i == 5 ? 0 : 3, 0x08));
        t.push_back(MakeEntry(2, 30, 40, 2, 0, 1));
        t.push_back(MakeEntry(3, 31, 41, 2, 0, 1));
        m_main->m_nLastEntry = static_cast<int>(t.size()) - 1;
        m_main->m_nCurGroup = 1;
        m_main->m_nResumeEntry = 6;
        m_main->m_strBackupFolder = QStringLiteral("/media/backup/");
    }
    void TearDown() override {
        m_main.reset();
        platform::SetProgramFolderOverride({});
    }

    // Runs the dialog; `inside` acts on it while it is open (message boxes are dismissed).
    void RunDialog(const std::function<void(CBackUpDlg*)>& inside) {
        m_opened = false;
        test_ui::ModalAnswer modal([&](QDialog* dialog) {
            if (auto* d = dynamic_cast<CBackUpDlg*>(dialog)) {
                m_opened = true;
                inside(d);
            }
        });
        CBackUpDlg dialog;
        dialog.exec();
        m_shown = modal.Texts();
    }

    testutil::TempDir m_dir;
    std::unique_ptr<CZTPLAYDlg> m_main;
    QStringList m_shown;
    bool m_opened = false;
};

TEST_F(BackUpDlgTest, SizeLabelFollowsTheTicks) {
    struct Step {
        int row;
        bool on;
        const char* label;
    };
    const Step steps[] = {
        {0, true, "3  MB"}, {1, true, "6  MB"}, {0, false, "3  MB"}, {1, false, "?   MB"}, {5, true, "1  MB"},
    };
    RunDialog([&](CBackUpDlg* d) {
        ASSERT_EQ(d->GetMode(), CBackUpDlg::Mode::kSave);
        ASSERT_EQ(d->List()->topLevelItemCount(), 8);
        EXPECT_EQ(d->List()->topLevelItem(2)->text(0), "G2-3");
        EXPECT_EQ(d->List()->topLevelItem(2)->text(1), "2024/05/17 08:00:12");
        EXPECT_EQ(Label(d), "0   MB");
        for (const Step& s : steps) {
            SetTick(d, s.row, s.on);
            EXPECT_EQ(Label(d), s.label) << s.row;
        }
    });
    m_main->m_bRepairMode = 1;
    RunDialog([&](CBackUpDlg* d) {
        ASSERT_EQ(d->GetMode(), CBackUpDlg::Mode::kRepair);
        ASSERT_EQ(d->List()->topLevelItemCount(), 2);
        EXPECT_EQ(d->List()->topLevelItem(1)->text(0), "4");
        EXPECT_EQ(d->List()->topLevelItem(1)->text(2), "??: ??: ??");
        EXPECT_EQ(Label(d), "?   MB");
        SetTick(d, 0, true);
        EXPECT_EQ(Label(d), "?   MB");
    });
    EXPECT_TRUE(m_opened);
}

TEST_F(BackUpDlgTest, SelectAllTicksEveryRowAndAnUntickClearsIt) {
    RunDialog([&](CBackUpDlg* d) {
        SaveAll(d)->click();
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d->List()->topLevelItem(i)->checkState(0), Qt::Checked);
        EXPECT_EQ(Label(d), "21  MB");
        SetTick(d, 3, false);
        EXPECT_FALSE(SaveAll(d)->isChecked());
    });
    EXPECT_TRUE(m_opened);
}

// Rows 2, 3, 4 and 7 of the row of eight: two records; a refused job (twice) shows 305, keeps
// the dialog open, and leaves the lock flags and the resume index as they were.
TEST_F(BackUpDlgTest, TickedRowsMakeOneRecordPerRunAndARefusalChangesNothing) {
    m_main->m_bUnlockMode = 1;
    RunDialog([&](CBackUpDlg* d) {
        ASSERT_EQ(d->GetMode(), CBackUpDlg::Mode::kUnlock);
        ASSERT_EQ(d->List()->topLevelItemCount(), 8);
        for (int r : {2, 3, 4, 7}) SetTick(d, r, true);
        for (int attempt = 0; attempt < 2; ++attempt) {
            d->OnBnClickedSaveFile();
            EXPECT_TRUE(d->isVisible());
        }
        EXPECT_FALSE(d->JobStarted());
        const auto& jobs = m_main->m_pJobTable;
        ASSERT_GE(jobs.size(), 2u);
        const struct {
            int first, count, dir;
            const char* base;
        } want[] = {{4, 3, 22, "/media/backup/F2024-05-17-08-00-12"}, {9, 1, 27, "/media/backup/F2024-05-17-08-00-17"}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(jobs[i].nFirstIndex, want[i].first);
            EXPECT_EQ(jobs[i].nCount, want[i].count);
            EXPECT_EQ(jobs[i].nDirIndex, want[i].dir);
            EXPECT_EQ(QString::fromStdU16String(jobs[i].szBasePath), want[i].base);
        }
        if (jobs.size() > 2) EXPECT_EQ(jobs[2].nCount, 0);
        EXPECT_DOUBLE_EQ(m_main->m_dJobTotal, 4.0);
    });
    EXPECT_TRUE(m_opened);
    EXPECT_EQ(m_shown, (QStringList{UiText(305), UiText(305)}));
    for (const Entry& e : m_main->m_pGroupTable)
        if (e.row == 1) EXPECT_EQ(e.lockFlags, 0x08);
    EXPECT_EQ(m_main->m_nResumeEntry, 6);
    EXPECT_FALSE(m_main->IsJobBusy());
    // No job: the dialog leaves no mode behind.
    EXPECT_EQ(m_main->m_bUnlockMode, 0);
}

// Two damaged recordings next to each other: a record each, with their own slots.
TEST_F(BackUpDlgTest, NeighbouringDamagedRecordingsGetARecordEach) {
    m_main->m_bRepairMode = 1;
    RunDialog([&](CBackUpDlg* d) {
        SaveAll(d)->click();
        d->OnBnClickedSaveFile();
        const auto& jobs = m_main->m_pJobTable;
        ASSERT_EQ(jobs.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(jobs[i].nFirstIndex, 10 + i);
            EXPECT_EQ(jobs[i].nSecondIndex, 10 + i);
            EXPECT_EQ(jobs[i].nDirIndex, 40 + i);
            EXPECT_EQ(jobs[i].nCount, 1);
        }
    });
    EXPECT_TRUE(m_opened);
    EXPECT_EQ(m_shown, QStringList{UiText(305)});
}

// Without a current row the dialog warns (not in repair mode) and ends at once; the modes of
// the main window are cleared.
TEST_F(BackUpDlgTest, NoCurrentRowWarnsAndEnds) {
    m_main->m_nCurGroup = -1;
    m_main->m_bDeleteMode = 1;
    RunDialog([&](CBackUpDlg*) {});
    EXPECT_FALSE(m_opened);
    EXPECT_EQ(m_shown, QStringList{UiText(303)});
    EXPECT_EQ(m_main->m_bDeleteMode, 0);
}

// A job's records stay with the engine: the button builds nothing while one runs.
TEST_F(BackUpDlgTest, TheButtonLeavesTheRecordsOfARunningJobAlone) {
    m_main->m_pJobTable.assign(1, GroupTaskEntry{});
    m_main->m_pJobTable[0].nCount = 7;
    m_main->m_bJobRunning = 1;
    RunDialog([&](CBackUpDlg* d) {
        SetTick(d, 0, true);
        d->OnBnClickedSaveFile();
    });
    EXPECT_TRUE(m_opened);
    ASSERT_EQ(m_main->m_pJobTable.size(), 1u);
    EXPECT_EQ(m_main->m_pJobTable[0].nCount, 7);
    m_main->m_bJobRunning = 0;
}

// The dialog in each mode as the X server shows it, in <build>/screenshots/.
TEST_F(BackUpDlgTest, ScreenshotsOfEachMode) {
    const struct {
        const char* name;
        uint8_t CZTPLAYDlg::*flag;
    } modes[] = {{"save", nullptr},
                 {"repair", &CZTPLAYDlg::m_bRepairMode},
                 {"delete", &CZTPLAYDlg::m_bDeleteMode},
                 {"unlock", &CZTPLAYDlg::m_bUnlockMode},
                 {"kml", &CZTPLAYDlg::m_bKmlMode}};
    bool ran = false;
    if (!test_ui::UnderXvfb("BackUpDlgTest.ScreenshotsOfEachMode", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const auto& m : modes)
            EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + QStringLiteral("/backup-%1.png").arg(m.name))) << m.name;
        return;
    }
    QDir().mkpath(test_ui::ShotDir());
    for (const auto& m : modes) {
        m_main->m_bRepairMode = m_main->m_bDeleteMode = m_main->m_bUnlockMode = m_main->m_bKmlMode = 0;
        if (m.flag) (*m_main).*(m.flag) = 1;
        RunDialog([&](CBackUpDlg* d) {
            SetTick(d, 0, true);
            if (d->List()->topLevelItemCount() > 2) SetTick(d, 2, true);
            const QImage shot = test_ui::GrabOnScreen(*d);
            EXPECT_TRUE(shot.save(test_ui::ShotDir() + QStringLiteral("/backup-%1.png").arg(m.name))) << m.name;
        });
        EXPECT_TRUE(m_opened) << m.name;
    }
}

}  // namespace
}  // namespace backupdlg_test
