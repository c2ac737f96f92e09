// The shared controls: the gradient bands, the coloured header, the text progress bar, the
// transparent static and the display area's context menu and full-screen switch.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>

#include "common/QtApp.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorHeaderCtrl.h"
#include "ui/CtrlIds.h"
#include "ui/GradientRect.h"
#include "ui/MainWindowLink.h"
#include "ui/ScreenSize.h"
#include "ui/TextProgressCtrl.h"
#include "ui/TransStatic.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"

namespace controls_test {
namespace {

// Magenta marks pixels that no drawing reached, so a test can tell whether a gradient stayed
// inside its rectangle.
const QColor kUntouched(255, 0, 255);

// The image is 8 pixels wide, with `margin` untouched rows above and below the rectangle: row
// `margin` is the rectangle's top and row margin+height-1 is its bottom. The colours are COLORREF,
// laid out 0xBBGGRR, so 0x806060 reads back as QColor(0x60, 0x60, 0x80).
QImage Gradient(int height, COLORREF top, COLORREF bottom, int margin = 3) {
    QImage image(8, height + 2 * margin, QImage::Format_RGB32);
    image.fill(kUntouched);
    QPainter p(&image);
    DrawGradientRect(p, QRect(0, margin, 8, height), top, bottom);
    return image;
}

TEST(GradientRect, TwentyFourRowsOfOnePixelFromTopToBottomColour) {
    // With a margin of 0, image row y is rectangle row y.
    const QImage image = Gradient(24, 0x806060, 0x202020, 0);
    // Row y carries r = 24 - y, giving bottom + (top - bottom) * r / 24 with integer division. Row
    // 12 gives 32 + 64 * 12 / 24 = 64 and 32 + 96 * 12 / 24 = 80. Row 23 (r = 1) gives 32 + 64 /
    // 24 = 34 and 32 + 96 / 24 = 36.
    struct Row {
        int y;
        QColor colour;
    } rows[] = {
        {0, QColor(0x60, 0x60, 0x80)},   // the top band gets the top colour
        {1, QColor(93, 93, 124)},        // r = 23: 32 + 64 * 23 / 24, 32 + 96 * 23 / 24
        {12, QColor(64, 64, 80)},
        {23, QColor(34, 34, 36)},        // nearest the bottom colour
    };
    for (const auto& r : rows) EXPECT_EQ(image.pixelColor(4, r.y), r.colour) << "row " << r.y;
    // The blue channel falls from 0x80 towards 0x20, so going down it must never rise.
    for (int y = 1; y < 24; ++y)
        EXPECT_LE(image.pixelColor(4, y).blue(), image.pixelColor(4, y - 1).blue()) << y;
}

TEST(GradientRect, TallRectanglesStayInsideAndEndOnTheTopColour) {
    // Heights on each side of multiples of 255 (254/255, 509/510/511, 765) are the points where h
    // / 255 changes in the bottom-row bound below.
    for (int h : {1, 254, 255, 509, 510, 511, 600, 765, 1000}) {
        SCOPED_TRACE(h);
        const QImage image = Gradient(h, 0x806060, 0x202020);
        // With margin 3, rows 0 to 2 and h+3 to h+5 lie outside the rectangle. Row 3 is its top
        // row and h+2 is its bottom row.
        for (int y : {0, 1, 2, h + 3, h + 4, h + 5})
            EXPECT_EQ(image.pixelColor(4, y), kUntouched) << "row " << y << " outside";
        EXPECT_EQ(image.pixelColor(4, 3), QColor(0x60, 0x60, 0x80)) << "top row";
        const QColor last = image.pixelColor(4, h + 2);
        EXPECT_NE(last, kUntouched);
        // For h = 510, max(1, 510 / 255) = 2 and 96 * 2 / 510 = 0, so blue may be at most 0x21.
        // For h = 1 the only row is the top row, with blue 0x80, inside the bound 0x20 + 96 + 1 =
        // 129. That is why the check below runs only when h > 1.
        EXPECT_LE(last.blue(), 0x20 + 96 * std::max(1, h / 255) / h + 1) << "bottom row";
        if (h > 1) {
            EXPECT_LT(last.blue(), 0x80);
        }
    }
    // a falling and a rising channel in one colour, and a flat one
    const QImage mixed = Gradient(24, 0x00ff00, 0xff0000, 0);
    EXPECT_EQ(mixed.pixelColor(0, 0), QColor(0, 255, 0));
    // 0x00ff00 is green and 0xff0000 is blue. At r = 1, green = 0 + 255 / 24 = 10 and blue = 255 -
    // 255 / 24 = 245, while red stays 0.
    EXPECT_EQ(mixed.pixelColor(0, 23), QColor(0, 10, 245));
}

// The header is 25 rows high, so the gradient uses r = 25 - y over 25 steps. The first edge pen
// draws the top and left edges, and the second draws the right and bottom edges.
TEST(ColorHeader, GradientSectionWithEdgesAndFlatSection) {
    testing_qt::App();
    CColorHeaderCtrl header;
    EXPECT_EQ(header.HeaderHeight(), 25);
    EXPECT_EQ(header.sizeHint().height(), 25);
    header.SetGradient(0xaca0a0, 0x646060);
    header.SetEdgePens(0x606060, 0x000000);
    QImage image(100, 25, QImage::Format_RGB32);
    image.fill(kUntouched);
    {
        QPainter p(&image);
        header.PaintItem(p, QRect(0, 0, 100, 25), QString());
    }
    EXPECT_EQ(image.pixelColor(50, 0), QColor(0x60, 0x60, 0x60)) << "top edge";
    EXPECT_EQ(image.pixelColor(0, 12), QColor(0x60, 0x60, 0x60)) << "left edge";
    EXPECT_EQ(image.pixelColor(99, 12), QColor(0, 0, 0)) << "right edge";
    EXPECT_EQ(image.pixelColor(50, 24), QColor(0, 0, 0)) << "bottom edge";
    // The top is (160, 160, 172) and the bottom is (96, 96, 100). At r = 24: 96 + 64 * 24 / 25 =
    // 157 and 100 + 72 * 24 / 25 = 169.
    EXPECT_EQ(image.pixelColor(50, 1), QColor(157, 157, 169)) << "second band: r = 24 of 25";
    header.SetMode(CColorHeaderCtrl::kFlat);
    header.SetFlatColour(0x808080);
    {
        QPainter p(&image);
        header.PaintItem(p, QRect(0, 0, 100, 25), QString());
    }
    // Pixel (0, 0) held the edge colour before this paint and now holds the flat colour, so flat
    // mode draws no edge over its fill.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(image.pixelColor(50, 12), QColor(0x80, 0x80, 0x80));
}

// The darkest and the brightest text pixel: pixels that are neither bar nor background.
std::pair<int, int> TextLightness(CTextProgressCtrl& progress, const QImage& image) {
    // Any pixel that is not exactly the bar or background colour counts as text, antialiased ones
    // included. If there are none, the result stays (255, 0).
    const QColor bar = ToQColor(progress.BarColour()), bk = ToQColor(progress.BkColour());
    int darkest = 255, brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == bar || c == bk) continue;
            darkest = std::min(darkest, c.lightness());
            brightest = std::max(brightest, c.lightness());
        }
    return {darkest, brightest};
}

TEST(TextProgress, PercentTextsColoursAndOwnText) {
    testing_qt::App();
    CTextProgressCtrl progress;
    progress.resize(300, 20);
    progress.SetRange(0, 100);
    progress.SetBarColour(g_uiSet.m_crProgressBar);
    progress.SetBkColour(g_uiSet.m_crProgressBk);
    progress.SetTextColours(g_uiSet.m_crProgressText, g_uiSet.m_crProgressTextOnBar);

    // SetPos returns the previous position: 0 here, then 0 at 100%, then 100 at 57%.
    EXPECT_EQ(progress.SetPos(0), 0);
    EXPECT_EQ(progress.DisplayText(), "0%");
    QImage shot = progress.grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(255, 255, 255)) << "empty part";
    EXPECT_EQ(shot.pixelColor(298, 18), QColor(255, 255, 255));
    EXPECT_LT(TextLightness(progress, shot).first, 80) << "black text over the background";

    EXPECT_EQ(progress.SetPos(100), 0);
    EXPECT_EQ(progress.DisplayText(), "100%");
    EXPECT_EQ(progress.BarWidth(), 300);
    shot = progress.grab().toImage();
    const QColor bar = ToQColor(g_uiSet.m_crProgressBar);
    EXPECT_EQ(shot.pixelColor(1, 1), bar);
    EXPECT_EQ(shot.pixelColor(298, 18), bar);
    // At 100% the whole width is bar, so the text must use the on-bar colour. Any pixel darker
    // than 10 would be text in the background's colour.
    bool whiteText = false, blackText = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 300; ++x) {
            const int l = shot.pixelColor(x, y).lightness();
            whiteText |= l > 200;
            blackText |= l < 10;
        }
    EXPECT_TRUE(whiteText) << "white text over the bar";
    EXPECT_FALSE(blackText) << "no background-coloured text over the bar";

    EXPECT_EQ(progress.SetPos(57), 100);
    EXPECT_EQ(progress.DisplayText(), "57%");
    // 57% of 300 pixels gives 171.
    EXPECT_EQ(progress.BarWidth(), 171);
    // Window text set to a non-empty string replaces the percentage. Setting it back to empty
    // returns to the percentage.
    progress.SetWindowText("Formatting...");
    EXPECT_EQ(progress.DisplayText(), "Formatting...");
    EXPECT_EQ(progress.GetWindowText(), "Formatting...");
    progress.SetWindowText(QString());
    EXPECT_EQ(progress.DisplayText(), "57%");

    progress.SetRange(5, 5);  // an empty range shows no bar
    EXPECT_EQ(progress.BarWidth(), 0);
    // Position 0 in the range -100..100 is (0 + 100) / 200, which is 50%.
    progress.SetRange(-100, 100);
    progress.SetPos(0);
    EXPECT_EQ(progress.DisplayText(), "50%");
}

// The bitmap's left half is red and its right half green. With the label at (5, 5), parent point
// (8, 8) falls on label x 3, in the red half, and (20, 8) falls on label x 15, in the green half.
TEST(TransStatic, RedPixelsOfItsBitmapShowTheParent) {
    testing_qt::App();
    struct Parent : QWidget {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 160)); }
    } parent;
    parent.resize(40, 20);
    CTransStatic label(&parent);
    QImage bitmap(20, 10, QImage::Format_RGB32);
    bitmap.fill(QColor(255, 0, 0));
    for (int x = 10; x < 20; ++x)
        for (int y = 0; y < 10; ++y) bitmap.setPixelColor(x, y, QColor(0, 200, 0));
    label.SetBitmap(bitmap);
    label.setGeometry(5, 5, 20, 10);
    const QImage shot = parent.grab().toImage();
    EXPECT_EQ(shot.pixelColor(8, 8), QColor(0, 0, 160)) << "red is transparent";
    EXPECT_EQ(shot.pixelColor(20, 8), QColor(0, 200, 0));
}

// This owner reports its own plain widget as the main widget, and OnMenuCommand only records each
// id it gets, in order.
struct DisplayOwner : CMainWindowLink {
    QWidget window;
    QWidget* MainWidget() override { return &window; }
    void OnMenuCommand(int id) override { commands.push_back(id); }
    std::vector<int> commands;
};

// An id with no item fails the test instead of silently reading as disabled.
bool Enabled(QMenu* menu, int command) {
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command) return a->isEnabled();
    ADD_FAILURE() << "no item " << command;
    return false;
}

QString Text(QMenu* menu, int command) {
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command) return a->text();
    return "<none>";
}

TEST(DisplayMenu, EnablingFollowsTheUiStateAndSpeed) {
    testing_qt::App();
    DisplayOwner owner;
    CColorCStatic display(&owner.window);
    display.SetOwnerDialog(&owner);
    const std::vector<int> items = {ids::kMenuPause, ids::kMenuStop, ids::kMenuOpen,
                                    ids::kMenuSnapshot, ids::kMenuFast, ids::kMenuSlow,
                                    ids::kMenuToolBox, ids::kMenuMap, ids::kMenuGSensor};
    // Each step lists exactly the items that must be enabled for that UI state and speed. Every
    // other item of `items` must be disabled. Compared with speed 4, speed 6 in state 3 drops only
    // Snapshot.
    struct Step {
        int state, speed;
        std::vector<int> enabled;
    } steps[] = {
        {0, 4, {ids::kMenuOpen, ids::kMenuMap, ids::kMenuGSensor}},
        {3, 4, items},
        {3, 6, {ids::kMenuPause, ids::kMenuStop, ids::kMenuOpen, ids::kMenuFast, ids::kMenuSlow,
                ids::kMenuToolBox, ids::kMenuMap, ids::kMenuGSensor}},
        {2, 4, {ids::kMenuOpen, ids::kMenuToolBox, ids::kMenuMap, ids::kMenuGSensor}},
        {7, 4, {ids::kMenuOpen, ids::kMenuMap, ids::kMenuGSensor}},  // as left, but no Setting while a job runs
        {10, 4, items},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("state " + std::to_string(s.state) + " speed " + std::to_string(s.speed));
        owner.m_nUIState = s.state;
        owner.m_nSpeed = s.speed;
        QMenu* menu = display.PreparePopup();
        // The popup holds exactly the nine items, whatever the state.
        ASSERT_EQ(menu->actions().size(), items.size()) << "no CHANNEL entry";
        for (int id : items)
            EXPECT_EQ(Enabled(menu, id), std::find(s.enabled.begin(), s.enabled.end(), id) != s.enabled.end())
                << id;
    }
    // The pause item's text follows m_bPaused: text 108 while paused, 107 otherwise.
    owner.m_bPaused = 1;
    EXPECT_EQ(Text(display.PreparePopup(), ids::kMenuPause), UiText(108));
    owner.m_bPaused = 0;
    EXPECT_EQ(Text(display.PreparePopup(), ids::kMenuPause), UiText(107));
    // Triggering the Open action must reach the owner's OnMenuCommand with its id, and with
    // nothing else.
    for (QAction* a : display.PreparePopup()->actions())
        if (a->data().toInt() == ids::kMenuOpen) a->trigger();
    EXPECT_EQ(owner.commands, std::vector<int>{ids::kMenuOpen});
}

TEST(DisplayFullScreen, DoubleClickAndEscapeToggleAndRestoreThePlace) {
    testing_qt::App();
    // A fixed screen size makes the full-screen geometry predictable. The function is set back to
    // empty at the end.
    SetScreenSizeFunction([] { return QSize(1280, 1024); });
    DisplayOwner owner;
    owner.window.resize(900, 700);
    CColorCStatic display(&owner.window);
    display.setGeometry(8, 38, 848, 480);

    // Before SetOwnerDialog, toggling leaves the display where it is.
    display.ToggleFullScreen();  // without an owner nothing happens
    EXPECT_EQ(display.parentWidget(), &owner.window);

    display.SetOwnerDialog(&owner);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // A double-click detaches the display from its parent, sizes it to the screen, and sets the
    // owner's m_bFullScreen.
    QCoreApplication::sendEvent(&display, &dbl);
    EXPECT_EQ(display.parentWidget(), nullptr);
    EXPECT_EQ(display.geometry(), QRect(0, 0, 1280, 1024));
    EXPECT_TRUE(CColorCStatic::IsFullScreen());
    EXPECT_EQ(owner.m_bFullScreen, 1);
    owner.m_bRatio = 1;
    // In full screen the popup shrinks to four items. With m_bRatio set, the ratio item reads text
    // 152.
    QMenu* full = display.PreparePopup();
    EXPECT_EQ(full->actions().size(), 4);
    EXPECT_EQ(Text(full, ids::kMenuRatio), UiText(152));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape puts the display back into its parent at the geometry it had before.
    QCoreApplication::sendEvent(&display, &escape);
    EXPECT_EQ(display.parentWidget(), &owner.window);
    EXPECT_EQ(display.geometry(), QRect(8, 38, 848, 480));
    EXPECT_FALSE(CColorCStatic::IsFullScreen());
    EXPECT_EQ(owner.m_bFullScreen, 0);

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Once out of full screen, Escape must not detach the display again.
    QCoreApplication::sendEvent(&display, &again);
    EXPECT_EQ(display.parentWidget(), &owner.window) << "Escape outside full screen is not ours";
    SetScreenSizeFunction({});
}

}  // namespace
}  // namespace controls_test
