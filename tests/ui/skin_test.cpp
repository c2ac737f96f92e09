// The skinned dialog and the skin buttons: the nine-part background (from the built-in
// bitmap or "UI/bg.bmp"), the rounded region, the double-click view rule, the four frames of
// a strip as the mouse moves and presses, and the built-in bitmaps themselves.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QMouseEvent>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "ui/CtrlIds.h"
#include "ui/MainWindowLink.h"
#include "ui/ScreenSize.h"
#include "ui/SkinBitmap.h"
#include "ui/SkinFiles.h"
#include "ui/VxSkinButton.h"
#include "ui/VxSkinDialog.h"

namespace skin_test {
namespace {

using test_ui::ScratchProgramFolder;

// Each region of the fixture bitmap gets its own colour, so any probed pixel tells which source
// region was drawn there.
const QColor kTopLeft(200, 0, 0), kTopRight(0, 200, 0), kBottomLeft(0, 0, 200),
    kBottomRight(200, 200, 0), kTopStrip(0, 200, 200), kBottomStrip(200, 0, 200),
    kLeftStrip(255, 128, 0), kRightStrip(128, 0, 255);

// Quadrant colours, with the middle strips that the edges are stretched from marked apart.
std::function<QColor(int, int)> NinePartFixture(int bw, int bh) {
    // For a bw x bh bitmap, the middle row band is y in [bh/2, bh/2 + bh/10) and the middle column
    // band is x in [bw/2, bw/2 + bw/10); the row band wins where the two cross. For example, at
    // 200 x 100, rows 50..59 hold the left and right strips, columns 100..119 the top and bottom
    // strips, and every other pixel a quadrant colour.
    return [=](int x, int y) {
        const int hw = bw / 2, hh = bh / 2;
        const bool midColumn = x >= hw && x < hw + bw / 10;
        const bool midRow = y >= hh && y < hh + bh / 10;
        if (midRow) return x < hw ? kLeftStrip : kRightStrip;
        if (midColumn) return y < hh ? kTopStrip : kBottomStrip;
        if (y < hh) return x < hw ? kTopLeft : kTopRight;
        return x < hw ? kBottomLeft : kBottomRight;
    };
}

QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Counts how often each view change is asked for. MainWidget returns null, so no real window takes
// part. m_nViewSize, inherited from the link, is what the double-click rule reads.
struct FakeMain : CMainWindowLink {
    QWidget* MainWidget() override { return nullptr; }
    void OnViewSmall() override { ++small; }
    void OnViewLarge() override { ++large; }
    int small = 0;
    int large = 0;
};

// The built-in background is 800 x 600. ComposeBackground copies each 400 x 300 quadrant one to
// one into its corner of the target size.
TEST(SkinBackground, BuiltInBitmapGivesQuadrantCornersAndBlackCentre) {
    testing_qt::App();
    ScratchProgramFolder folder;
    CVxSkinDialog dialog(102);
    EXPECT_EQ(dialog.SetBackground(ids::kBmpBackground), 1);
    ASSERT_EQ(dialog.BitmapWidth(), 800);
    ASSERT_EQ(dialog.BitmapHeight(), 600);
    const QImage& bmp = dialog.Background();
    const QImage picture = CVxSkinDialog::ComposeBackground(bmp, QSize(1148, 745));
    // corners are 400 x 300 quadrants copied one to one
    for (QPoint p : {QPoint(0, 0), QPoint(399, 299), QPoint(123, 45)})
        EXPECT_EQ(Pixel(picture, p.x(), p.y()), Pixel(bmp, p.x(), p.y()));
    // The right quadrant starts at W - 401, one pixel short of the edge, so bitmap column 799
    // lands at 1148 - 401 + 399 = 1146. The bottom quadrant likewise starts at H - 301.
    EXPECT_EQ(Pixel(picture, 1148 - 401 + 399, 5), Pixel(bmp, 799, 5));
    EXPECT_EQ(Pixel(picture, 5, 745 - 301 + 299), Pixel(bmp, 5, 599));
    // The point (574, 372) is W/2, H/2, which no quadrant or edge reaches.
    EXPECT_EQ(Pixel(picture, 574, 372), QColor(Qt::black)) << "the centre shows the black brush";
}

// A 200 x 100 "bg.bmp" in the settings folder replaces the built-in bitmap. Its quadrants shrink
// to 100 x 50, and its middle bands are stretched along the edges of a 600 x 400 window.
TEST(SkinBackground, DifferentlySizedFileChangesTheGeometry) {
    testing_qt::App();
    ScratchProgramFolder folder;
    const int bw = 200, bh = 100, W = 600, H = 400;
    folder.WriteBitmap("bg.bmp", bw, bh, NinePartFixture(bw, bh));
    CVxSkinDialog dialog(102);
    dialog.SetBackground(ids::kBmpBackground);
    ASSERT_EQ(dialog.BitmapWidth(), bw);
    dialog.resize(W, H);
    const QImage picture = dialog.grab().toImage();
    struct Probe {
        int x, y;
        QColor expected;
        const char* what;
    } probes[] = {
        {0, 0, kTopLeft, "top-left corner"},
        {99, 49, kTopLeft, "top-left corner, last pixel"},
        {W - 2, 5, kTopRight, "top-right corner ends one pixel short"},
        {W - 1, 5, Qt::black, "the last column is never painted"},
        {W / 2, 5, kTopStrip, "top edge"},
        {W / 2, H - 10, kBottomStrip, "bottom edge"},
        {5, H / 2, kLeftStrip, "left edge"},
        {W - 10, H / 2, kRightStrip, "right edge"},
        {5, H - 5, kBottomLeft, "bottom-left corner"},
        {W - 5, H - 5, kBottomRight, "bottom-right corner"},
        {W - 5, H - 1, Qt::black, "the last row is never painted"},
        {W / 2, H / 2, Qt::black, "centre"},
    };
    // The probes at W - 1 and H - 1 show that painting stops one pixel short on the right and at
    // the bottom.
    for (const auto& p : probes) EXPECT_EQ(Pixel(picture, p.x, p.y), p.expected) << p.what;
}

// The file starts like a bitmap but cannot be decoded, so the dialog falls back to the built-in
// 800 x 600 bitmap.
TEST(SkinBackground, UnreadableFileFallsBackAndSmallWindowsLeaveEdgesOut) {
    testing_qt::App();
    ScratchProgramFolder folder;
    folder.WriteFile("bg.bmp", "BM not really a bitmap");
    CVxSkinDialog dialog(102);
    dialog.SetBackground(ids::kBmpBackground);
    EXPECT_EQ(dialog.BitmapWidth(), 800);
    // a window lower than the bitmap: the corners overlap and no edge is drawn upside down
    const QImage bmp = dialog.Background();
    // At height 568 the bottom quadrant starts at 568 - 301 = 267, so bitmap rows 300..599 cover
    // rows 267..566 and overlap the top quadrant. Row 280 therefore shows bitmap row 313, while
    // row 20 stays the top quadrant's.
    const QImage picture = CVxSkinDialog::ComposeBackground(bmp, QSize(936, 568));
    EXPECT_EQ(Pixel(picture, 10, 566), Pixel(bmp, 10, 599));
    EXPECT_EQ(Pixel(picture, 10, 280), Pixel(bmp, 10, 313)) << "bottom quadrant drawn over the top";
    EXPECT_EQ(Pixel(picture, 10, 20), Pixel(bmp, 10, 20));
}

// The skin files lie where the settings file is, for the program run from its own folder and
// for the installed one alike; a "UI" folder in the working folder, or beside an installed
// program, is not looked at.
TEST(SkinFiles, AreTakenFromWhereTheSettingsFileIsWhateverTheWorkingFolder) {
    testing_qt::App();
    using Layout = ScratchProgramFolder::Layout;
    for (Layout layout : {Layout::kBesideTheProgram, Layout::kInstalled}) {
        SCOPED_TRACE(layout == Layout::kInstalled ? "installed" : "beside the program");
        ScratchProgramFolder folder(layout);
        const auto red = [](int, int) { return QColor(Qt::red); };
        folder.WriteBitmap("bg.bmp", 200, 100, red);
        folder.WriteBitmap("Stop.bmp", 4 * 30, 12, red);
        // decoys: the working folder's, and the folder of an installed program
        const std::filesystem::path working = folder.Root() / "working";
        // The decoys use sizes of their own (60 x 40, and 7 x 7 Stop frames), so picking one up
        // changes the measured sizes. A decoy folder that is the settings folder itself is
        // skipped, because the real files must stay there.
        for (const auto& decoy : {working, folder.Program()}) {
            if (decoy == folder.Settings()) continue;
            folder.WriteBitmap("bg.bmp", 60, 40, red, decoy);
            folder.WriteBitmap("Stop.bmp", 4 * 7, 7, red, decoy);
        }
        const std::filesystem::path old = std::filesystem::current_path();
        // The working folder is switched to the decoy folder, so any lookup relative to it would
        // find the decoys.
        std::filesystem::current_path(working);
        CVxSkinDialog dialog(102);
        dialog.SetBackground(ids::kBmpBackground);
        EXPECT_EQ(QSize(dialog.BitmapWidth(), dialog.BitmapHeight()), QSize(200, 100));
        CVxSkinButton button(&dialog);
        ASSERT_TRUE(button.LoadSkin(ids::kBmpStop));
        // "Stop.bmp" is a strip of four frames 120 pixels wide, so the button takes one frame: 30
        // x 12.
        EXPECT_EQ(button.size(), QSize(30, 12));
        std::filesystem::current_path(old);
    }
}

// With rounding 11, 11 on a 936 x 752 region, only the extreme corner pixels fall outside. Points
// 5 pixels in from a corner, and the edge midpoints, stay inside.
TEST(SkinRegion, RoundedCornersCutAwayOnlyTheCorners) {
    const QRegion region = CVxSkinDialog::RoundRectRegion(QSize(936, 752), 11, 11);
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(935, 751)));
    EXPECT_TRUE(region.contains(QPoint(5, 5)));
    EXPECT_TRUE(region.contains(QPoint(468, 0)));
    EXPECT_TRUE(region.contains(QPoint(0, 376)));
    EXPECT_TRUE(region.contains(QPoint(930, 746)));
}

// A double-click on any skinned dialog asks for a view change only on screens wider than 1024 and
// at least 768 high, so 1280 x 720 and 1024 x 768 do nothing. View 0 then asks for small, and
// views 1 and 2 ask for large.
TEST(SkinDialogDoubleClick, SwitchesViewsOnlyOnLargeEnoughScreens) {
    testing_qt::App();
    FakeMain main;
    CMainWindowLink::s_pMainWindow = &main;
    CVxSkinDialog anyDialog(186);  // the backup dialog acts on the main window too
    struct Case {
        QSize screen;
        int view;
        int small, large;
    } cases[] = {
        {{1024, 768}, 0, 0, 0}, {{1024, 768}, 2, 0, 0}, {{1280, 720}, 0, 0, 0},
        {{1280, 1024}, 0, 1, 0}, {{1280, 1024}, 1, 0, 1}, {{1280, 1024}, 2, 0, 1},
        {{1025, 768}, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()) +
                     " view " + std::to_string(c.view));
        SetScreenSizeFunction([s = c.screen] { return s; });
        main.small = main.large = 0;
        main.m_nViewSize = c.view;
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&anyDialog, &dbl);
        EXPECT_EQ(main.small, c.small);
        EXPECT_EQ(main.large, c.large);
    }
    SetScreenSizeFunction({});
    CMainWindowLink::s_pMainWindow = nullptr;
}

// The four frame colours, in strip order: normal, hover, pressed, disabled, as the assertions
// below map them.
const QColor kFrames[4] = {QColor(220, 0, 0), QColor(0, 220, 0), QColor(0, 0, 220), QColor(250, 250, 250)};

class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_qt::App();
        // A file strip of four 20 x 10 frames, each a solid colour chosen by x / 20.
        folder.WriteBitmap("Stop.bmp", 4 * 20, 10, [](int x, int) { return kFrames[x / 20]; });
        parent.resize(200, 100);
        button = new CVxSkinButton(&parent);
        button->move(50, 40);
        ASSERT_TRUE(button->LoadSkin(ids::kBmpStop));
        QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks; });
        parent.show();
    }
    // Grabs the button afresh and samples (10, 5), which lies inside any 20 x 10 frame.
    QColor Shown() { return button->grab().toImage().pixelColor(10, 5); }
    // Sends the event directly with both positions; the global position is mapped from the local
    // one, so no real pointer is needed.
    void Mouse(QEvent::Type type, QPoint local, Qt::MouseButton button_, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(local), QPointF(button->mapToGlobal(local)), button_, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(button, &e);
    }
    void Enter() {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(button->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(button, &e);
    }
    void Leave() {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(button, &e);
    }

    // This member is declared before parent, so the QApplication exists before the QWidget member
    // is constructed.
    QApplication& app = testing_qt::App();
    ScratchProgramFolder folder;
    QWidget parent;
    CVxSkinButton* button = nullptr;
    int clicks = 0;
};

TEST_F(SkinButtonTest, FileStripSizesTheButtonToOneFrame) {
    int w = 0, h = 0;
    button->GetFrameSize(w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(button->size(), QSize(20, 10));
    EXPECT_EQ(Shown(), kFrames[0]);
}

// Point (60, 5) lies outside the 20 x 10 button. While it is held, the button shows the normal
// frame outside and the pressed frame again once back inside. A release outside never counts as a
// click.
TEST_F(SkinButtonTest, FramesFollowHoverPressDragAndDisable) {
    Enter();
    EXPECT_EQ(Shown(), kFrames[1]) << "hover";
    Leave();
    EXPECT_EQ(Shown(), kFrames[0]);
    Mouse(QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Shown(), kFrames[1]) << "a move over the button hovers it too";

    Mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Shown(), kFrames[2]) << "pressed";
    Mouse(QEvent::MouseMove, {60, 5}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Shown(), kFrames[0]) << "dragged out";
    Mouse(QEvent::MouseMove, {6, 6}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Shown(), kFrames[2]) << "dragged back";
    Mouse(QEvent::MouseMove, {60, 30}, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {60, 30}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 0) << "a release outside does not click";
    EXPECT_EQ(Shown(), kFrames[0]);

    Mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 1);

    // Once disabled, the button keeps the disabled frame even when the mouse enters.
    button->setEnabled(false);
    EXPECT_EQ(Shown(), kFrames[3]) << "disabled";
    Enter();
    EXPECT_EQ(Shown(), kFrames[3]);
}

// A garbage "Pause.bmp" falls back to the built-in 180 x 24 strip, giving a 45 x 24 button.
// "Repeat.bmp" is never looked for, so the built-in 96 x 24 strip gives 24 x 24.
TEST_F(SkinButtonTest, UnreadableFileAndOtherIdsUseTheBuiltInStrip) {
    folder.WriteFile("Pause.bmp", "garbage");
    ASSERT_TRUE(button->LoadSkin(ids::kBmpPause));
    EXPECT_EQ(button->size(), QSize(45, 24));
    // only the twelve listed bitmaps can be replaced: a "Repeat" file changes nothing
    folder.WriteBitmap("Repeat.bmp", 8, 8, [](int, int) { return QColor(Qt::red); });
    ASSERT_TRUE(button->LoadSkin(ids::kBmpRepeatOff));
    EXPECT_EQ(button->size(), QSize(24, 24));
    const auto file = [&](const char* name) { return QString::fromStdString((folder.Settings() / name).string()); };
    // Replaceable ids map to UI/<name>.bmp below the settings folder, and the file name can differ
    // from the id's name (kBmpFast reads "Next.bmp"). Ids that are not listed give an empty path.
    EXPECT_EQ(SkinOverrideFile(ids::kBmpSnapshot), file("UI/Snapshot.bmp"));
    EXPECT_EQ(SkinOverrideFile(ids::kBmpFast), file("UI/Next.bmp"));
    EXPECT_TRUE(SkinOverrideFile(ids::kBmpRepeatOff).isEmpty());
    // LoadSkin returns false for an id that has no built-in bitmap.
    EXPECT_FALSE(button->LoadSkin(4242)) << "an id without a bitmap";
}

// Checks every built-in bitmap's size. Each strip is cut into four frames of width w / 4 (180
// gives 45), and all four must differ pairwise.
TEST(SkinBitmaps, BuiltInSizesAndFourDistinctFramesPerStrip) {
    testing_qt::App();
    struct Size {
        std::vector<int> ids;
        int w, h;
        bool strip;
    } sizes[] = {
        {{148}, 800, 600, false},
        {{149, 152, 153, 154, 159, 160, 161, 162, 1005}, 180, 24, true},
        {{151}, 184, 18, true},
        {{155}, 104, 18, true},
        {{177, 178, 179}, 104, 17, true},
        {{189, 195, 196, 198, 204, 246, 256, 257, 258}, 96, 24, true},
        {{202, 203}, 120, 14, true},
        {{224}, 52, 24, true},
        {{223}, 160, 35, false},
        {{165}, 128, 16, false},
        {{200, 201}, 24, 24, false},
        {{248, 249, 250, 251, 252, 253, 254, 255}, 27, 27, false},
        {{341, 344}, 640, 11, false},
        {{342, 345}, 848, 11, false},
        {{343, 346}, 1280, 11, false},
        {{190, 191}, 100, 13, false},
    };
    for (const auto& s : sizes)
        for (int id : s.ids) {
            SCOPED_TRACE(id);
            const QImage image = LoadBuiltInBitmap(id);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(s.w, s.h));
            if (!s.strip) continue;
            const int fw = s.w / 4;
            QImage frames[4];
            for (int f = 0; f < 4; ++f) frames[f] = image.copy(f * fw, 0, fw, s.h);
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b) EXPECT_NE(frames[a], frames[b]) << a << " vs " << b;
        }
    EXPECT_NE(LoadBuiltInBitmap(257), LoadBuiltInBitmap(258)) << "repeat on and off look apart";
    EXPECT_NE(LoadBuiltInBitmap(152), LoadBuiltInBitmap(153)) << "pause and play look apart";
}

TEST(SkinBitmaps, GSensorScaleTileRepeatsSeamlessly) {
    testing_qt::App();
    const QImage scale = LoadBuiltInBitmap(223);
    // Column 19 holds the axis, and the rows checked at column 40 carry marks. From column 20 on,
    // each pixel equals the one 20 columns to its right, so the tile joins up when repeated.
    ASSERT_EQ(scale.size(), QSize(160, 35));
    EXPECT_EQ(scale.pixelColor(100, 10), QColor(20, 20, 40)) << "background";
    EXPECT_NE(scale.pixelColor(19, 10), QColor(20, 20, 40)) << "axis in column 19";
    for (int row : {4, 18, 32}) EXPECT_NE(scale.pixelColor(40, row), QColor(20, 20, 40)) << row;
    // columns 20..159 repeat with a period that divides their width, so tiles join up
    for (int x = 20; x + 20 < 160; ++x)
        for (int y = 0; y < 35; ++y) ASSERT_EQ(scale.pixel(x, y), scale.pixel(x + 20, y)) << x << "," << y;
}

// The skin drawer reads its options: --help prints the usage and an unknown option is refused,
// and neither is taken for an output folder.
TEST(SkinDrawer, OptionsAreNotTakenForTheOutputFolder) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string tool = std::string(KIV_SOURCE_DIR) + "/tools/make_skin.py";
    // The path is quoted because the whole command passes through sh -c.
    const std::string cd = "cd " + testutil::ShellQuote(dir.path().string()) + " && ";
    const struct {
        const char* option;
        int exitCode;
    } cases[] = {{"--help", 0}, {"--bogus", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const testutil::CommandResult run = testutil::RunCommand(
            {"sh", "-c", cd + "python3 " + testutil::ShellQuote(tool) + " " + c.option}, true);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.output.find("usage: make_skin.py"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace skin_test
