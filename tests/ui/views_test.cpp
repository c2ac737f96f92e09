// The main window's view sizes, full screen, picture ratio and the docking of the G-sensor
// strip, on the real engine playing a folder of recordings: offscreen for behaviour, under
// Xvfb for screenshots.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <span>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/AviFixtures.h"
#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "platform/DisplayPicture.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/BitmapSlider.h"
#include "ui/ColorCStatic.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GoogleMapDlg.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/GSensor.h"
#include "ui/LocalMapTiles.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/ScreenSize.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace views_test {
namespace {

namespace fs = std::filesystem;

constexpr QSize kBigScreen(1280, 1024);
constexpr QSize kSmallScreen(1024, 768);

QSize RealScreen() { return QGuiApplication::primaryScreen()->geometry().size(); }

// The program folder is a fresh temporary folder, no drive of the machine is a card, and the
// window plays recordings with GPS and G-sensor data from a list of files.
class ViewsTest : public test_ui::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        g_uiSet = kBuiltInUiSet;
        SetScreenSizeFunction([] { return kBigScreen; });
    }
    void TearDown() override {
        SetScreenSizeFunction({});
        MainWindowFixture::TearDown();
        g_uiSet = kBuiltInUiSet;
    }

    // Full screen takes an Escape of its own before the one that ends the window.
    void Run(const test_ui::MainWindowStep& whileOpen) {
        test_ui::RunMainWindow(whileOpen, [](CZTPLAYDlg& dialog) {
            while (dialog.isVisible() && dialog.m_bFullScreen) QTest::keyClick(&dialog, Qt::Key_Escape);
        });
    }

    // Two recordings of 20 seconds, playing from the first; false when they cannot be made.
    static bool StartPlaying(CZTPLAYDlg& dialog) {
        std::vector<fs::path> files;
        for (const char* start : {"24,5,17,8,0,0", "24,5,17,8,1,0"}) {
            const avifix::CachedFile f =
                avifix::CachedRecording(std::string("--seconds 20 --fps 10 --size 640x480 --start ") + start);
            if (f.file.empty()) return false;
            files.push_back(f.file);
        }
        auto* player = static_cast<MediaPlayCtrl*>(dialog.m_pPlayer);
        KMRL_SetSourceMode(player, MediaPlayCtrl::kSourceFiles);
        if (KMRL_LoadList(player, files) != 2 || KMRL_PlayIndex(player, 0) != 0) return false;
        dialog.m_cSourceKind = 'L';
        if (KMRL_Play(player)) return false;
        dialog.m_bPaused = 0;
        return FramesArrive(dialog);
    }

    static CColorCStatic* Display(CZTPLAYDlg& dialog) {
        return dynamic_cast<CColorCStatic*>(FindCtrl(&dialog, ids::kDisplay0));
    }
    static QWidget* Ctrl(CZTPLAYDlg& dialog, int id) { return FindCtrl(&dialog, id); }

    // A new picture reaches display 1078 (in the window or full screen), sized as it is now.
    static bool FramesArrive(CZTPLAYDlg& dialog) { return FramesArrive(Display(dialog)); }
    static bool FramesArrive(CColorCStatic* display) {
        if (!display) return false;
        const auto before = display->Picture();
        const bool ok = testing_qt::ProcessUntil(
            [&] {
                const auto now = display->Picture();
                return now && now != before && now->pixels.Width() == display->width() &&
                       now->pixels.Height() == display->height();
            },
            20000);
        return ok;
    }

    static bool Playing(CZTPLAYDlg& dialog) { return KMRL_IsPlaying(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)); }

    // Recordings made with these fixture arguments, dropped on the window as a user drops
    // files (so its list and rows hold them), then played from the first.
    static bool DropAndPlay(CZTPLAYDlg& dialog, const std::vector<std::string>& recordings) {
        QStringList files;
        for (const std::string& args : recordings) {
            const avifix::CachedFile f = avifix::CachedRecording(args);
            if (f.file.empty()) return false;
            files << QString::fromStdString(f.file.string());
        }
        dialog.OnDropFiles(files);
        if (dialog.m_nFileCount != static_cast<int>(files.size())) return false;
        dialog.OnCommand(ids::kPlayPause);
        return testing_qt::ProcessUntil([&] { return Playing(dialog); }, 20000) && FramesArrive(dialog);
    }
};

struct ViewCase {
    int view;
    int command;  // a skin button or a menu command
    QSize display;
    QSize window;
};

// The display and window sizes of each view; the commands are those the screen offers.
const ViewCase kBigScreenViews[] = {
    {kViewMedium, ids::kViewMedium, {848, 480}, {1148, 745}},
    {kViewLarge, ids::kViewLarge, {1280, 720}, {1280, 815}},
    {kViewSmall, ids::kViewSmall, {640, 360}, {936, 625}},
    {kViewLarge, ids::kMenuChannel2, {1280, 720}, {1280, 815}},
    {kViewMedium, ids::kMenuChannel1, {848, 480}, {1148, 745}},
    {kViewSmall, ids::kMenuChannel12, {640, 360}, {936, 625}},
};
// A screen too small for a view's window keeps the view it has: the window's controls stay
// within reach.
const ViewCase kSmallScreenViews[] = {
    {kViewSmall, ids::kMenuChannel1, {640, 360}, {936, 625}},
    {kViewSmall, ids::kMenuFullChannel2, {640, 360}, {936, 625}},
    {kViewSmall, ids::kViewLarge, {640, 360}, {936, 625}},
};
const ViewCase kLaptopScreenViews[] = {
    {kViewMedium, ids::kViewMedium, {848, 480}, {1148, 745}},
    {kViewMedium, ids::kViewLarge, {848, 480}, {1148, 745}},
    {kViewSmall, ids::kViewSmall, {640, 360}, {936, 625}},
    {kViewSmall, ids::kMenuChannel2, {640, 360}, {936, 625}},
};
const ViewCase kLowScreenViews[] = {
    {kViewSmall, ids::kViewMedium, {640, 360}, {936, 625}},
    {kViewSmall, ids::kViewLarge, {640, 360}, {936, 625}},
};

// The widths of the black bars left and right of the picture on the display: the columns
// that are black in every row. The recordings' test pattern runs a coloured band across the
// whole picture, so its edges show even where the picture's own content is dark.
std::pair<int, int> SideBarWidths(CColorCStatic* display) {
    const auto picture = display->Picture();
    if (!picture) return {-1, -1};
    const platform::PixelBuffer& p = picture->pixels;
    const uint32_t black = platform::PixelFromRgb(0, p.Format());
    int left = p.Width(), right = -1;
    for (int32_t y = 0; y < p.Height(); ++y)
        for (int32_t x = 0; x < p.Width(); ++x)
            if (p.Pixel(x, y) != black) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, p.Width() - 1 - right};
}

// A point of the main window's own background.
QPoint Background(CZTPLAYDlg& dialog) {
    for (int x = dialog.width() / 2; x < dialog.width(); x += 7)
        if (!dialog.childAt(QPoint(x, 20))) return {x, 20};
    return {};
}

TEST_F(ViewsTest, EachViewSizeGivesItsDisplayAndWindowSizesAndAScreenTooSmallForItKeepsTheView) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Screen {
        QSize size;
        const ViewCase* cases;
        size_t count;
    } screens[] = {{kBigScreen, kBigScreenViews, std::size(kBigScreenViews)},
                   {kSmallScreen, kSmallScreenViews, std::size(kSmallScreenViews)},
                   {QSize(1366, 768), kLaptopScreenViews, std::size(kLaptopScreenViews)},
                   {QSize(1280, 720), kLowScreenViews, std::size(kLowScreenViews)}};
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.size.width());
        SetScreenSizeFunction([size = s.size] { return size; });
        g_uiSet = kBuiltInUiSet;
        Run([&](CZTPLAYDlg& dialog) {
            ASSERT_TRUE(StartPlaying(dialog));
            EXPECT_EQ(dialog.m_nViewSize, kViewSmall);
            for (const ViewCase& c : std::span(s.cases, s.count)) {
                SCOPED_TRACE(c.command);
                dialog.OnCommand(c.command);
                EXPECT_EQ(dialog.m_nViewSize, c.view);
                EXPECT_EQ(Display(dialog)->size(), c.display);
                EXPECT_EQ(dialog.size(), c.window);
                // The whole window is on the screen.
                EXPECT_GE(dialog.y(), 0);
                EXPECT_LE(dialog.y() + dialog.height(), s.size.height());
                EXPECT_LE(dialog.x() + dialog.width(), s.size.width());
                if (c.window.height() + 32 <= s.size.height()) {
                    EXPECT_LE(dialog.y() + dialog.height(), s.size.height() - 32);
                }
                EXPECT_EQ(Ctrl(dialog, ids::kList)->isVisible(), c.view != kViewLarge);
                EXPECT_EQ(Ctrl(dialog, ids::kGrid)->isVisible(), c.view != kViewLarge);
                EXPECT_TRUE(FramesArrive(dialog)) << "the picture follows the display's new size";
                // The 4:3 picture stands in the middle of the wider display.
                const auto [left, right] = SideBarWidths(Display(dialog));
                EXPECT_GT(left, 0);
                EXPECT_NEAR(left, right, 1);
                EXPECT_TRUE(Playing(dialog));
                ASSERT_NE(dialog.GSensorWindow(), nullptr);
                EXPECT_EQ(dialog.GSensorWindow()->Model().ViewMode(), c.view);
            }
            // The same size again changes nothing.
            const QRect window = dialog.geometry();
            dialog.OnCommand(ids::kMenuChannel12);
            EXPECT_EQ(dialog.geometry(), window);
            EXPECT_TRUE(Playing(dialog));

            // A double-click on the background switches between large and small, on screens
            // above 1024 x 768 that hold the large window only.
            const QPoint spot = Background(dialog);
            ASSERT_FALSE(spot.isNull());
            const bool switches = s.size.width() > 1024 && s.size.height() >= 815;
            QTest::mouseDClick(&dialog, Qt::LeftButton, Qt::NoModifier, spot);
            EXPECT_EQ(dialog.m_nViewSize, switches ? kViewLarge : kViewSmall);
            QTest::mouseDClick(&dialog, Qt::LeftButton, Qt::NoModifier, Background(dialog));
            EXPECT_EQ(dialog.m_nViewSize, kViewSmall);
        });
    }
}

TEST_F(ViewsTest, AViewChangeWhilePlayingResumesAtTheSameSpeedAndAPausedOneStaysPaused) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        auto* player = static_cast<MediaPlayCtrl*>(dialog.m_pPlayer);
        dialog.m_nSpeed = 6;
        KMRL_SetSpeed(player, 6);
        dialog.OnViewMedium();
        EXPECT_TRUE(Playing(dialog));
        EXPECT_EQ(dialog.m_nSpeed, 6) << "the pause of a view change keeps the speed";
        EXPECT_EQ(dialog.m_bResizing, 0);
        EXPECT_EQ(dialog.m_bPaused, 0);
        EXPECT_TRUE(FramesArrive(dialog));

        dialog.m_nSpeed = 4;
        KMRL_SetSpeed(player, 4);
        KMRL_Pause(player);
        dialog.m_bPaused = 1;
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return !Playing(dialog); }));
        dialog.OnViewSmall();
        EXPECT_FALSE(Playing(dialog));
        EXPECT_EQ(dialog.m_bPaused, 1);
        EXPECT_EQ(dialog.m_bResizing, 0);
        EXPECT_EQ(Display(dialog)->size(), QSize(640, 360));
    });
}

// The strip's place docked under the medium view, and the list's top under it.
constexpr QRect kDockedStrip(9, 518, 845, 54);
constexpr int kListTopUnderStrip = 518 + 54 + 11;
constexpr int kListTopWithoutStrip = 518 + 11;

TEST_F(ViewsTest, TheStripFloatsAndDocksBackAndGoesOnceWhateverItsState) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    QPointer<CGSensor> closedFloating, leftFloating;
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        dialog.OnViewMedium();
        QPointer<CGSensor> strip = dialog.GSensorWindow();
        ASSERT_FALSE(strip.isNull());
        EXPECT_EQ(strip->parentWidget(), &dialog);
        EXPECT_EQ(strip->geometry(), kDockedStrip);
        EXPECT_EQ(Ctrl(dialog, ids::kList)->y(), kListTopUnderStrip);
        const QPoint client = strip->mapToGlobal(QPoint(0, 0));

        dialog.OnCommand(ids::kGSensorDock);
        ASSERT_EQ(dialog.GSensorWindow(), strip.data()) << "the same window floats";
        EXPECT_TRUE(strip->isWindow());
        EXPECT_EQ(strip->parentWidget(), &dialog) << "the main window stays its owner";
        EXPECT_FALSE(strip->windowFlags() & Qt::FramelessWindowHint) << "a floating strip has a frame";
        EXPECT_TRUE(strip->isVisible());
        // Its client area stays in place; the strip and its caption fit.
        EXPECT_EQ(strip->mapToGlobal(QPoint(0, 0)), client);
        EXPECT_GE(strip->height(), 54);
        EXPECT_GE(strip->width(), 845 - 8);
        EXPECT_EQ(Ctrl(dialog, ids::kList)->y(), kListTopWithoutStrip) << "the list takes the strip's place";
        const int drawn = strip->Model().DrawnCount();
        EXPECT_GT(drawn, 0) << "the curves float with the strip";

        // Docking requests in the large view are ignored; leaving it keeps the preference.
        dialog.OnViewLarge();
        dialog.OnCommand(ids::kGSensorDock);
        EXPECT_TRUE(strip->isWindow());
        dialog.OnViewMedium();
        EXPECT_TRUE(strip->isWindow());

        dialog.OnCommand(ids::kGSensorDock);
        EXPECT_EQ(strip->parentWidget(), &dialog);
        EXPECT_FALSE(strip->isWindow());
        EXPECT_TRUE(strip->isVisible());
        EXPECT_EQ(strip->geometry(), kDockedStrip);
        EXPECT_EQ(Ctrl(dialog, ids::kList)->y(), kListTopUnderStrip);
        EXPECT_EQ(strip->Model().DrawnCount(), drawn) << "and dock back with it";

        // The large view floats a docked strip and leaving it docks it again.
        dialog.OnViewLarge();
        EXPECT_TRUE(strip->isWindow());
        dialog.OnViewMedium();
        EXPECT_FALSE(strip->isWindow());
        EXPECT_EQ(strip->geometry(), kDockedStrip);

        // Other dialog ids and the map without a window change nothing.
        for (uintptr_t id : {uintptr_t{165}, uintptr_t{0}, uintptr_t{184}}) {
            dialog.MessageTarget()->Post(platform::Message{WM_UI_DOCK_TOGGLE, id, 0, nullptr});
            QCoreApplication::processEvents();
            EXPECT_FALSE(strip->isWindow()) << id;
        }

        // Floating, closed by its close box: it goes once the ask has arrived.
        dialog.OnCommand(ids::kGSensorDock);
        ASSERT_TRUE(strip->isWindow());
        closedFloating = strip;
        strip->close();
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return closedFloating.isNull(); }));
        EXPECT_EQ(dialog.GSensorWindow(), nullptr);
        EXPECT_EQ(Ctrl(dialog, ids::kList)->y(), kListTopWithoutStrip);

        // A new strip starts docked and shows the current recording's curves at once.
        dialog.OnCommand(ids::kMenuGSensor);
        ASSERT_NE(dialog.GSensorWindow(), nullptr);
        EXPECT_FALSE(dialog.GSensorWindow()->isWindow());
        EXPECT_EQ(dialog.GSensorWindow()->geometry(), kDockedStrip);
        EXPECT_GT(dialog.GSensorWindow()->Model().DrawnCount(), 0);

        // Floating and removed just before the program ends: it goes with the window.
        dialog.OnCommand(ids::kGSensorDock);
        leftFloating = dialog.GSensorWindow();
        ASSERT_TRUE(leftFloating->isWindow());
        dialog.OnCommand(ids::kGSensorButton);
        EXPECT_EQ(dialog.GSensorWindow(), nullptr);
    });
    EXPECT_TRUE(leftFloating.isNull()) << "a floating strip taken away is not left behind";
}

// Whether a window asked to repaint gets its paint event.
bool Repaints(QWidget* w) {
    struct PaintCount : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } count;
    w->installEventFilter(&count);
    w->update();
    const bool painted = testing_qt::ProcessUntil([&] { return count.n > 0; }, 3000);
    w->removeEventFilter(&count);
    return painted;
}

// The large view floats the docked strip while it lays the window out anew: the strip is a
// window of its own that paints, and full screen and back leave it in its place, painting.
TEST_F(ViewsTest, TheStripTheLargeViewFloatsPaintsAndStaysThroughFullScreen) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        QPointer<CGSensor> strip = dialog.GSensorWindow();
        ASSERT_FALSE(strip.isNull());
        ASSERT_FALSE(strip->isWindow());
        QTest::mouseClick(Ctrl(dialog, ids::kViewLarge), Qt::LeftButton);
        ASSERT_EQ(dialog.m_nViewSize, kViewLarge);
        ASSERT_TRUE(strip->isWindow());
        EXPECT_TRUE(strip->isVisible());
        EXPECT_TRUE(strip->updatesEnabled());
        EXPECT_TRUE(Repaints(strip)) << "the floating strip paints";
        EXPECT_GT(strip->Model().DrawnCount(), 0);
        const QRect place = strip->frameGeometry();

        CColorCStatic* display = Display(dialog);
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        ASSERT_EQ(dialog.m_bFullScreen, 1);
        QTest::keyClick(display, Qt::Key_Escape);
        ASSERT_EQ(dialog.m_bFullScreen, 0);
        ASSERT_EQ(dialog.GSensorWindow(), strip.data());
        EXPECT_TRUE(strip->isWindow());
        EXPECT_TRUE(strip->isVisible());
        EXPECT_EQ(strip->frameGeometry(), place);
        EXPECT_TRUE(Repaints(strip)) << "and paints after full screen";

        // Docked again in the medium view it paints inside the window.
        QTest::mouseClick(Ctrl(dialog, ids::kViewMedium), Qt::LeftButton);
        EXPECT_FALSE(strip->isWindow());
        EXPECT_EQ(strip->geometry(), kDockedStrip);
        EXPECT_TRUE(Repaints(strip));
    });
}

TEST_F(ViewsTest, AFloatingStripAtExitGoesWithTheWindowAndIsStoredOn) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    QPointer<CGSensor> strip;
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        dialog.OnCommand(ids::kGSensorDock);
        strip = dialog.GSensorWindow();
        ASSERT_FALSE(strip.isNull());
        ASSERT_TRUE(strip->isWindow());
    });
    EXPECT_TRUE(strip.isNull());
    std::ifstream ini(m_dir.path() / "Default_Folder.ini", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("[GSensor]\r\nEnable=1\r\n"), std::string::npos) << text;
}

// The engine tells each recording's G-sensor header (8036) and samples (8035) as it opens it;
// the window keeps the last ones for a strip made later, also once playback has moved on.
TEST_F(ViewsTest, AStripMadeAfterPlaybackMovedToTheNextRecordingShowsThatRecordingsCurves) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // 10 samples a second: 20 in the first recording, 60 in the second.
    constexpr int kFirstSamples = 20, kSecondSamples = 60;
    Run([&](CZTPLAYDlg& dialog) {
        if (dialog.GSensorWindow()) dialog.OnCommand(ids::kGSensorButton);
        ASSERT_EQ(dialog.GSensorWindow(), nullptr);
        ASSERT_TRUE(DropAndPlay(dialog, {"--seconds 2 --fps 10 --size 640x480 --sens 5,10,20 --start 24,5,17,8,0,0",
                                         "--seconds 6 --fps 10 --size 640x480 --sens 1,2,3 --start 24,5,17,8,0,2"}));
        const auto kept = [&](int samples) {
            return dialog.m_pGSensorHeader && dialog.m_pGSensorSamples &&
                   dialog.m_pGSensorHeader->Bytes() == samples * sizeof(recdata::GSensorSample) &&
                   dialog.m_pGSensorSamples->samples.size() == static_cast<size_t>(samples);
        };
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return kept(kFirstSamples); }, 20000));
        EXPECT_EQ(dialog.m_pGSensorHeader->head.cSensX, 5);
        // The first recording plays to its end and the player opens the second.
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return kept(kSecondSamples); }, 30000));
        EXPECT_EQ(dialog.m_pGSensorHeader->head.cSensX, 1);
        EXPECT_EQ(dialog.m_pGSensorHeader->head.cSensZ, 3);
        EXPECT_TRUE(Playing(dialog));

        dialog.OnCommand(ids::kMenuGSensor);
        CGSensor* strip = dialog.GSensorWindow();
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->Model().LoadedCount(), kSecondSamples);
        EXPECT_EQ(strip->Model().DrawnCount(), kSecondSamples) << "the curves are drawn at once";
        ASSERT_EQ(strip->Model().DrawnSamples().size(), static_cast<size_t>(kSecondSamples));
        EXPECT_EQ(strip->Model().DrawnSamples().back().wKey, dialog.m_pGSensorSamples->samples.back().wKey);
    });
}

// Pausing, then switching the strip off and on: the new strip reads the values of the sample
// where the picture stands and puts its marker over the thumb, before playback moves on.
TEST_F(ViewsTest, AStripSwitchedOffAndOnWhilePausedShowsTheValuesWhereThePictureStands) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(DropAndPlay(dialog, {"--seconds 6 --fps 10 --size 640x480 --start 24,5,17,8,0,0"}));
        CBitmapSlider* slider = dynamic_cast<CBitmapSlider*>(Ctrl(dialog, ids::kPositionSlider));
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return slider->value() >= 15; }, 20000));
        dialog.OnCommand(ids::kPlayPause);
        ASSERT_FALSE(Playing(dialog));
        QCoreApplication::processEvents();  // the positions posted before the loop ended
        const int at = slider->value();
        ASSERT_TRUE(dialog.m_pGSensorSamples);
        const auto& samples = dialog.m_pGSensorSamples->samples;
        const auto reached = std::find_if(samples.rbegin(), samples.rend(), [&](const recdata::GSensorSample& s) {
            return static_cast<int>(s.wKey) <= at;
        });
        ASSERT_NE(reached, samples.rend());
        const std::array<double, 3> expected = {gsensor_view::ToDisplay(reached->x) / 9.0,
                                                gsensor_view::ToDisplay(reached->y) / 9.0,
                                                gsensor_view::ToDisplay(reached->z) / 9.0};
        ASSERT_NE(expected, (std::array<double, 3>{})) << "the recording's sample is not all zero";

        for (int command : {ids::kGSensorButton, ids::kMenuGSensor}) {
            SCOPED_TRACE(command);
            if (dialog.GSensorWindow()) dialog.OnCommand(command);
            ASSERT_EQ(dialog.GSensorWindow(), nullptr);
            dialog.OnCommand(command);
            CGSensor* strip = dialog.GSensorWindow();
            ASSERT_NE(strip, nullptr);
            QCoreApplication::processEvents();
            EXPECT_EQ(strip->Model().HeaderValues(), expected);
            EXPECT_EQ(strip->Model().MarkerX(), static_cast<int>(dialog.GSensorMarker(slider->ThumbPixel())));
            EXPECT_EQ(slider->value(), at) << "playback did not move on";
        }
    });
}

// A stand-in for the map window, registered where the map room registers its window.
TEST_F(ViewsTest, TheMapDockToggleActsOnTheRegisteredMapWindow) {
    Run([&](CZTPLAYDlg& dialog) {
        dialog.OnViewMedium();
        auto* map = new QWidget(&dialog);
        dialog.LayoutWindows().Register(ids::kMapWindow, map);
        dialog.Layout().m_Map.SetInLayout(1);
        dialog.Layout().Relayout(true);
        EXPECT_EQ(map->geometry(), QRect(856, 38, 280, 280));

        dialog.MessageTarget()->Post(platform::Message{WM_UI_DOCK_TOGGLE, 165, 0, nullptr});
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return map->isWindow(); }));
        EXPECT_EQ(dialog.Layout().m_Map.FloatingFlag(), 1);
        EXPECT_TRUE(map->isVisible());
        dialog.OnCommand(ids::kMapDock);
        EXPECT_FALSE(map->isWindow());
        EXPECT_EQ(dialog.Layout().m_Map.FloatingFlag(), 0);
        EXPECT_EQ(map->geometry(), QRect(856, 38, 280, 280));

        dialog.LayoutWindows().Register(ids::kMapWindow, nullptr);
        dialog.Layout().m_Map.SetInLayout(0);
        delete map;
        dialog.Layout().Relayout(true);
    });
}

TEST_F(ViewsTest, FullScreenByDoubleClickAndBackByDoubleClickOrEscapeWhileFramesKeepArriving) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    enum Leave { kDoubleClick, kEscapeOnDisplay, kEscapeOnWindow };
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        dialog.OnViewMedium();
        CColorCStatic* display = Display(dialog);
        const QRect place = display->geometry();
        ASSERT_EQ(place, QRect(8, 38, 848, 480));
        // The full-screen display covers the screen the engine sees.
        SetScreenSizeFunction(RealScreen);
        for (Leave leave : {kDoubleClick, kEscapeOnDisplay, kEscapeOnWindow}) {
            SCOPED_TRACE(leave);
            QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
            EXPECT_EQ(dialog.m_bFullScreen, 1);
            EXPECT_TRUE(display->isWindow());
            EXPECT_EQ(display->geometry(), QRect(QPoint(0, 0), RealScreen()));
            EXPECT_TRUE(FramesArrive(display)) << "the engine draws into the full-screen display";
            EXPECT_EQ(dialog.m_nViewSize, kViewMedium);
            dialog.OnViewSmall();
            EXPECT_EQ(dialog.m_nViewSize, kViewMedium) << "the view keeps its size while full screen";

            switch (leave) {
            case kDoubleClick: QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100)); break;
            case kEscapeOnDisplay: QTest::keyClick(display, Qt::Key_Escape); break;
            case kEscapeOnWindow: QTest::keyClick(&dialog, Qt::Key_Escape); break;
            }
            EXPECT_EQ(dialog.m_bFullScreen, 0);
            EXPECT_FALSE(CColorCStatic::IsFullScreen());
            EXPECT_TRUE(dialog.isVisible()) << "leaving full screen does not end the program";
            EXPECT_EQ(display->parentWidget(), &dialog);
            EXPECT_EQ(display->geometry(), place);
            EXPECT_TRUE(display->isVisible());
            EXPECT_TRUE(FramesArrive(dialog));
        }
        // The job progress bar lies over the display's bottom edge, above it as before.
        QWidget* progress = Ctrl(dialog, ids::kProgress);
        const QObjectList& children = dialog.children();
        EXPECT_GT(children.indexOf(progress), children.indexOf(display));

        // The window manager's close key on the full-screen display leaves full screen.
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        ASSERT_EQ(dialog.m_bFullScreen, 1);
        display->close();
        EXPECT_EQ(dialog.m_bFullScreen, 0);
        EXPECT_TRUE(display->isVisible());
        EXPECT_EQ(display->geometry(), place);
        SetScreenSizeFunction([] { return kBigScreen; });
    });
}

TEST_F(ViewsTest, OnALaptopScreenTheLargeButtonAndFullScreenLeaveEveryControlOnTheScreen) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const QSize laptop(1366, 768);
    SetScreenSizeFunction([laptop] { return laptop; });
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        auto* large = Ctrl(dialog, ids::kViewLarge);
        ASSERT_NE(large, nullptr);
        ASSERT_TRUE(large->isVisible());
        QTest::mouseClick(large, Qt::LeftButton);
        EXPECT_NE(dialog.m_nViewSize, kViewLarge) << "the large window is taller than the screen";
        CColorCStatic* display = Display(dialog);
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        ASSERT_EQ(dialog.m_bFullScreen, 1);
        QTest::keyClick(display, Qt::Key_Escape);
        ASSERT_EQ(dialog.m_bFullScreen, 0);
        const QRect screen(QPoint(0, 0), laptop);
        EXPECT_TRUE(screen.contains(dialog.geometry())) << dialog.geometry().y() << "+" << dialog.height();
        for (int id : {ids::kOpen, ids::kPlayPause, ids::kStop, ids::kToolBox, ids::kExit}) {
            QWidget* w = Ctrl(dialog, id);
            ASSERT_NE(w, nullptr) << id;
            const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
            EXPECT_TRUE(w->isVisible()) << id;
            EXPECT_TRUE(screen.contains(onScreen)) << id;
        }
    });
}

// On a screen whose work area cannot hold a view, that view's button is shown disabled and a
// click on it does nothing; the screen's work area growing enables it again, shrinking
// disables it once more.
TEST_F(ViewsTest, AViewButtonIsDisabledWhereItsViewCannotFitAndEnabledWhenTheScreenChangesSoItFits) {
    QSize screen(1366, 768);
    SetScreenSizeFunction([&screen] { return screen; });
    Run([&](CZTPLAYDlg& dialog) {
        QWidget* large = Ctrl(dialog, ids::kViewLarge);
        ASSERT_NE(large, nullptr);
        ASSERT_TRUE(large->isVisible());
        const auto enabled = [&] {
            return std::vector<bool>{large->isEnabled(), Ctrl(dialog, ids::kViewMedium)->isEnabled(),
                                     Ctrl(dialog, ids::kViewSmall)->isEnabled()};
        };
        EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true}));
        QTest::mouseClick(large, Qt::LeftButton);
        EXPECT_EQ(dialog.m_nViewSize, kViewSmall);

        const struct {
            QSize size;
            std::vector<bool> enabled;  // large, medium, small
        } changes[] = {{{1920, 1080}, {true, true, true}},
                       {{1280, 720}, {false, false, true}},
                       {{1366, 768}, {false, true, true}},
                       {{1280, 1024}, {true, true, true}}};
        QScreen* primary = QGuiApplication::primaryScreen();
        for (const auto& c : changes) {
            SCOPED_TRACE(c.size.width());
            screen = c.size;
            emit primary->availableGeometryChanged(QRect(QPoint(0, 0), c.size));
            EXPECT_EQ(enabled(), c.enabled);
        }
        QTest::mouseClick(large, Qt::LeftButton);
        EXPECT_EQ(dialog.m_nViewSize, kViewLarge) << "the enabled button enters the view";
        QTest::mouseClick(Ctrl(dialog, ids::kViewSmall), Qt::LeftButton);
        EXPECT_EQ(dialog.m_nViewSize, kViewSmall);
    });
}

TEST_F(ViewsTest, TheProgramEndingWhileFullScreenTakesTheDisplayWithIt) {
    QPointer<CColorCStatic> display;
    Run([&](CZTPLAYDlg& dialog) {
        display = Display(dialog);
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        ASSERT_TRUE(display->isWindow());
        dialog.done(QDialog::Accepted);
    });
    EXPECT_TRUE(display.isNull());
    EXPECT_FALSE(CColorCStatic::IsFullScreen());
}

TEST_F(ViewsTest, RatioReachesTheEngineAndNamesTheFullScreenItem) {
    Run([&](CZTPLAYDlg& dialog) {
        auto* ctrl = dialog.m_pCtrl[0];
        ASSERT_NE(ctrl, nullptr);
        EXPECT_EQ(dialog.m_bRatio, 1);
        EXPECT_EQ(ctrl->GetStretch(), 1) << "the engine starts with the menu's flag";
        CColorCStatic* display = Display(dialog);
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        ASSERT_EQ(dialog.m_bFullScreen, 1);
        const struct {
            uint8_t ratio;
            unsigned text;
        } steps[] = {{0, 153}, {1, 152}, {0, 153}};
        for (const auto& s : steps) {
            dialog.OnCommand(ids::kMenuRatio);
            EXPECT_EQ(dialog.m_bRatio, s.ratio);
            EXPECT_EQ(ctrl->GetStretch(), s.ratio);
            QMenu* menu = display->PreparePopup();
            for (QAction* a : menu->actions())
                if (a->data().toInt() == ids::kMenuRatio) {
                    EXPECT_EQ(a->text(), UiText(s.text));
                }
        }
        QTest::keyClick(display, Qt::Key_Escape);
    });
}

// ------------------------------------------------------------------------------ screenshots

constexpr int kViewCommands[3] = {ids::kViewLarge, ids::kViewMedium, ids::kViewSmall};

// What the screen shows of the window and of its floating strip and map beside it. The map's
// browser composes through OpenGL, which the X server's copy does not show: the page draws
// itself into the picture at its place.
QImage GrabWindowAndStrip(CZTPLAYDlg& dialog) {
    QRect r = dialog.frameGeometry();
    test_ui::GrabOnScreen(dialog);
    // Xvfb runs no window manager to keep the floating windows above their owner.
    CGoogleMapDlg* map = dialog.MapWindow();
    for (QWidget* w : {static_cast<QWidget*>(dialog.GSensorWindow()), static_cast<QWidget*>(map)}) {
        if (!w || !w->isWindow()) continue;
        r |= w->frameGeometry();
        w->raise();
        test_ui::GrabOnScreen(*w);
    }
    QImage shot = dialog.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    if (map && map->View() && map->isVisible()) {
        QPainter p(&shot);
        p.drawImage(map->View()->mapToGlobal(QPoint(0, 0)) - r.topLeft(), map->View()->grab().toImage());
    }
    return shot;
}

// The share of a column's pixels that are black.
double BlackShare(const QImage& image, int x) {
    int black = 0;
    for (int y = 0; y < image.height(); ++y) black += (image.pixel(x, y) & 0xffffff) == 0 ? 1 : 0;
    return image.height() ? static_cast<double>(black) / image.height() : 0.0;
}

TEST_F(ViewsTest, ScreenshotsOfTheViewsTheFloatingStripAndFullScreen) {
    bool ran = false;
    if (!test_ui::UnderXvfb("ViewsTest.Screenshots*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const char* name : {"views-small-docked", "views-medium-floating", "views-fullscreen-aspect"})
            EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + QStringLiteral("/%1.png").arg(name))) << name;
        return;
    }
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    QDir().mkpath(test_ui::ShotDir());
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(StartPlaying(dialog));
        dialog.move(0, 0);
        const struct {
            int view;
            const char* name;
        } views[] = {{kViewSmall, "small"}, {kViewMedium, "medium"}, {kViewLarge, "large"}};
        for (const auto& v : views) {
            for (bool floating : {false, true}) {
                if (v.view == kViewLarge && !floating) continue;  // the large view floats the strip
                SCOPED_TRACE(v.name);
                dialog.OnCommand(kViewCommands[v.view]);
                CGSensor* strip = dialog.GSensorWindow();
                ASSERT_NE(strip, nullptr);
                if (strip->isWindow() != floating) dialog.OnCommand(ids::kGSensorDock);
                if (floating && v.view != kViewLarge) strip->move(0, dialog.frameGeometry().bottom() + 4);
                ASSERT_EQ(strip->isWindow(), floating);
                ASSERT_TRUE(FramesArrive(dialog));
                const QImage shot = GrabWindowAndStrip(dialog);
                const QString file = QStringLiteral("/views-%1-%2.png").arg(v.name, floating ? "floating" : "docked");
                EXPECT_TRUE(shot.save(test_ui::ShotDir() + file));
                // The picture is shown, not the empty display.
                const QRect d(Display(dialog)->mapToGlobal(QPoint(0, 0)), Display(dialog)->size());
                EXPECT_LT(BlackShare(shot, d.center().x() - dialog.frameGeometry().x()), 0.5) << file.toStdString();
            }
        }
        dialog.OnViewMedium();
        if (dialog.GSensorWindow()->isWindow()) dialog.OnCommand(ids::kGSensorDock);
        SetScreenSizeFunction(RealScreen);
        CColorCStatic* display = Display(dialog);
        for (const char* name : {"fullscreen-stretch", "fullscreen-aspect"}) {
            QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
            ASSERT_EQ(dialog.m_bFullScreen, 1);
            ASSERT_TRUE(FramesArrive(display));
            const QImage shot = test_ui::GrabOnScreen(*display);
            EXPECT_TRUE(shot.save(test_ui::ShotDir() + QStringLiteral("/views-%1.png").arg(name)));
            // 4:3 recordings on a wider screen: bars at the sides only when the aspect is kept.
            const bool aspect = dialog.m_bRatio == 0;
            if (RealScreen().width() * 3 > RealScreen().height() * 4) {
                EXPECT_EQ(BlackShare(shot, 10) > 0.99, aspect) << name;
            }
            EXPECT_LT(BlackShare(shot, shot.width() / 2), 0.5) << name;
            QTest::keyClick(display, Qt::Key_Escape);
            dialog.OnCommand(ids::kMenuRatio);
        }
        SetScreenSizeFunction([] { return kBigScreen; });
    });
}

// ------------------------------------------------------------------------------ the map window

// The main window playing a recording with GPS data, the map's tiles from a local server.
class ViewsMapTest : public ViewsTest {
protected:
    void SetUp() override {
        test_ui::PrepareWebEngine();
        ViewsTest::SetUp();
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        m_tiles = std::make_unique<test_ui::LocalTiles>();
        SetMapTilesForTests(m_tiles->Source());
        SetMapNetCheck([](MapNet) { return true; });
    }
    void TearDown() override {
        SetMapNetCheck({});
        SetMapTilesForTests(test_ui::DefaultMapTiles());
        ViewsTest::TearDown();
    }

    // A minute along a straight road, in the medium view with the map open. The browser starts
    // slowly under the sanitizers on a busy machine: the recording starts once the page is up,
    // and plays on in a loop, since the browser may take longer than the minute to draw.
    static CGoogleMapDlg* PlayWithMap(CZTPLAYDlg& dialog) {
        dialog.OnViewMedium();
        if (!dialog.MapWindow()) dialog.OnGoogleMap();
        CGoogleMapDlg* map = dialog.MapWindow();
        if (!map || !testing_qt::ProcessUntil([&] { return map->PageLoaded(); }, 60000)) return nullptr;
        if (!DropAndPlay(dialog, {"--seconds 60 --fps 10 --size 640x480 --start 24,5,17,8,0,0"})) return nullptr;
        dialog.OnSkinButton(ids::kRepeat);
        if (dialog.m_bRepeat != 1) return nullptr;
        return dialog.MapWindow();
    }
    // The page has drawn the track, the driven part and the car (on a loaded machine the
    // browser may take more than half a minute for its first drawing).
    static bool TrackDrawn(CGoogleMapDlg* map) {
        return test_ui::WaitJs(map->Page(),
                               QStringLiteral("wholeLine !== null && drivenLine !== null && marker !== null"), 90000);
    }
    // The page has its tiles and the car's marker in place, for a picture: the marker moves
    // with each poll and the tiles come after each move.
    static bool PageSettled(CGoogleMapDlg* map) {
        const bool settled = test_ui::WaitJs(
            map->Page(),
            QStringLiteral("(function () { var busy = false;"
                           " map.eachLayer(function (l) { if (l.isLoading && l.isLoading()) busy = true; });"
                           " return !busy && marker !== null && map.hasLayer(marker); })()"),
            60000);
        testing_qt::ProcessUntil([] { return false; }, 500);  // and the browser has drawn them
        return settled;
    }
    // The page settled with the car standing, then the drive going on: each move of the car
    // pans the map and asks for tiles, and on a loaded machine the page may never be idle
    // between two moves.
    static bool SettledWhileParked(CZTPLAYDlg& dialog, CGoogleMapDlg* map) {
        dialog.OnCommand(ids::kPlayPause);
        if (!testing_qt::ProcessUntil([&] { return !Playing(dialog); }, 20000)) return false;
        const bool settled = PageSettled(map);
        dialog.OnCommand(ids::kPlayPause);
        return testing_qt::ProcessUntil([&] { return Playing(dialog); }, 20000) && settled;
    }
    // The page still the one loaded first and following the car: the driven part moves on. A
    // move back is the looped recording coming round to its start: the car goes on from there.
    // A busy machine's browser may take more than one question's time to answer.
    static bool PageKeptAndFollowing(CGoogleMapDlg* map) {
        QWebEnginePage* page = map->Page();
        if (!test_ui::WaitJs(page, QStringLiteral("window.keptAcrossMoves === 1"), 60000)) return false;
        const QVariant frame = test_ui::JsAnswer(page, QStringLiteral("lastJpgNum"));
        if (!frame.isValid() ||
            !test_ui::WaitJs(page, QStringLiteral("lastJpgNum !== %1").arg(frame.toInt()), 30000))
            return false;
        const QVariant next = test_ui::JsAnswer(page, QStringLiteral("lastJpgNum"));
        return next.isValid() && (next.toInt() > frame.toInt() ||
                                  test_ui::WaitJs(page, QStringLiteral("lastJpgNum > %1").arg(next.toInt()), 30000));
    }

    std::unique_ptr<test_ui::LocalTiles> m_tiles;
};

TEST_F(ViewsMapTest, TheMapFloatsByDoubleClickAndDocksBackKeepingItsPage) {
    Run([&](CZTPLAYDlg& dialog) {
        QPointer<CGoogleMapDlg> map = PlayWithMap(dialog);
        ASSERT_FALSE(map.isNull());
        EXPECT_FALSE(map->isWindow());
        EXPECT_EQ(map->geometry(), QRect(856, 38, 280, 280));
        ASSERT_TRUE(TrackDrawn(map));
        const int points = test_ui::Js(map->Page(), QStringLiteral("wholeLine.getLatLngs().length")).toInt();
        EXPECT_EQ(points, 60) << "one GPS point a second";
        test_ui::Js(map->Page(), QStringLiteral("window.keptAcrossMoves = 1"));
        const QPoint client = map->mapToGlobal(QPoint(0, 0));

        QTest::mouseDClick(map->View()->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return map->isWindow(); }));
        EXPECT_EQ(dialog.MapWindow(), map.data()) << "the same window floats";
        EXPECT_EQ(map->parentWidget(), &dialog);
        EXPECT_TRUE(map->isVisible());
        EXPECT_EQ(map->mapToGlobal(QPoint(0, 0)), client);
        EXPECT_EQ(map->View()->size(), map->size()) << "the page fills the window";
        EXPECT_TRUE(PageKeptAndFollowing(map));

        dialog.OnCommand(ids::kMapDock);
        EXPECT_FALSE(map->isWindow());
        EXPECT_EQ(map->geometry(), QRect(856, 38, 280, 280));
        EXPECT_TRUE(map->isVisible());
        EXPECT_TRUE(PageKeptAndFollowing(map));
        EXPECT_EQ(test_ui::Js(map->Page(), QStringLiteral("wholeLine.getLatLngs().length")).toInt(), points);
        EXPECT_EQ(map->Page()->url(), QUrl(QStringLiteral("qrc:/map/map_online.html")));
    });
}

TEST_F(ViewsMapTest, ScreenshotsOfThePlayingWindowWithTheMapDockedFloatingAndFullScreen) {
    bool ran = false;
    if (!test_ui::UnderXvfb("ViewsMapTest.Screenshots*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const char* name : {"map-medium-docked", "map-medium-floating", "map-small-docked", "map-fullscreen"})
            EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + QStringLiteral("/views-%1.png").arg(name))) << name;
        return;
    }
    QDir().mkpath(test_ui::ShotDir());
    const auto save = [](const QImage& shot, const char* name) {
        EXPECT_TRUE(shot.save(test_ui::ShotDir() + QStringLiteral("/views-%1.png").arg(name))) << name;
    };
    // Every picture is of a drive under way: the recording plays and the GPS panel has a fix.
    const auto driving = [](CZTPLAYDlg& dialog) {
        return testing_qt::ProcessUntil(
            [&] { return Playing(dialog) && !dialog.SpeedText().Text().contains(QLatin1Char('-')); }, 60000);
    };
    Run([&](CZTPLAYDlg& dialog) {
        dialog.move(0, 0);
        CGoogleMapDlg* map = PlayWithMap(dialog);
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(TrackDrawn(map));
        EXPECT_TRUE(SettledWhileParked(dialog, map));
        EXPECT_TRUE(driving(dialog));
        save(GrabWindowAndStrip(dialog), "map-medium-docked");

        dialog.OnCommand(ids::kMapDock);
        ASSERT_TRUE(map->isWindow());
        map->move(dialog.frameGeometry().right() + 8, 0);
        EXPECT_TRUE(SettledWhileParked(dialog, map));
        EXPECT_TRUE(driving(dialog));
        save(GrabWindowAndStrip(dialog), "map-medium-floating");
        dialog.OnCommand(ids::kMapDock);
        ASSERT_FALSE(map->isWindow());

        dialog.OnViewSmall();
        EXPECT_TRUE(SettledWhileParked(dialog, map));
        EXPECT_TRUE(driving(dialog));
        save(GrabWindowAndStrip(dialog), "map-small-docked");

        dialog.OnViewMedium();
        SetScreenSizeFunction(RealScreen);
        CColorCStatic* display = Display(dialog);
        QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        ASSERT_EQ(dialog.m_bFullScreen, 1);
        ASSERT_TRUE(FramesArrive(display));
        const QImage shot = test_ui::GrabOnScreen(*display);
        save(shot, "map-fullscreen");
        EXPECT_LT(BlackShare(shot, shot.width() / 2), 0.5);
        QTest::keyClick(display, Qt::Key_Escape);
        SetScreenSizeFunction([] { return kBigScreen; });
        EXPECT_TRUE(map->isVisible()) << "the map is back beside the display";
    });
}

// Whether the picture on the display has black bars at its left and right edges, as a 4:3
// picture in a 16:9 display has, and picture between them.
bool HasSideBars(CColorCStatic* display) {
    const auto picture = display->Picture();
    if (!picture) return false;
    const platform::PixelBuffer& p = picture->pixels;
    const int y = p.Height() / 2;
    const uint32_t black = platform::PixelFromRgb(0, p.Format());
    return p.Pixel(3, y) == black && p.Pixel(p.Width() - 4, y) == black && p.Pixel(p.Width() / 2, y) != black;
}

TEST_F(ViewsTest, ADamagedVgaRecordingKeepsItsAspectWithSideBarsLikeTheOthers) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const char* const kDamaged = "--seconds 2 --fps 10 --size 640x480 --damaged --start 24,5,17,8,0,0";
    const char* const kWhole = "--seconds 2 --fps 10 --size 640x480 --start 24,5,17,8,0,2";
    // The damaged recording opened first, at the window's start, and after a whole one.
    for (bool damagedFirst : {true, false}) {
        SCOPED_TRACE(damagedFirst);
        Run([&](CZTPLAYDlg& dialog) {
            QStringList files;
            for (const char* args : {kDamaged, kWhole}) {
                const avifix::CachedFile f = avifix::CachedRecording(args);
                ASSERT_FALSE(f.file.empty());
                files << QString::fromStdString(f.file.string());
            }
            CColorCStatic* display = Display(dialog);
            auto* list = dynamic_cast<QTreeWidget*>(Ctrl(dialog, ids::kList));
            ASSERT_NE(list, nullptr);
            const auto picture = [&] { return display->Picture(); };
            auto before = picture();
            dialog.OnDropFiles(files);
            ASSERT_EQ(list->topLevelItemCount(), 2) << "a damaged recording starts a row of its own";
            ASSERT_TRUE(testing_qt::ProcessUntil([&] { return picture() && picture() != before; }, 20000));
            ASSERT_EQ(display->size(), QSize(640, 360));
            if (!damagedFirst) {
                before = picture();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
                ASSERT_TRUE(testing_qt::ProcessUntil([&] { return picture() != before; }, 20000));
                EXPECT_TRUE(HasSideBars(display)) << "the whole recording";
                before = picture();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
                ASSERT_TRUE(testing_qt::ProcessUntil([&] { return picture() != before; }, 20000));
            }
            EXPECT_EQ(dialog.m_nCurEntry, 1);
            EXPECT_TRUE(HasSideBars(display)) << "the damaged recording";
        });
    }
}

}  // namespace
}  // namespace views_test
