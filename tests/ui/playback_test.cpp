// The playback controls of the main window on the real engine: a folder of recordings opened
// through the flat interface as the window's opening does it, then played, paused, stopped,
// sped up and slowed down, sought with the position slider, looped, turned and snapshotted by
// the buttons and the sliders, as the user meets them.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/SpeedTextPixels.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/exportjob_cards.h"
#include "engine/ZTSeams.h"
#include "platform/DisplayPicture.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/wdisksystem_cards.h"
#include "ui/BitmapSlider.h"
#include "ui/ColorCStatic.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/UiText.h"
#include "ui/VxSkinButton.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;

constexpr int kGuardMs = 20000;
constexpr int kLongFrames = 40;   // a.avi: 4 s at 10 frames a second
constexpr int kShortFrames = 10;  // b.avi: 1 s

// Two recordings in a folder, made once for the whole program.
const fs::path& Recordings() {
    static testutil::TempDir dir;
    static bool made = [] {
        const std::vector<std::string> common = {"--fps", "10", "--size", "640x480"};
        auto make = [&](const char* name, const char* seconds, const char* start) {
            std::vector<std::string> args = {(dir.path() / name).string(), "--seconds", seconds, "--start", start};
            args.insert(args.end(), common.begin(), common.end());
            return testutil::RunFixtureTool("avi", args).exitCode == 0;
        };
        std::filesystem::create_directories(dir.path() / "one");
        return make("a.avi", "4", "24,5,17,8,0,0") && make("b.avi", "1", "24,5,17,8,0,4") &&
               testutil::RunFixtureTool("avi", {(dir.path() / "one" / "one.avi").string(), "--frames", "1", "--fps",
                                                "10", "--size", "640x480"})
                       .exitCode == 0;
    }();
    static const fs::path none;
    return made ? dir.path() : none;
}

MediaPlayCtrl* Player(CZTPLAYDlg& d) { return static_cast<MediaPlayCtrl*>(d.m_pPlayer); }
CVxSkinButton* Button(CZTPLAYDlg& d, int id) { return dynamic_cast<CVxSkinButton*>(FindCtrl(&d, id)); }
CBitmapSlider* Slider(CZTPLAYDlg& d, int id) { return dynamic_cast<CBitmapSlider*>(FindCtrl(&d, id)); }
bool Enabled(CZTPLAYDlg& d, int id) { return FindCtrl(&d, id)->isEnabled(); }

// A press of a button as the user makes it: a disabled button does nothing.
void Press(CZTPLAYDlg& d, int id) {
    CVxSkinButton* b = Button(d, id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

bool Playing(CZTPLAYDlg& d) { return KMRL_IsPlaying(Player(d)); }

// What the Play/Pause button shows.
struct PlayLook {
    int bitmap;
    QString tip;
    bool operator==(const PlayLook&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PlayLook& l) {
    return os << l.bitmap << " " << l.tip.toStdString();
}
PlayLook Look(CZTPLAYDlg& d) { return {Button(d, ids::kPlayPause)->SkinId(), Button(d, ids::kPlayPause)->toolTip()}; }
const PlayLook kShowsPlay{ids::kBmpPlay, QStringLiteral("Play")};
const PlayLook kShowsPause{ids::kBmpPause, QStringLiteral("Pause")};

// Handled messages and the engine's news that come with them.
bool Settle(const std::function<bool()>& done) { return testing_qt::ProcessUntil(done, kGuardMs); }
void Drain() { testing_qt::ProcessUntil([] { return false; }, 50); }

// The files open as the window's opening does it for files and folders: list mode, the list
// loaded, state 10, the sliders enabled, the first recording ready at normal speed. The
// group table stands for the list fill (one group per recording).
int OpenFiles(CZTPLAYDlg& d, const std::vector<fs::path>& paths, int frames) {
    MediaPlayCtrl* player = Player(d);
    KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
    d.m_cSourceKind = 'L';
    const int count = KMRL_LoadList(player, paths);
    d.SetButtonState(10);
    Slider(d, ids::kPositionSlider)->setEnabled(true);
    Slider(d, ids::kVolumeSlider)->setEnabled(true);
    d.m_nLastEntry = count - 1;
    d.m_nCurEntry = 1;
    d.m_nSpeed = 4;
    KMRL_SetSpeed(player, 4);
    KMRL_PlayIndex(player, 0);
    d.m_bPaused = 1;
    d.UpdatePlayButton();
    CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
    EXPECT_TRUE(Settle([&] { return slider->maximum() == frames - 1; })) << "range " << slider->maximum();
    return count;
}

// Plays until the position slider has reached `frame`.
void PlayTo(CZTPLAYDlg& d, int frame) {
    if (!Playing(d)) Press(d, ids::kPlayPause);
    ASSERT_TRUE(Playing(d));
    CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
    ASSERT_TRUE(Settle([&] { return slider->value() >= frame; })) << "at " << slider->value();
}

// The thumb dragged by the mouse from where it is to position `to`, released when `release`.
void Drag(CBitmapSlider* slider, int to, bool release = true) {
    const int from = slider->ThumbPixel();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(from, 5));
    QTest::mouseMove(slider, QPoint((from + slider->PixelOfPosition(to)) / 2, 5));
    QTest::mouseMove(slider, QPoint(slider->PixelOfPosition(to), 5));
    Drain();
    if (release) QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(to), 5));
}

uint64_t PictureSerial(CZTPLAYDlg& d) {
    auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
    auto picture = display ? display->Picture() : nullptr;
    return picture ? picture->serial : 0;
}

// Speed-text pixels of the main display's picture; -1 before any.
int SpeedTextPixels(CZTPLAYDlg& d) {
    auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
    auto picture = display ? display->Picture() : nullptr;
    return picture ? testutil::SpeedTextPixels(picture->pixels) : -1;
}

// The real main window with a fresh program folder and no card in the drive catalog.
class PlaybackTest : public test_ui::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_FALSE(Recordings().empty());
    }

    void Run(const test_ui::MainWindowStep& whileOpen) { test_ui::RunMainWindow(whileOpen); }
    void RunOpen(const std::function<void(CZTPLAYDlg&)>& whileOpen) {
        Run([&](CZTPLAYDlg& d) {
            ASSERT_EQ(OpenFiles(d, {Recordings() / "a.avi", Recordings() / "b.avi"}, kLongFrames), 2);
            whileOpen(d);
        });
    }
};

TEST_F(PlaybackTest, SlidersAtStartUpAndCommandsWithoutARecording) {
    test_ui::ModalAnswer boxes;
    Run([&](CZTPLAYDlg& d) {
        CBitmapSlider* position = Slider(d, ids::kPositionSlider);
        CBitmapSlider* volume = Slider(d, ids::kVolumeSlider);
        ASSERT_NE(position, nullptr);
        ASSERT_NE(volume, nullptr);
        EXPECT_TRUE(position->isVisible());
        EXPECT_FALSE(position->isEnabled());
        EXPECT_EQ(position->minimum(), 0);
        EXPECT_EQ(position->maximum(), 0);
        EXPECT_EQ(volume->minimum(), 0);
        EXPECT_EQ(volume->maximum(), 10);
        EXPECT_EQ(volume->value(), 10);
        // The layout chose the channel for the view's width.
        EXPECT_EQ(position->ChannelNormalId(), 341);
        EXPECT_EQ(position->ChannelActiveId(), 344);
        d.SetPositionSliderChannel(343, 346);
        EXPECT_EQ(position->ChannelNormalId(), 343);

        // Nothing is open: every command does nothing and shows nothing.
        const int paused = d.m_bPaused;
        for (int id : {ids::kMenuPause, ids::kMenuFast, ids::kMenuSlow, ids::kMenuSnapshot, ids::kMenuStop})
            d.OnCommand(id);
        d.OnSkinButton(ids::kRepeat);
        EXPECT_EQ(d.m_bPaused, paused);
        EXPECT_EQ(d.m_nSpeed, 4);
        EXPECT_EQ(d.m_bRepeat, 0) << "no current recording to loop";
        EXPECT_EQ(Button(d, ids::kRepeat)->SkinId(), ids::kBmpRepeatOff);
        EXPECT_FALSE(Playing(d));
    });
    EXPECT_TRUE(boxes.Shown().empty());
}

// Until something plays, the Play/Pause button shows Play, its tooltip and the display's menu
// say "Play": at a start with no card, with a card that has nothing to list and with a card
// opened at start-up; a press shows Pause where it starts playback and changes nothing where
// there is nothing to play.
TEST_F(PlaybackTest, AtStartUpThePlayPauseButtonShowsPlayUntilSomethingPlays) {
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> card;  // none: no card in the machine
        bool plays;
    } cases[] = {
        {"no card", {}, false},
        {"a recorder card without recordings",
         [](const fs::path& p) { return !cardtest::MakeCard(p, cardtest::k8GiBSectors, {}).isNull(); }, false},
        {"a card with recordings",
         [](const fs::path& p) {
             const fs::path cached = exporttest::CachedRecordedCard({{0, exporttest::Small(0)}});
             if (cached.empty()) return false;
             cardtest::CopyImage(cached, p);
             return true;
         },
         true},
    };
    const auto menuText = [](CZTPLAYDlg& d) {
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
        for (QAction* a : display->PreparePopup()->actions())
            if (a->data().toInt() == ids::kMenuPause) return a->text();
        return QStringLiteral("<none>");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_ui::ModalAnswer boxes;
        const fs::path image = m_dir.path() / "card.img";
        std::unique_ptr<cardtest::ImageCard> card;
        if (c.card) {
            ASSERT_TRUE(c.card(image));
            card = std::make_unique<cardtest::ImageCard>(image);
        }
        Run([&](CZTPLAYDlg& d) {
            EXPECT_EQ(d.m_bPaused, 1);
            EXPECT_EQ(Look(d), kShowsPlay);
            EXPECT_EQ(menuText(d), UiText(108));
            EXPECT_EQ(KMRL_IsOpen(Player(d)), c.plays);
            Press(d, ids::kPlayPause);
            EXPECT_EQ(Playing(d), c.plays);
            EXPECT_EQ(Look(d), c.plays ? kShowsPause : kShowsPlay);
            EXPECT_EQ(menuText(d), UiText(c.plays ? 107 : 108));
        });
        EXPECT_TRUE(boxes.Shown().empty()) << boxes.Texts().join(" | ").toStdString();
        card.reset();
        std::filesystem::remove(image);
    }
}

TEST_F(PlaybackTest, PlayPauseStopAndTheNineSpeeds) {
    RunOpen([&](CZTPLAYDlg& d) {
        EXPECT_EQ(Look(d), kShowsPlay);
        for (int id : {ids::kPlayPause, ids::kStop, ids::kSnapshot, ids::kSlow, ids::kFast, ids::kRotate, ids::kRepeat})
            EXPECT_TRUE(Enabled(d, id)) << id;
        // FAST while paused does nothing.
        Press(d, ids::kFast);
        EXPECT_EQ(d.m_nSpeed, 4);

        PlayTo(d, 2);
        EXPECT_EQ(Look(d), kShowsPause);
        EXPECT_EQ(d.m_bPaused, 0);
        struct Step {
            int button;
            int speed;  // the speed index after the press
        } steps[] = {
            {ids::kFast, 5}, {ids::kFast, 6}, {ids::kFast, 7}, {ids::kFast, 8}, {ids::kFast, 8},
            {ids::kSlow, 7}, {ids::kSlow, 6}, {ids::kSlow, 5}, {ids::kSlow, 4}, {ids::kSlow, 3},
            {ids::kSlow, 2}, {ids::kSlow, 1}, {ids::kSlow, 0}, {ids::kSlow, 0}, {ids::kFast, 1},
            {ids::kFast, 2}, {ids::kFast, 3}, {ids::kFast, 4}, {ids::kFast, 5}, {ids::kFast, 6},
        };
        for (const Step& s : steps) {
            Press(d, s.button);
            SCOPED_TRACE(s.speed);
            EXPECT_EQ(d.m_nSpeed, s.speed);
            EXPECT_EQ(static_cast<int>(KMRL_CurrentPlayer()->GetSpeed()), s.speed);
            EXPECT_EQ(Enabled(d, ids::kSnapshot), s.speed == 4);
        }
        // Pausing at speed 6 returns to normal speed.
        Press(d, ids::kPlayPause);
        EXPECT_FALSE(Playing(d));
        EXPECT_EQ(Look(d), kShowsPlay);
        EXPECT_EQ(d.m_nSpeed, 4);
        EXPECT_EQ(static_cast<int>(KMRL_CurrentPlayer()->GetSpeed()), 4);
        EXPECT_TRUE(Enabled(d, ids::kSnapshot));

        // Stop from a fast speed: normal speed, paused, and playing again starts at the
        // first frame.
        PlayTo(d, 20);
        Press(d, ids::kFast);
        Press(d, ids::kStop);
        EXPECT_FALSE(Playing(d));
        EXPECT_EQ(d.m_bPaused, 1);
        EXPECT_EQ(Look(d), kShowsPlay);
        EXPECT_EQ(d.m_nSpeed, 4);
        EXPECT_TRUE(Enabled(d, ids::kSnapshot));
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        Press(d, ids::kPlayPause);
        EXPECT_TRUE(Playing(d));
        EXPECT_TRUE(Settle([&] { return slider->value() < 15; })) << slider->value();
    });
}

// The speed text is on the picture only away from normal speed: a pause returns to normal
// speed and the still picture loses its text at once.
TEST_F(PlaybackTest, PausingAtAFastSpeedTakesTheSpeedTextOffThePicture) {
    RunOpen([&](CZTPLAYDlg& d) {
        ASSERT_TRUE(Settle([&] { return SpeedTextPixels(d) >= 0; }));
        EXPECT_EQ(SpeedTextPixels(d), 0) << "normal speed shows no speed text";
        PlayTo(d, 2);
        Press(d, ids::kFast);
        Press(d, ids::kFast);
        ASSERT_EQ(d.m_nSpeed, 6);
        ASSERT_TRUE(Settle([&] { return SpeedTextPixels(d) > 0; })) << "the fast speed's text is drawn";
        Press(d, ids::kPlayPause);
        ASSERT_FALSE(Playing(d));
        EXPECT_EQ(d.m_nSpeed, 4);
        EXPECT_TRUE(Settle([&] { return SpeedTextPixels(d) == 0; })) << SpeedTextPixels(d);
        // A later redraw of the still picture keeps it without the text.
        KMRL_Refresh(Player(d));
        Drain();
        EXPECT_EQ(SpeedTextPixels(d), 0);
    });
}

TEST_F(PlaybackTest, EndOfTheListShowsPlayAndReturnsToNormalSpeed) {
    Run([&](CZTPLAYDlg& d) {
        ASSERT_EQ(OpenFiles(d, {Recordings() / "b.avi"}, kShortFrames), 1);
        PlayTo(d, 1);
        Press(d, ids::kFast);
        Press(d, ids::kFast);
        EXPECT_FALSE(Enabled(d, ids::kSnapshot));
        ASSERT_TRUE(Settle([&] { return d.m_bPaused == 1; }));
        EXPECT_EQ(Look(d), kShowsPlay);
        EXPECT_EQ(d.m_nSpeed, 4);
        EXPECT_EQ(static_cast<int>(KMRL_CurrentPlayer()->GetSpeed()), 4);
        EXPECT_TRUE(Enabled(d, ids::kSnapshot));
        // The rewound first frames show normal speed: no speed text, also after FAST.
        EXPECT_TRUE(Settle([&] { return SpeedTextPixels(d) == 0; })) << SpeedTextPixels(d);
        Press(d, ids::kFast);
        Drain();
        EXPECT_EQ(SpeedTextPixels(d), 0);
        // A change of view lays the buttons out again: the paused player still shows Play.
        d.OnViewMedium();
        EXPECT_EQ(Look(d), kShowsPlay);
    });
}

TEST_F(PlaybackTest, RecordingOfOneFrameGivesTheRangeZeroToZero) {
    Run([&](CZTPLAYDlg& d) {
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        ASSERT_EQ(OpenFiles(d, {Recordings() / "a.avi"}, kLongFrames), 1);
        EXPECT_EQ(slider->maximum(), kLongFrames - 1);
        KMRL_StopPlay(Player(d));
        KMRL_Close(Player(d));
        ASSERT_EQ(OpenFiles(d, {Recordings() / "one"}, 1), 1);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 0);
        // A count of 0 gives 0 too; the range is taken only at the next reset.
        const auto target = d.MessageTarget();
        target->Post({WM_ENGINE_DURATION, 0, 50, nullptr});
        Drain();
        EXPECT_EQ(slider->maximum(), 0);
        target->Post({WM_ENGINE_RESET, 0, 0, nullptr});
        Drain();
        EXPECT_EQ(slider->maximum(), 49);
        target->Post({WM_ENGINE_DURATION, 0, 0, nullptr});
        target->Post({WM_ENGINE_RESET, 0, 0, nullptr});
        Drain();
        EXPECT_EQ(slider->maximum(), 0);
    });
}

// Each position moves the thumb and the G-sensor strip's marker, which stands 10 pixels right
// of the thumb's centre, or on a small screen at 0.42 of it plus 16.1; a position outside the
// range keeps the thumb at its end.
TEST_F(PlaybackTest, PositionsMoveTheThumbAndTheGSensorMarker) {
    Run([&](CZTPLAYDlg& d) {
        ASSERT_NE(d.GSensorWindow(), nullptr);
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        const auto target = d.MessageTarget();
        target->Post({WM_ENGINE_DURATION, 0, 101, nullptr});
        target->Post({WM_ENGINE_RESET, 0, 0, nullptr});
        Drain();
        ASSERT_EQ(slider->maximum(), 100);
        struct Case {
            uint8_t small;
            intptr_t frame;
            int thumb;  // the position the thumb shows
        } cases[] = {{0, 0, 0}, {0, 50, 50}, {0, 100, 100}, {1, 50, 50}, {1, 0, 0}, {0, 400, 100}, {1, -3, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.frame);
            d.m_bSmallScreen = c.small;
            target->Post({WM_ENGINE_POSITION, 0, c.frame, nullptr});
            Drain();
            EXPECT_EQ(slider->value(), c.thumb);
            const int x = slider->PixelOfPosition(c.thumb);
            EXPECT_EQ(d.GSensorWindow()->Model().MarkerX(), static_cast<int>(c.small ? x * 0.42 + 16.1 : x + 10.0));
        }
        d.m_bSmallScreen = 0;
    });
}

TEST_F(PlaybackTest, DraggingWhilePlayingHoldsPlaybackAndResumesOnRelease) {
    RunOpen([&](CZTPLAYDlg& d) {
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        PlayTo(d, 3);
        const uint64_t before = PictureSerial(d);
        Drag(slider, 30, false);
        ASSERT_TRUE(Settle([&] { return !Playing(d); }));
        // Held: the button keeps its look, the thumb stays under the cursor whatever the
        // engine reports, and the picture follows the thumb.
        EXPECT_EQ(Look(d), kShowsPause);
        EXPECT_EQ(d.m_bPaused, 0);
        EXPECT_TRUE(Settle([&] { return PictureSerial(d) > before; }));
        d.MessageTarget()->Post({WM_ENGINE_POSITION, 0, 7, nullptr});
        Drain();
        EXPECT_EQ(slider->value(), 30);
        // A press of Play/Pause meanwhile leaves the button alone as well.
        d.UpdatePlayButton();
        EXPECT_EQ(Look(d), kShowsPause);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(30), 5));
        ASSERT_TRUE(Settle([&] { return Playing(d); }));
        EXPECT_EQ(Look(d), kShowsPause);
        EXPECT_TRUE(Settle([&] { return slider->value() > 30; })) << "goes on from where it was dropped";
    });
}

TEST_F(PlaybackTest, DraggingOrClickingWhilePausedLeavesPlaybackPaused) {
    RunOpen([&](CZTPLAYDlg& d) {
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        // Paused from the start: a drag seeks and stays paused.
        Drag(slider, 20);
        Drain();
        EXPECT_FALSE(Playing(d));
        EXPECT_EQ(Look(d), kShowsPlay);
        EXPECT_TRUE(Settle([&] { return slider->value() == 20; }));

        // A drag while playing, then a pause: a later click on the channel must not start
        // playback with what that drag found.
        PlayTo(d, 22);
        Drag(slider, 10);
        ASSERT_TRUE(Settle([&] { return Playing(d); }));
        Press(d, ids::kPlayPause);
        ASSERT_FALSE(Playing(d));
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(35), 5));
        EXPECT_TRUE(Settle([&] { return slider->value() == 35; })) << slider->value();
        EXPECT_FALSE(Playing(d));
        EXPECT_EQ(d.m_bPaused, 1);
        EXPECT_EQ(Look(d), kShowsPlay);

        // A click while playing seeks and goes on playing; a key does the same.
        PlayTo(d, 1);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(5), 5));
        Drain();
        EXPECT_TRUE(Playing(d));
        EXPECT_EQ(Look(d), kShowsPause);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Home);
        Drain();
        EXPECT_TRUE(Playing(d));
    });
}

// The player's last positions before a pause are still queued when the user clicks the
// channel: the thumb stays where it was clicked and the frame shown is that one.
TEST_F(PlaybackTest, AClickBeforeTheQueueDrainedIsNotUndoneByOldPositions) {
    RunOpen([&](CZTPLAYDlg& d) {
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        PlayTo(d, 3);
        Press(d, ids::kPlayPause);
        ASSERT_FALSE(Playing(d));
        const int reached = slider->value();
        d.MessageTarget()->Post({WM_ENGINE_POSITION, 0, reached, nullptr});
        const uint64_t before = PictureSerial(d);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(30), 5));
        EXPECT_TRUE(Settle([&] { return PictureSerial(d) > before; }));
        Drain();
        EXPECT_EQ(slider->value(), 30);
        EXPECT_FALSE(Playing(d));
    });
}

// A source that goes while the thumb is held: the drag ends with it and the button shows the
// state again.
TEST_F(PlaybackTest, SourceClosedUnderAHeldThumb) {
    RunOpen([&](CZTPLAYDlg& d) {
        CBitmapSlider* slider = Slider(d, ids::kPositionSlider);
        PlayTo(d, 2);
        Drag(slider, 25, false);
        ASSERT_TRUE(Settle([&] { return !Playing(d); }));
        d.OnSourceClosed(0, 0);
        Drain();
        EXPECT_FALSE(slider->isEnabled());
        EXPECT_FALSE(slider->IsDragging());
        EXPECT_EQ(Look(d), kShowsPlay);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->PixelOfPosition(25), 5));
        Drain();
        EXPECT_EQ(Look(d), kShowsPlay);
    });
}

TEST_F(PlaybackTest, VolumeSliderSetsTheSoundLevel) {
    RunOpen([&](CZTPLAYDlg& d) {
        CBitmapSlider* volume = Slider(d, ids::kVolumeSlider);
        DSoundPlayer* sound = KMRL_CurrentCtrl()->Sound();
        volume->setFocus();
        QTest::keyClick(volume, Qt::Key_Left);
        Drain();
        EXPECT_EQ(sound->Volume(), VolumeOfLevel(9));
        QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(volume->PixelOfPosition(0), 5));
        Drain();
        EXPECT_EQ(sound->Volume(), VolumeOfLevel(0));
        QTest::keyClick(volume, Qt::Key_End);
        Drain();
        EXPECT_EQ(sound->Volume(), 0);
    });
}

TEST_F(PlaybackTest, RepeatLoopsTheCurrentRecordingAndKeepsPlaybackAsItWas) {
    RunOpen([&](CZTPLAYDlg& d) {
        CVxSkinButton* repeat = Button(d, ids::kRepeat);
        struct Case {
            const char* name;
            bool playing;
            bool fast;
        } cases[] = {{"paused", false, false}, {"playing", true, false}, {"playing fast", true, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.playing) PlayTo(d, 1);
            if (c.fast) Press(d, ids::kFast);
            const int speed = d.m_nSpeed;
            Press(d, ids::kRepeat);
            EXPECT_EQ(d.m_bRepeat, 1);
            EXPECT_EQ(repeat->SkinId(), ids::kBmpRepeatOn);
            EXPECT_EQ(repeat->toolTip(), QStringLiteral("Off repeat"));
            EXPECT_TRUE(KMRL_CurrentPlayer()->IsRangeSet());
            EXPECT_EQ(KMRL_CurrentPlayer()->GetRangeFirst(), 0u);
            EXPECT_EQ(KMRL_CurrentPlayer()->GetRangeLast(), 0u);
            EXPECT_EQ(Playing(d), c.playing);
            EXPECT_EQ(d.m_nSpeed, speed);
            Drain();
            EXPECT_EQ(Playing(d), c.playing) << "paused playback never starts";
            Press(d, ids::kRepeat);
            EXPECT_EQ(d.m_bRepeat, 0);
            EXPECT_EQ(repeat->SkinId(), ids::kBmpRepeatOff);
            EXPECT_EQ(repeat->toolTip(), QStringLiteral("On repeat"));
            EXPECT_FALSE(KMRL_CurrentPlayer()->IsRangeSet());
            EXPECT_EQ(Playing(d), c.playing);
            EXPECT_EQ(d.m_nSpeed, speed);
            Press(d, ids::kStop);
        }
        // Stop switches repeat off.
        Press(d, ids::kRepeat);
        ASSERT_EQ(d.m_bRepeat, 1);
        Press(d, ids::kStop);
        EXPECT_EQ(d.m_bRepeat, 0);
        EXPECT_EQ(repeat->SkinId(), ids::kBmpRepeatOff);
        EXPECT_EQ(repeat->toolTip(), QStringLiteral("On repeat"));
        EXPECT_FALSE(KMRL_CurrentPlayer()->IsRangeSet());
    });
}

// The turned picture shows at once, also while paused: the shown frame is drawn again.
TEST_F(PlaybackTest, RotateTurnsThePictureAtOnce) {
    RunOpen([&](CZTPLAYDlg& d) {
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
        ASSERT_TRUE(Settle([&] { return display->Picture() != nullptr; }));
        const auto upright = display->Picture();
        Press(d, ids::kRotate);
        EXPECT_EQ(d.m_bRotate, 1);
        ASSERT_TRUE(Settle([&] { return display->Picture()->serial > upright->serial; }));
        const auto turned = display->Picture();
        const platform::PixelBuffer& a = upright->pixels;
        const platform::PixelBuffer& b = turned->pixels;
        ASSERT_EQ(a.Width(), b.Width());
        ASSERT_EQ(a.Height(), b.Height());
        int differ = 0;
        for (int y = 0; y < a.Height(); y += 7)
            for (int x = 0; x < a.Width(); x += 7) differ += a.Pixel(x, y) != b.Pixel(x, y);
        EXPECT_GT(differ, 0) << "the picture is turned";
        Press(d, ids::kRotate);
        EXPECT_EQ(d.m_bRotate, 0);
        EXPECT_FALSE(Playing(d));
    });
}

// Snapshot names: the file asked about and written is the name itself when ".jpg" follows
// its first character, else the name with ".jpg"; an existing file is overwritten only after
// the question is answered with OK.
TEST_F(PlaybackTest, SnapshotNamesAndTheOverwriteQuestion) {
    const fs::path shots = m_dir.path() / "shots";
    fs::create_directories(shots);
    struct Case {
        const char* typed;
        const char* written;
        const char* existing;  // a file already there, or null
        QMessageBox::StandardButton answer;
        bool overwritten;
    } cases[] = {
        {"shot", "shot.jpg", nullptr, QMessageBox::NoButton, true},
        {"a.jpg.bak", "a.jpg.bak", nullptr, QMessageBox::NoButton, true},
        {"x.JPG", "x.JPG.jpg", nullptr, QMessageBox::NoButton, true},
        {"old", "old.jpg", "old.jpg", QMessageBox::Cancel, false},
        {"kept.jpg", "kept.jpg", "kept.jpg", QMessageBox::Ok, true},
        {"plain", "plain.jpg", "plain", QMessageBox::NoButton, true},  // "plain" itself is not asked about
    };
    RunOpen([&](CZTPLAYDlg& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            const fs::path written = shots / c.written;
            if (c.existing) std::ofstream(shots / c.existing) << "earlier";
            test_ui::ModalAnswer boxes([&](QDialog* dialog) {
                if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                    EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
                    EXPECT_EQ(files->nameFilters(), QStringList{QStringLiteral("Files(*.jpg)")});
                    EXPECT_TRUE(files->defaultSuffix().isEmpty());
                    files->setDirectory(QString::fromStdString(shots.string()));
                    files->selectFile(QString::fromStdString((shots / c.typed).string()));
                    dialog->accept();  // as the Save button does
                } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    if (QAbstractButton* b = box->button(c.answer)) b->click();
                }
            });
            d.OnSnapshot();
            const QStringList texts = boxes.Texts();
            const bool asked = c.existing && fs::path(c.existing) == fs::path(c.written);
            EXPECT_EQ(texts, asked ? QStringList{UiText(356)} : QStringList{});
            if (c.overwritten) {
                ASSERT_TRUE(Settle([&] { return testutil::ReadText(written).rfind("\xFF\xD8", 0) == 0; })) << written;
                if (testutil::HaveProgram("exiftool")) {
                    const auto type = testutil::RunCommand({"exiftool", "-s", "-s", "-s", "-FileType", written.string()});
                    EXPECT_EQ(type.output, "JPEG\n");
                }
            } else {
                Drain();
                EXPECT_EQ(testutil::ReadText(written), "earlier");
            }
            EXPECT_TRUE(d.isEnabled());
        }
    });
}

TEST_F(PlaybackTest, SnapshotPausesPlaybackAndResumesIt) {
    RunOpen([&](CZTPLAYDlg& d) {
        for (bool playing : {true, false}) {
            SCOPED_TRACE(playing);
            if (playing) PlayTo(d, 1);
            else if (Playing(d)) Press(d, ids::kPlayPause);
            bool pausedDuringDialog = false;
            test_ui::ModalAnswer boxes([&](QDialog* dialog) {
                pausedDuringDialog = !Playing(d);
                dialog->reject();
            });
            d.OnSnapshot();
            EXPECT_EQ(boxes.Shown().size(), 1u);
            EXPECT_TRUE(pausedDuringDialog);
            EXPECT_EQ(Playing(d), playing);
            EXPECT_EQ(Look(d), playing ? kShowsPause : kShowsPlay);
        }
    });
}

// Stop while a card job runs stops the job and gives the controls back at once.
TEST_F(PlaybackTest, StopDuringAJobEndsTheJobState) {
    RunOpen([&](CZTPLAYDlg& d) {
        d.m_bJobRunning = 1;
        d.SetButtonState(7);
        ASSERT_FALSE(Enabled(d, ids::kOpen));
        Press(d, ids::kStop);
        EXPECT_EQ(d.m_bJobRunning, 0);
        EXPECT_EQ(d.m_nUIState, 10);
        for (int id : {ids::kOpen, ids::kPlayPause, ids::kStop, ids::kFast, ids::kSlow, ids::kToolBox, ids::kList,
                       ids::kGrid})
            EXPECT_TRUE(Enabled(d, id)) << id;
        PlayTo(d, 1);
    });
}

}  // namespace
}  // namespace playback_test
