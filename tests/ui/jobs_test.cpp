// The card jobs of the main window on the real engine and a card image opened at start-up:
// ticked groups saved as AVI files and as KML, deleted and unlocked on the card, with the
// progress bar, the questions, the reload and the reselection after the job; refusals while a
// job runs, a refused hand-over and a failed job leave the window usable.

#include "ui/JobsWindow.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/ReadOnlyView.h"
#include "common/TestFiles.h"
#include "common/TimeZone.h"
#include "engine/base/EngineMessages.h"
#include "engine/kml_points.h"
#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/CardLayout.h"
#include "ui/ColorCStatic.h"
#include "ui/FormatDlg.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/UiText.h"

namespace jobs_test {
namespace {

namespace fs = std::filesystem;

using namespace jobs_ui;

QAction* MenuItem(QMenu* menu, int command) {
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command) return a;
    static QAction none;
    ADD_FAILURE() << "no item " << command;
    return &none;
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

// Deleting ticked trips: OK asked once, the list reloads with the trips left and the current
// recording is selected again, moved back by the deleted recordings before it (and no further
// back than the first); the slots not deleted keep their bytes.
TEST_F(JobsTest, DeleteAskedYesReloadsAndKeepsTheCurrentRecording) {
    const struct {
        const char* name;
        int current;  // grid row, from 0
        std::initializer_list<int> ticked;
        int resume;  // before the clamp
        double step;
        size_t left;
        int entry, group;  // selected after the reload, the entry from 1
        std::vector<int> kept;
    } cases[] = {
        {"the first trip, the third current", 2, {0}, 1, 1.0, 2, 2, 1, {1, 2}},
        {"the first two, the first current", 0, {0, 1}, -1, 0.5, 1, 1, 0, {2}},
    };
    const fs::path three = exporttest::CachedRecordedCard(exporttest::ThreeRecordings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseCard(three);
        test_ui::ModalAnswer modal(Answers{m_out, true});
        std::vector<std::vector<uint8_t>> kept;
        for (int slot : c.kept) kept.push_back(cardtest::ReadBytes(m_image, exporttest::SlotAt(slot), 65536));
        Run([&](CZTPLAYDlg& d) {
            GridOf(d)->setCurrentCell(c.current, 1);
            Tick(d, c.ticked);
            modal.Clear();
            d.OnSkinButton(ids::kDelete);
            ASSERT_EQ(modal.Texts(), QStringList{UiText(351)});
            ASSERT_TRUE(d.IsJobBusy());
            EXPECT_EQ(d.m_nResumeEntry, c.resume);
            EXPECT_DOUBLE_EQ(d.m_dProgressStep, c.step);
            ASSERT_TRUE(WaitForJobEnd(d));
            ASSERT_EQ(d.m_pGroupTable.size(), c.left);
            EXPECT_EQ(d.m_nCurEntry, c.entry);
            EXPECT_EQ(d.m_nCurGroup, c.group);
            EXPECT_EQ(d.m_bDeleteMode, 0);
            EXPECT_EQ(d.m_pGroupTable[0].dirIndex, c.kept.front());
        });
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_EQ(cardtest::ReadBytes(m_image, exporttest::SlotAt(c.kept[k]), 65536), kept[k]) << c.kept[k];
    }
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

// While a card job runs (an export reads the card, a delete writes to it), the ToolBox does
// not open (its format, firmware or password write would run beside the job), from its menu
// item nor its command, and in the job's UI state the display's menu shows "Setting" disabled
// even after a popup that had it enabled.
TEST_F(JobsTest, TheToolBoxIsRefusedWhileACardJobRuns) {
    for (int job : {ids::kSave, ids::kDelete}) {
        SCOPED_TRACE(job);
        UseCard(exporttest::CachedRecordedCard(exporttest::ThreeRecordings()));
        test_ui::ModalAnswer modal(Answers{m_out, true});
        Run([&](CZTPLAYDlg& d) {
            CColorCStatic* display = d.findChild<CColorCStatic*>();
            ASSERT_NE(display, nullptr);
            ASSERT_TRUE(MenuItem(display->PreparePopup(), ids::kMenuToolBox)->isEnabled());
            Tick(d, {0});
            if (job == ids::kSave) d.OnCommand(ids::kSave);
            else d.OnSkinButton(job);
            ASSERT_TRUE(d.IsJobBusy());
            modal.Clear();
            QMenu* menu = display->PreparePopup();
            if (d.m_nUIState == 7) {
                EXPECT_FALSE(MenuItem(menu, ids::kMenuToolBox)->isEnabled());
            }
            EXPECT_EQ(d.m_nUIState == 7, job == ids::kSave);
            MenuItem(menu, ids::kMenuToolBox)->trigger();
            d.OnCommand(ids::kMenuToolBox);
            d.OnCommand(ids::kToolBox);
            EXPECT_TRUE(modal.Shown().empty()) << modal.Shown().front().className.toStdString();
            ASSERT_TRUE(WaitForJobEnd(d));
            EXPECT_TRUE(MenuItem(display->PreparePopup(), ids::kMenuToolBox)->isEnabled());
        });
    }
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

// Three trips of one recording each, the second locked.
fs::path LockedCard(const fs::path& made) {
    std::vector<std::string> args;
    for (int slot : {0, 1, 2}) args.insert(args.end(), {"--recording", std::to_string(slot) + ":frames=10,fps=10,start=24-5-17-8-" + std::to_string(slot) + "-0"});
    args.insert(args.end(), {"--locked", "1=10"});
    return cardtest::MakeCard(made, cardtest::k8GiBSectors, args).isNull() ? fs::path() : made;
}

// Unlocking the locked trip: asked once, the lock flags of its recordings cleared on the card
// and in the reloaded list; nothing else of the card changes.
TEST_F(JobsTest, UnlockChangesOnlyTheLockMap) {
    UseCard(LockedCard(m_dir.path() / "locked.img"));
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

// A damaged recording ticked and repaired without a backup folder: 336, the source reloaded,
// the window back.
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
        EXPECT_EQ(d.m_pJobTable[0].szBasePath[0], u'\0') << "a repair writes no file of its own";
        EXPECT_EQ(d.m_bRepairMode, 0);
        ASSERT_TRUE(WaitForJobEnd(d));
        EXPECT_TRUE(modal.Texts().contains(UiText(336))) << modal.Texts().join("|").toStdString();
        // The user has no backup folder, and a repair never asks for one.
        EXPECT_TRUE(d.m_strBackupFolder.isEmpty());
        for (unsigned folderText : {326u, 327u}) EXPECT_FALSE(modal.Texts().contains(UiText(folderText)));
        for (const auto& shown : modal.Shown()) EXPECT_NE(shown.className, QStringLiteral("QFileDialog"));
        EXPECT_EQ(d.m_bRepairStarted, 0);
        ASSERT_EQ(d.m_pGroupTable.size(), count);
        EXPECT_EQ(d.m_nUIState, 3);
        // The repaired recording is whole now, and plays.
        EXPECT_EQ(d.m_pGroupTable[1].damaged, 0);
        auto* player = static_cast<MediaPlayCtrl*>(d.m_pPlayer);
        auto* position = qobject_cast<QAbstractSlider*>(FindCtrl(&d, ids::kPositionSlider));
        ASSERT_NE(position, nullptr);
        KMRL_PlayIndex(player, 1);
        if (!KMRL_IsPlaying(player)) d.OnCommand(ids::kPlayPause);
        EXPECT_TRUE(KMRL_IsPlaying(player));
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return position->maximum() > 0 && position->value() >= 3; }, kJobTimeoutMs))
            << "at " << position->value() << " of " << position->maximum();
    });
}

// A write-protected card (its lock switch on: the card's folder mounted read-only) opens and
// plays. The save and the KML job give their files; delete, unlock and repair start and end as
// jobs that cannot write, with 328, the one message that names the lock, and a usable window;
// the card stays as it was, and while 328 is up the ticked rows show their padlock as before. The
// ToolBox shows the time zone the card holds (its write at the
// opening failed), and the password change names the drive (314).
TEST_F(JobsTest, EachCommandOnAWriteProtectedCardSaysWhatItIs) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path zoned = exporttest::CachedRecordedCard(exporttest::ThreeRecordings(), {"--timezone", "3"});
    const struct {
        const char* name;
        fs::path card;
        int button;  // a skin button, or SAVE
        std::vector<int> ticked;
        QStringList texts;  // of the boxes shown, in order
        std::string file;   // the extension of the one file written, or none
    } cases[] = {
        {"save", zoned, ids::kSave, {0}, {}, ".avi"},
        {"KML", zoned, ids::kKml, {0}, {}, ".kml"},
        {"delete", zoned, ids::kDelete, {1}, {UiText(351), UiText(328)}, ""},
        {"unlock", LockedCard(m_dir.path() / "locked.img"), ids::kUnlock, {1}, {UiText(352), UiText(328)}, ""},
        {"repair", repairtest::Base().image, ids::kRepair, {0, 1}, {UiText(328)}, ""},
    };
    testutil::ScopedTimeZone zone("<+05>-5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_card.reset();
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        const testutil::TempDir folder;
        cardtest::CopyImage(c.card, folder / "card.img");
        const cardtest::Fingerprint before = cardtest::FingerprintOf(folder / "card.img");
        testutil::ReadOnlyView view(folder.path());
        if (!view.ok()) GTEST_SKIP() << "no read-only bind mount here";
        m_card = std::make_unique<cardtest::ImageCard>(view / "card.img");
        test_ui::ModalAnswer modal(Answers{m_out, true});
        Run([&](CZTPLAYDlg& d) {
            ASSERT_GE(d.m_pGroupTable.size(), 3u) << "the card did not open";
            // A row as the list shows it: its text, and its picture (padlock or none).
            const auto rowLooks = [&](int r) {
                QTreeWidgetItem* item = ListOf(d)->topLevelItem(r);
                return item->text(0).toStdString() + " " + std::to_string(item->icon(0).cacheKey());
            };
            std::vector<std::string> ticked, whileSaid;
            for (int r : c.ticked) {
                ListOf(d)->topLevelItem(r)->setCheckState(0, Qt::Checked);
                ticked.push_back(rowLooks(r));
            }
            modal.SetHandler([&](QDialog* shown) {
                auto* box = qobject_cast<QMessageBox*>(shown);
                if (box && box->text() == UiText(328))
                    for (int r : c.ticked) whileSaid.push_back(rowLooks(r));
                Answers{m_out, true}(shown);
            });
            modal.Clear();
            if (c.button == ids::kSave) d.OnCommand(ids::kSave);
            else d.OnSkinButton(c.button);
            ASSERT_TRUE(WaitForJobEnd(d));
            EXPECT_EQ(modal.Texts().join(" | ").toStdString(), c.texts.join(" | ").toStdString());
            if (c.texts.contains(UiText(328))) {
                EXPECT_EQ(whileSaid, ticked);
            }
            EXPECT_EQ(d.m_nUIState, 3);
            EXPECT_EQ(d.m_pJobTable.size(), 0u);
            EXPECT_EQ(d.m_bDeleteMode + d.m_bUnlockMode + d.m_bRepairStarted, 0);
            if (!c.file.empty()) {
                const fs::path file = ExpectOneFile(c.file, "G");
                if (c.file == ".avi" && !file.empty()) EXPECT_EQ(exporttest::DecodeComplaints(file), "");
            }
            if (c.card != zoned) return;
            CFormatDlg toolbox(&d);
            toolbox.show();
            auto* label = qobject_cast<QLabel*>(FindCtrl(&toolbox, CFormatDlg::kTimeZoneLabel));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text().toStdString(), "The current time zone is GMT +3");
            for (int edit : {CFormatDlg::kNewPassword, CFormatDlg::kConfirmPassword})
                qobject_cast<QLineEdit*>(FindCtrl(&toolbox, edit))->setText("abc");
            modal.Clear();
            QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(&toolbox, CFormatDlg::kSetPassword)),
                              Qt::LeftButton);
            EXPECT_EQ(modal.Texts().join(" | ").toStdString(),
                      UiText(314).replace("%c", QChar::fromLatin1(m_card->Letter())).toStdString());
            toolbox.close();
        });
        m_card.reset();
        if (c.file.empty()) EXPECT_TRUE(OutFiles(".avi").empty() && OutFiles(".kml").empty());
        EXPECT_EQ(cardtest::FingerprintOf(folder / "card.img"), before) << "the write-protected card was written";
    }
}

// With nothing ticked each command opens the backup dialog (on the current trip, or on the
// damaged recordings for a repair); the record of the first row runs as the window's job to
// its end.
TEST_F(JobsTest, JobsThroughTheBackupDialogRunToTheirEnd) {
    const fs::path three = exporttest::CachedRecordedCard(exporttest::ThreeRecordings());
    const fs::path locked = LockedCard(m_dir.path() / "locked.img");
    const struct Case {
        const char* name;
        fs::path card;
        int button;  // a skin button, or SAVE
        int row;     // the current trip
        std::function<void(CZTPLAYDlg&, const QStringList&)> after;
    } cases[] = {
        {"save", three, ids::kSave, 2,
         [&](CZTPLAYDlg& d, const QStringList&) {
             EXPECT_EQ(d.m_pGroupTable.size(), 3u);
             ExpectOneFile(".avi", "F2024-05-17-08-02-00");
         }},
        {"delete", three, ids::kDelete, 2,
         [&](CZTPLAYDlg& d, const QStringList&) {
             EXPECT_EQ(d.m_pGroupTable.size(), 2u);
             // The selection falls back onto the last recording left.
             EXPECT_EQ(d.m_nCurEntry, 2);
         }},
        {"KML", three, ids::kKml, 1,
         [&](CZTPLAYDlg& d, const QStringList&) {
             EXPECT_EQ(d.m_pGroupTable.size(), 3u);
             const fs::path kml = ExpectOneFile(".kml", "F2024-05-17-08-01-00");
             if (!kml.empty() && testutil::HaveProgram("xmllint")) {
                 EXPECT_EQ(testutil::RunCommand({"xmllint", "--noout", kml.string()}, true).exitCode, 0);
             }
         }},
        {"unlock", locked, ids::kUnlock, 1,
         [&](CZTPLAYDlg& d, const QStringList&) {
             ASSERT_EQ(d.m_pGroupTable.size(), 3u);
             for (const auto& e : d.m_pGroupTable) EXPECT_FALSE(CZTPLAYDlg::IsLocked(e));
         }},
        {"repair", repairtest::Base().image, ids::kRepair, 0,
         [&](CZTPLAYDlg& d, const QStringList& texts) {
             EXPECT_TRUE(texts.contains(UiText(336))) << texts.join("|").toStdString();
             EXPECT_EQ(d.m_bRepairStarted, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.card.empty());
        UseCard(c.card);
        for (const auto& e : fs::directory_iterator(m_out)) fs::remove(e.path());
        test_ui::ModalAnswer modal(Answers{m_out, true, {0}});
        Run([&](CZTPLAYDlg& d) {
            const auto first = std::find_if(d.m_pGroupTable.begin(), d.m_pGroupTable.end(),
                                            [&](const CZTPLAYDlg::RecordingEntry& e) { return e.row == c.row; });
            ASSERT_NE(first, d.m_pGroupTable.end());
            const int s = static_cast<int>(first - d.m_pGroupTable.begin());
            GridOf(d)->setCurrentCell(s, 1);
            d.CheckGridFileIndx(s + 1);
            d.m_nCurGroup = c.row;
            modal.Clear();
            if (c.button == ids::kSave) d.OnCommand(ids::kSave);
            else d.OnSkinButton(c.button);
            ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
            EXPECT_EQ(d.m_pJobTable.size(), 1u);
            EXPECT_EQ(d.m_nUIState, 7);
            ASSERT_TRUE(WaitForJobEnd(d));
            EXPECT_EQ(d.m_nUIState, 3);
            EXPECT_EQ(d.m_bDeleteMode + d.m_bUnlockMode + d.m_bKmlMode + d.m_bRepairMode, 0);
            c.after(d, modal.Texts());
        });
    }
}

// Four recordings that start in the same second, as after the recorder's clock was reset: the
// first, locked, is a row of its own (640x480, two seconds); the three after it, 320x240 of one,
// one and three seconds, are the next row.
fs::path SameSecondCard() {
    const auto rec = [](int slot, const char* seconds, const char* size) {
        return exporttest::Recording{
            slot, {"--seconds", seconds, "--fps", "10", "--size", size, "--start", exporttest::Start(0)}};
    };
    return exporttest::CachedRecordedCard(
        {rec(0, "2", "640x480"), rec(1, "1", "320x240"), rec(2, "1", "320x240"), rec(3, "3", "320x240")},
        {"--locked", "0=10"});
}

// Records of one request whose names would be the same (two rows whose first recordings start
// in the same second, or two recordings of the backup dialog that do) keep a file each, with
// its own recording, as AVI files and as KML; the same request again adds its files under the
// next free numbers and leaves the first ones as they were.
TEST_F(JobsTest, RecordsThatStartInOneSecondKeepAFileEach) {
    const fs::path card = SameSecondCard();
    ASSERT_FALSE(card.empty());
    using Check = std::function<void(const fs::path&)>;
    const auto video = [](int width, int height, int frames) -> Check {
        return [=](const fs::path& f) {
            const exporttest::Probe p = exporttest::ProbeFile(f);
            EXPECT_EQ(p.width, width);
            EXPECT_EQ(p.height, height);
            EXPECT_EQ(p.frames, frames);
        };
    };
    const auto track = [this](std::vector<uint32_t> inSlots) -> Check {
        return [this, inSlots](const fs::path& f) {
            std::vector<kmltest::Point> points;
            for (uint32_t slot : inSlots) {
                const auto of = kmltest::PointsOfRecords(kmltest::GpsAreaOfSlot(m_image, slot));
                points.insert(points.end(), of.begin(), of.end());
            }
            kmltest::ExpectPoints(f, points);
        };
    };
    const struct Case {
        const char* name;
        int command;
        std::vector<int> ticked;      // list rows; none: the backup dialog on the second row
        std::vector<int> dialogRows;  // ticked in the backup dialog
        std::vector<std::pair<std::string, Check>> files;  // of the first request, in record order
        std::vector<std::string> again;                    // the same files of the second request
    } cases[] = {
        {"saved by group", ids::kSave, {0, 1}, {},
         {{"G2024-05-17-08-00-00-0.avi", video(640, 480, 20)}, {"G2024-05-17-08-00-00-1.avi", video(320, 240, 50)}},
         {"G2024-05-17-08-00-00-2.avi", "G2024-05-17-08-00-00-3.avi"}},
        {"saved through the backup dialog", ids::kSave, {}, {0, 2},
         {{"F2024-05-17-08-00-00-0.avi", video(320, 240, 10)}, {"F2024-05-17-08-00-00-1.avi", video(320, 240, 30)}},
         {"F2024-05-17-08-00-00-2.avi", "F2024-05-17-08-00-00-3.avi"}},
        {"KML by group", ids::kKml, {0, 1}, {},
         {{"G2024-05-17-08-00-00.kml", track({0})}, {"G2024-05-17-08-00-00-1.kml", track({1, 2, 3})}},
         {"G2024-05-17-08-00-00-2.kml", "G2024-05-17-08-00-00-3.kml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseCard(card);
        for (const auto& e : fs::directory_iterator(m_out)) fs::remove(e.path());
        test_ui::ModalAnswer modal(Answers{m_out, true, c.dialogRows});
        Run([&](CZTPLAYDlg& d) {
            ASSERT_EQ(d.m_pGroupTable.size(), 4u);
            ASSERT_EQ(ListOf(d)->topLevelItemCount(), 2);
            ASSERT_TRUE(CZTPLAYDlg::IsLocked(d.m_pGroupTable[0]));
            std::map<std::string, uint64_t> earlier;
            std::vector<std::string> names;
            for (int request = 0; request < 2; ++request) {
                SCOPED_TRACE(request == 0 ? "first request" : "second request");
                if (c.ticked.empty()) {
                    GridOf(d)->setCurrentCell(1, 1);
                    d.CheckGridFileIndx(2);
                    d.m_nCurGroup = 1;
                }
                for (int r : c.ticked) ListOf(d)->topLevelItem(r)->setCheckState(0, Qt::Checked);
                d.OnCommand(c.command);
                ASSERT_TRUE(d.IsJobBusy()) << modal.Texts().join("|").toStdString();
                ASSERT_EQ(d.m_pJobTable.size(), 2u);
                ASSERT_TRUE(WaitForJobEnd(d));
                const std::map<std::string, uint64_t> files = testutil::FolderInodes(m_out);
                for (size_t k = 0; k < c.files.size(); ++k)
                    names.push_back(request == 0 ? c.files[k].first : c.again[k]);
                std::vector<std::string> sorted = names;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(testutil::FolderEntries(m_out), sorted);
                for (size_t k = 0; k < c.files.size(); ++k) {
                    const std::string& name = request == 0 ? c.files[k].first : c.again[k];
                    SCOPED_TRACE(name);
                    c.files[k].second(m_out / name);
                }
                for (const auto& [name, inode] : earlier) EXPECT_EQ(files.at(name), inode) << name << " replaced";
                earlier = files;
            }
        });
    }
}

// The window as the X server shows it while an export runs, its bar at the first step: the
// worker waits at its first progress message until the picture is taken.
TEST_F(JobsTest, ScreenshotOfTheWindowDuringAnExport) {
    bool ran = false;
    if (!test_ui::UnderXvfb("JobsTest.ScreenshotOfTheWindowDuringAnExport", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + "/jobs-export.png"));
        return;
    }
    QDir().mkpath(test_ui::ShotDir());
    test_ui::ModalAnswer modal(Answers{m_out});
    auto shot = std::make_shared<Signal>();
    struct Release {
        std::shared_ptr<Signal> signal;
        ~Release() { signal->Set(); }
    };
    Run([&](CZTPLAYDlg& d) {
        const Release release{shot};
        auto first = std::make_shared<std::atomic<bool>>(true);
        const auto watched = WatchedTarget::Install(d, [shot, first](const platform::Message& m) {
            if (m.message == WM_ENGINE_JOB_PROGRESS && first->exchange(false))
                shot->WaitFor(std::chrono::milliseconds(kJobTimeoutMs));
        });
        Tick(d, {0, 1, 2});
        d.OnCommand(ids::kSave);
        ASSERT_TRUE(d.IsJobBusy());
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return BarOf(d)->GetPos() == 33; }, kJobTimeoutMs));
        const QImage picture = test_ui::GrabOnScreen(d);
        EXPECT_TRUE(picture.save(test_ui::ShotDir() + "/jobs-export.png"));
    });
}

}  // namespace
}  // namespace jobs_test
