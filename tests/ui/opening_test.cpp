// Opening and closing a source in the real main window on the real engine, as a person does
// it: OPEN and the source dialog (a file, a folder, a card, a card password), files and
// folders dropped on the window, the messages of a source that does not open, and a card that
// goes away while it is open.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/AviFixtures.h"
#include "common/LoopDevice.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "common/TimeZone.h"
#include "engine/ZTSeams.h"
#include "engine/exportjob_cards.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/CardLayout.h"
#include "storage/wdisksystem_cards.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/LocalMapTiles.h"
#include "ui/ModalAnswer.h"
#include "ui/SkinBitmap.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace opening_test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSettingsAddress = cardtest::k8GiBRootAddress + 18 * 512;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A click in the middle of a control, as the user aims.
void Click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << "control " << GetCtrlId(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// What the user does in the source dialog: the radio to click, the text to type into the
// field beside it (nothing for a card), the password to type, and the drive to choose in the
// drive box (the one it shows when empty).
struct SourceChoice {
    int radio = CSourcegetDlg::kDiskRadio;
    int field = 0;
    QString text;
    QString password;
    QString drive;
};

using testutil::ScopedTimeZone;

// What the window shows after an opening.
struct Seen {
    int state = -1;
    bool open = false;
    bool playing = true;
    int paused = -1;
    int files = -1;
    int listRows = -1;
    bool positionEnabled = false;
    QString status;
};

class OpeningTest : public test_ui::MainWindowFixture {
protected:
    void Run(const test_ui::MainWindowStep& whileOpen) { test_ui::RunMainWindow(whileOpen, test_ui::ForgetJob); }

    // Clicks OPEN; the source dialog that comes up is answered with `choice` (or cancelled
    // without one); message boxes are closed. The boxes and dialogs shown are in m_boxes.
    void ClickOpen(CZTPLAYDlg& dialog, std::optional<SourceChoice> choice) {
        m_boxes.Clear();
        m_boxes.SetHandler([choice](QDialog* shown) {
            if (qobject_cast<QMessageBox*>(shown) || !choice) return;
            if (choice->radio) Click(FindCtrl(shown, choice->radio));
            if (choice->field) {
                auto* edit = qobject_cast<QLineEdit*>(FindCtrl(shown, choice->field));
                ASSERT_NE(edit, nullptr);
                edit->clear();
                QTest::keyClicks(edit, choice->text);
            }
            if (!choice->drive.isEmpty()) {
                auto* drives = qobject_cast<QComboBox*>(FindCtrl(shown, CSourcegetDlg::kDriveCombo));
                ASSERT_NE(drives, nullptr);
                const int row = drives->findText(choice->drive);
                ASSERT_GE(row, 0) << choice->drive.toStdString() << " is not in the drive box";
                drives->setCurrentIndex(row);
            }
            if (!choice->password.isEmpty()) {
                auto* edit = qobject_cast<QLineEdit*>(FindCtrl(shown, CSourcegetDlg::kPasswordEdit));
                ASSERT_NE(edit, nullptr);
                ASSERT_TRUE(edit->isEnabled()) << "the password field is enabled for a card with a password";
                QTest::keyClicks(edit, choice->password);
            }
            Click(FindCtrl(shown, CSourcegetDlg::kApply));
        });
        Click(FindCtrl(&dialog, ids::kOpen));
    }

    static Seen Look(CZTPLAYDlg& dialog) {
        auto* player = static_cast<MediaPlayCtrl*>(dialog.m_pPlayer);
        Seen s;
        s.state = dialog.m_nUIState;
        s.open = KMRL_IsOpen(player);
        s.playing = KMRL_IsPlaying(player);
        s.paused = dialog.m_bPaused;
        s.files = dialog.m_nFileCount;
        if (auto* list = dynamic_cast<CColorListCtrl*>(FindCtrl(&dialog, ids::kList))) s.listRows = list->topLevelItemCount();
        if (QWidget* slider = FindCtrl(&dialog, ids::kPositionSlider)) s.positionEnabled = slider->isEnabled();
        s.status = dialog.m_strStatus;
        return s;
    }

    // The first recording is open at its first frame and waits, paused.
    static void ExpectOpenAndPaused(const Seen& s, int state, int files) {
        EXPECT_EQ(s.state, state);
        EXPECT_TRUE(s.open);
        EXPECT_FALSE(s.playing);
        EXPECT_EQ(s.paused, 1);
        EXPECT_EQ(s.files, files);
        EXPECT_EQ(s.status, QStringLiteral("Working"));
    }
    // Nothing open, an empty list; after a failed opening or a removed card the position
    // slider is disabled too (a cancelled dialog leaves it as it was).
    static void ExpectClosed(const Seen& s, bool sliderDisabled = true) {
        EXPECT_EQ(s.state, 2);
        EXPECT_FALSE(s.open);
        EXPECT_EQ(s.listRows, 0);
        if (sliderDisabled) {
            EXPECT_FALSE(s.positionEnabled);
        }
        EXPECT_EQ(s.status, QString());
    }

    // A copy of a one-second fixture recording starting at `minute`.
    fs::path Recording(const fs::path& to, int minute) {
        const avifix::CachedFile made =
            avifix::CachedRecording("--seconds 1 --fps 10 --size 320x240 --start " + exporttest::Start(minute));
        EXPECT_FALSE(made.file.empty());
        fs::create_directories(to.parent_path());
        fs::copy_file(made.file, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // A card image with two recordings, copied from the build's cache.
    fs::path RecordedCard() {
        const fs::path cached = exporttest::CachedRecordedCard({{0, exporttest::Small(0)}, {1, exporttest::Small(1)}});
        EXPECT_FALSE(cached.empty());
        const fs::path image = m_dir / "card.img";
        cardtest::CopyImage(cached, image);
        return image;
    }

    QApplication& m_app = testing_qt::App();
    test_ui::ModalAnswer m_boxes;
};

TEST_F(OpeningTest, FileAndFolderOpenFromTheSourceDialogAndCancelClosesThem) {
    const fs::path folder = m_dir / "trip";
    Recording(folder / "a.avi", 0);
    Recording(folder / "b.avi", 1);
    const struct {
        const char* name;
        SourceChoice choice;
        int files;
    } cases[] = {
        {"one file", {CSourcegetDlg::kFileRadio, CSourcegetDlg::kFileEdit, Q(folder / "b.avi"), {}, {}}, 1},
        {"a folder", {CSourcegetDlg::kPathRadio, CSourcegetDlg::kFolderEdit, Q(folder) + "/", {}, {}}, 2},
    };
    Run([&](CZTPLAYDlg& dialog) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ClickOpen(dialog, c.choice);
            ASSERT_EQ(m_boxes.Shown().size(), 1u) << m_boxes.Texts().join(" | ").toStdString();
            EXPECT_EQ(m_boxes.Shown()[0].title, UiText(401));
            const Seen s = Look(dialog);
            ExpectOpenAndPaused(s, 10, c.files);
            EXPECT_TRUE(s.positionEnabled);
            EXPECT_EQ(dialog.m_cSourceKind, 'L');
        }
        // Cancel leaves nothing open, though a folder was open before.
        ClickOpen(dialog, std::nullopt);
        EXPECT_EQ(m_boxes.Shown().size(), 1u);
        ExpectClosed(Look(dialog), false);
    });
}

TEST_F(OpeningTest, FolderWithoutRecordingsSaysFileNotFound) {
    const fs::path empty = m_dir / "empty";
    fs::create_directories(empty);
    Run([&](CZTPLAYDlg& dialog) {
        ClickOpen(dialog, SourceChoice{CSourcegetDlg::kPathRadio, CSourcegetDlg::kFolderEdit, Q(empty) + "/", {}, {}});
        ASSERT_EQ(m_boxes.Shown().size(), 2u);
        EXPECT_EQ(m_boxes.Shown()[1].text, UiText(355));
        EXPECT_EQ(m_boxes.Shown()[1].icon, QMessageBox::Information);
        EXPECT_EQ(m_boxes.Shown()[1].title, QApplication::applicationDisplayName());
        ExpectClosed(Look(dialog));
    });
}

// Beside eleven other removable disks (sticks too small to be the recorder's card, attached
// first), the card plugged in last is listed under a drive number that opens, and plays.
TEST_F(OpeningTest, CardAsTheTwelfthRemovableDiskOpens) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = RecordedCard();
    std::vector<std::unique_ptr<testutil::LoopDevice>> loops;
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) {
        const fs::path stick = m_dir / ("stick" + std::to_string(i) + ".img");
        ASSERT_TRUE(testutil::MakeSparseFile(stick, 64 << 20));
        loops.push_back(testutil::LoopDevice::Attach(stick, {}));
        if (!loops.back()) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        names.push_back(loops.back()->KernelName());
    }
    Run([&](CZTPLAYDlg& dialog) {
        // Plugged in after start-up, so only OPEN opens it.
        loops.push_back(testutil::LoopDevice::Attach(image, {}));
        ASSERT_TRUE(loops.back()) << testutil::LoopDevice::LastFailure();
        names.push_back(loops.back()->KernelName());
        platform::SetDefaultDriveCatalog(
            std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices(names)));
        char letter = 0;
        for (const platform::CatalogDisk& d : platform::DefaultDriveCatalog()->Disks())
            if (d.node == loops.back()->Node() && !d.volumes.empty()) letter = d.volumes.front().letter;
        ASSERT_NE(letter, 0) << "the card is not listed";
        ClickOpen(dialog, SourceChoice{.drive = QStringLiteral("%1:\\").arg(letter)});
        EXPECT_EQ(m_boxes.Shown().size(), 1u) << m_boxes.Texts().join(" | ").toStdString();
        ExpectOpenAndPaused(Look(dialog), 3, 2);
        EXPECT_EQ(dialog.m_Drivers, QStringList{QStringLiteral("%1:\\").arg(letter)});
    });
    platform::SetDefaultDriveCatalog(nullptr);
}

// A card opened from the dialog plays; pulled out (its image gone), it closes cleanly and the
// window opens the next source as before.
TEST_F(OpeningTest, CardOpensFromTheDialogAndClosesWhenItIsRemoved) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = RecordedCard();
    const fs::path folder = m_dir / "after";
    Recording(folder / "a.avi", 5);
    std::unique_ptr<cardtest::ImageCard> card;
    ScopedTimeZone zone("<+08>-8");
    Run([&](CZTPLAYDlg& dialog) {
        // Inserted after start-up, so only OPEN opens it.
        card = std::make_unique<cardtest::ImageCard>(image);
        ClickOpen(dialog, SourceChoice{});
        EXPECT_EQ(m_boxes.Shown().size(), 1u) << m_boxes.Texts().join(" | ").toStdString();
        ExpectOpenAndPaused(Look(dialog), 3, 2);
        EXPECT_EQ(dialog.m_cSourceKind, 'C');
        const QString drive = QStringLiteral("%1:\\").arg(card->Letter());
        EXPECT_EQ(dialog.m_Drivers, QStringList{drive});
        EXPECT_EQ(dialog.m_strCardVolume, QStringLiteral("\\\\.\\%1:").arg(card->Letter()));
        EXPECT_EQ(dialog.m_nCardTimeZone, 8);
        EXPECT_TRUE(FindCtrl(&dialog, ids::kToolBox)->isEnabled());
        // The first slot is the one with the window's notify and video windows.
        EXPECT_EQ(KMRL_CurrentCtrl(), dialog.m_pCtrl[0]);
        EXPECT_EQ(dialog.m_pCtrl[1], nullptr);

        // Pulled out in the middle of a card job: the job ends with the source.
        dialog.m_bJobRunning = 1;
        dialog.SetButtonState(7);
        fs::remove(image);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return dialog.m_nUIState == 2; }, 20000))
            << "the removal was not handled";
        ExpectClosed(Look(dialog));
        EXPECT_EQ(dialog.m_bJobRunning, 0);

        ClickOpen(dialog, SourceChoice{CSourcegetDlg::kPathRadio, CSourcegetDlg::kFolderEdit, Q(folder) + "/", {}, {}});
        ExpectOpenAndPaused(Look(dialog), 10, 1);
    });
}

// The card's answers to an opening that fails: the message, its caption and icon, and the
// window left with nothing open. A card without recordings gets the PC's time zone all the same.
TEST_F(OpeningTest, CardThatDoesNotOpenIsExplained) {
    const QString app = QApplication::applicationDisplayName();
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> make;
        unsigned text;
        bool warningCaption;
        bool timeZoneWritten;
    } cases[] = {
        {"recorder card without recordings",
         [](const fs::path& p) { return !cardtest::MakeCard(p, cardtest::k8GiBSectors, {"--timezone", "3"}).isNull(); },
         302, true, true},
        {"blank disk, no partition table",
         [](const fs::path& p) { return testutil::MakeSparseFile(p, cardtest::k8GiBSectors * 512); }, 314, false,
         false},
        {"partition table without a volume",
         [](const fs::path& p) {
             if (!testutil::MakeSparseFile(p, cardtest::k8GiBSectors * 512)) return false;
             const uint8_t signature[2] = {0x55, 0xAA};
             cardtest::WriteBytes(p, 510, signature, 2);
             return true;
         },
         301, true, false},
    };
    ScopedTimeZone zone("<-05>5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = m_dir / "card.img";
        fs::remove(image);
        ASSERT_TRUE(c.make(image));
        std::unique_ptr<cardtest::ImageCard> card;
        const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
        Run([&](CZTPLAYDlg& dialog) {
            card = std::make_unique<cardtest::ImageCard>(image);
            ClickOpen(dialog, SourceChoice{});
            ASSERT_EQ(m_boxes.Shown().size(), 2u) << m_boxes.Texts().join(" | ").toStdString();
            QString text = UiText(c.text);
            if (c.text == 314) text.replace(QStringLiteral("%c"), QString(QChar::fromLatin1(card->Letter())));
            EXPECT_EQ(m_boxes.Shown()[1].text, text);
            EXPECT_EQ(m_boxes.Shown()[1].title, c.warningCaption ? UiText(147) : app);
            EXPECT_EQ(m_boxes.Shown()[1].icon, QMessageBox::Warning);
            EXPECT_EQ(dialog.m_nCardTimeZone, c.timeZoneWritten ? -5 : 0);
            ExpectClosed(Look(dialog));
        });
        card.reset();
        if (c.timeZoneWritten) {
            const auto settings = card::FromSector<card::SettingsSector>(cardtest::ReadSector(image, kSettingsAddress));
            EXPECT_EQ(settings.timeZoneMark, 'U');
            EXPECT_EQ(settings.timeZoneHours, -5);
        } else {
            EXPECT_TRUE(cardtest::FingerprintOf(image) == before) << "the card was written";
        }
    }
}

// The card is told the PC's offset from UTC on the day it is opened, in whole hours cut toward
// zero: summer time counts, a half hour does not, west of Greenwich too.
TEST_F(OpeningTest, CardTimeZoneIsThePcOffsetOnTheDayInWholeHours) {
    constexpr int64_t kJanuary = 1705320000;  // 2024-01-15 12:00 UTC
    constexpr int64_t kJuly = 1721044800;     // 2024-07-15 12:00 UTC
    const struct {
        const char* tz;
        int64_t day;
        int hours;
    } zones[] = {
        {"Asia/Taipei", kJanuary, 8},      {"America/New_York", kJanuary, -5}, {"America/New_York", kJuly, -4},
        {"Asia/Kolkata", kJuly, 5},        {"America/St_Johns", kJanuary, -3}, {"America/St_Johns", kJuly, -2},
        {"Europe/Berlin", kJuly, 2},       {"UTC", kJuly, 0},
    };
    const fs::path image = m_dir / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--timezone", "11"}).isNull());
    std::unique_ptr<cardtest::ImageCard> card;
    Run([&](CZTPLAYDlg& dialog) {
        card = std::make_unique<cardtest::ImageCard>(image);
        for (const auto& z : zones) {
            SCOPED_TRACE(std::string(z.tz) + (z.day == kJanuary ? " in January" : " in July"));
            ScopedTimeZone zone(z.tz);
            dialog.m_fnCalendarNow = [day = z.day] { return day; };
            ClickOpen(dialog, SourceChoice{});
            // The card has no recordings: 302, and the zone is written all the same.
            ASSERT_EQ(m_boxes.Shown().size(), 2u) << m_boxes.Texts().join(" | ").toStdString();
            EXPECT_EQ(m_boxes.Shown()[1].text, UiText(302));
            EXPECT_EQ(dialog.m_nCardTimeZone, z.hours);
            const auto settings = card::FromSector<card::SettingsSector>(cardtest::ReadSector(image, kSettingsAddress));
            EXPECT_EQ(settings.timeZoneMark, 'U');
            EXPECT_EQ(settings.timeZoneHours, z.hours);
        }
    });
}

TEST_F(OpeningTest, CardPasswordIsAskedForAndAWrongOneRefused) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = RecordedCard();
    {
        CDiskSystem cmd;
        cardtest::ImageCard card(image);
        ASSERT_EQ(cmd.SetPassword(card.Drive(), "", "secret"), 0);
    }
    std::unique_ptr<cardtest::ImageCard> card;
    Run([&](CZTPLAYDlg& dialog) {
        card = std::make_unique<cardtest::ImageCard>(image);
        ClickOpen(dialog, SourceChoice{CSourcegetDlg::kDiskRadio, 0, {}, QStringLiteral("wrong"), {}});
        EXPECT_EQ(dialog.m_bAskPassword, 1);
        ASSERT_EQ(m_boxes.Shown().size(), 2u) << m_boxes.Texts().join(" | ").toStdString();
        EXPECT_EQ(m_boxes.Shown()[1].text, UiText(321));
        EXPECT_EQ(m_boxes.Shown()[1].icon, QMessageBox::Warning);
        EXPECT_EQ(dialog.m_bPasswordOk, 0);
        ExpectClosed(Look(dialog));

        ClickOpen(dialog, SourceChoice{CSourcegetDlg::kDiskRadio, 0, {}, QStringLiteral("secret"), {}});
        EXPECT_EQ(m_boxes.Shown().size(), 1u) << m_boxes.Texts().join(" | ").toStdString();
        ExpectOpenAndPaused(Look(dialog), 3, 2);
        EXPECT_EQ(dialog.m_bPasswordOk, 1);
    });
}

// The window with the map window's browser beside it, which runs here without a network: the
// network counts as up and the page loads no tiles.
class OpeningWithMapTest : public OpeningTest {
protected:
    void SetUp() override {
        test_ui::PrepareWebEngine();
        OpeningTest::SetUp();
        SetMapTilesForTests({});
        SetMapNetCheck([](MapNet) { return true; });
    }
    void TearDown() override {
        // Map windows the closed main window let go of go now, with their pages.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMapNetCheck({});
        SetMapTilesForTests(test_ui::DefaultMapTiles());
        OpeningTest::TearDown();
    }
};

// Once the source has gone (OPEN and the dialog cancelled, a wrong password at OPEN, the card
// pulled out), the GPS panel and the map show what they show before the first GPS record of a
// recording: dashes in the no-fix look, the compass as at start, no car on the map; and the
// page's next look at its values places none.
TEST_F(OpeningWithMapTest, ASourceThatHasGoneLeavesTheGpsPanelAndTheMapAsWithNoRecording) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path cached = RecordedCard();
    {
        CDiskSystem cmd;
        cardtest::ImageCard card(cached);
        ASSERT_EQ(cmd.SetPassword(card.Drive(), "", "secret"), 0);
    }
    const SourceChoice right{CSourcegetDlg::kDiskRadio, 0, {}, QStringLiteral("secret"), {}};
    const struct {
        const char* name;
        std::function<void(CZTPLAYDlg&, const fs::path&)> close;
    } cases[] = {
        {"OPEN, then Cancel", [&](CZTPLAYDlg& d, const fs::path&) { ClickOpen(d, std::nullopt); }},
        {"OPEN, then a wrong password",
         [&](CZTPLAYDlg& d, const fs::path&) {
             ClickOpen(d, SourceChoice{CSourcegetDlg::kDiskRadio, 0, {}, QStringLiteral("wrong"), {}});
             EXPECT_EQ(m_boxes.Shown().size(), 2u) << m_boxes.Texts().join(" | ").toStdString();
         }},
        {"the card pulled out",
         [&](CZTPLAYDlg& d, const fs::path& image) {
             fs::remove(image);
             EXPECT_TRUE(testing_qt::ProcessUntil([&] { return d.m_nUIState == 2; }, 20000)) << "not handled";
         }},
    };
    const QImage compassAtStart = QPixmap::fromImage(LoadBuiltInBitmap(252)).toImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = m_dir / "inserted.img";
        cardtest::CopyImage(cached, image);
        std::unique_ptr<cardtest::ImageCard> card;
        Run([&](CZTPLAYDlg& dialog) {
            card = std::make_unique<cardtest::ImageCard>(image);
            ClickOpen(dialog, right);
            ExpectOpenAndPaused(Look(dialog), 3, 2);
            // The map window opens at start once it was open at the last exit.
            if (!dialog.MapWindow()) dialog.OnGoogleMap();
            CGoogleMapDlg* map = dialog.MapWindow();
            ASSERT_NE(map, nullptr);
            ASSERT_TRUE(testing_qt::ProcessUntil([&] { return map->PageLoaded(); }, 30000));
            QWebEnginePage* page = map->Page();
            ASSERT_TRUE(test_ui::WaitJs(page, QStringLiteral("map !== null")));
            // A fix of the recording playing, heading east, as the engine posts it.
            const _GpsValEntry fix{5, 1, 25.05, 121.5, 42, 90};
            dialog.MessageTarget()->Post(platform::Message{WM_ENGINE_GPS_FIX, 0, 5, platform::MakePayload(fix)});
            ASSERT_TRUE(testing_qt::ProcessUntil([&] { return dialog.LonText().Text() == "121.5000 E      "; }));
            ASSERT_TRUE(dialog.FixIcon()->isVisible());
            ASSERT_NE(dialog.HeadingIcon()->pixmap().toImage(), compassAtStart);
            test_ui::Js(page, QStringLiteral("show()"));
            ASSERT_TRUE(test_ui::WaitJs(page, QStringLiteral("marker !== null")));

            c.close(dialog, image);
            EXPECT_EQ(dialog.m_nUIState, 2);
            EXPECT_EQ(dialog.LonText().Text(), QStringLiteral("-"));
            EXPECT_EQ(dialog.LatText().Text(), QStringLiteral("-"));
            EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("    -    "));
            for (const CInfoText* t : {&dialog.LonText(), &dialog.LatText(), &dialog.SpeedText()})
                EXPECT_EQ(t->Colour(), 0x404040u);
            EXPECT_FALSE(dialog.FixIcon()->isVisible());
            EXPECT_TRUE(dialog.NoFixIcon()->isVisible());
            EXPECT_EQ(dialog.HeadingIcon()->pixmap().toImage(), compassAtStart);
            ASSERT_EQ(dialog.MapWindow(), map);
            EXPECT_EQ(map->Values().map_x, 0.0);
            EXPECT_EQ(map->Values().map_y, 0.0);
            EXPECT_TRUE(test_ui::WaitJs(page, QStringLiteral("marker === null && drivenLine === null && wholeLine === null")))
                << "the car is still on the map";
            test_ui::Js(page, QStringLiteral("show()"));
            EXPECT_TRUE(test_ui::Js(page, QStringLiteral("marker === null")).toBool());
        });
    }
}

// Files and folders dropped on the window open in the order dropped, without the dialog;
// while a card job runs a drop and the menu's Open are refused.
TEST_F(OpeningTest, DroppedFilesAndFoldersOpenInOrderAndNotDuringAJob) {
    const fs::path folder = m_dir / "drop";
    Recording(folder / "a.avi", 10);
    Recording(folder / "b.avi", 11);
    const fs::path early = Recording(m_dir / "loose" / "c.avi", 0);
    const fs::path late = Recording(m_dir / "loose" / "d.avi", 20);
    // The player takes a folder's recordings when it is the one path of the list; in a longer
    // list it takes the files.
    const struct {
        const char* name;
        QStringList dropped;
        QStringList loaded;  // in the player's order (by recording time)
    } cases[] = {
        {"a folder", {Q(folder)}, {Q(folder / "a.avi"), Q(folder / "b.avi")}},
        {"a folder and two files", {Q(folder), Q(late), Q(early)}, {Q(early), Q(late)}},
    };
    // A drop as the window gets it, with a link that is not a local file among the paths;
    // true when both the entering and the drop were accepted.
    auto drop = [](CZTPLAYDlg& dialog, const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        urls << QUrl(QStringLiteral("https://example.org/x.avi"));
        mime.setUrls(urls);
        const QPoint at = dialog.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };
    Run([&](CZTPLAYDlg& dialog) {
        m_boxes.Clear();
        dialog.m_bJobRunning = 1;
        EXPECT_FALSE(drop(dialog, cases[0].dropped));
        // Nor does the menu's Open show the source dialog.
        dialog.OnCommand(ids::kMenuOpen);
        EXPECT_TRUE(m_boxes.Shown().empty());
        EXPECT_EQ(dialog.m_nUIState, 0);
        EXPECT_TRUE(dialog.m_FileList.isEmpty());
        dialog.m_bJobRunning = 0;

        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(drop(dialog, c.dropped));
            EXPECT_TRUE(m_boxes.Shown().empty()) << m_boxes.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_FileList, c.dropped);
            EXPECT_EQ(dialog.m_cSourceKind, 'L');
            ExpectOpenAndPaused(Look(dialog), 10, static_cast<int>(c.loaded.size()));
            auto* player = static_cast<MediaPlayCtrl*>(dialog.m_pPlayer);
            QStringList loaded;
            for (ZTFileInfo* f = KMRL_GetFirstFileInfo(player, nullptr); f; f = KMRL_GetNextFileInfo(player, f))
                loaded << Q(f->fileInfo.path);
            EXPECT_EQ(loaded, c.loaded);
        }
    });
}

}  // namespace
}  // namespace opening_test
