// The bitmap slider on its own: what the user's mouse and keys post to the owner, and what it
// paints from its channel and thumb bitmaps.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <vector>

#include "common/QtApp.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "ui/BitmapSlider.h"
#include "ui/CtrlId.h"
#include "ui/SkinBitmap.h"
#include "ui/UiMessages.h"

namespace bitmapslider_test {
namespace {

constexpr int kId = 1088;
const QColor kParentColour(255, 0, 255);

struct Posted {
    uint32_t message;
    intptr_t position;
    bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Posted& p) {
    return os << (p.message == WM_SLIDER_MOVING ? "moving " : p.message == WM_SLIDER_MOVED ? "moved " : "other ")
              << p.position;
}

// The position slider as the main window makes it, 640 pixels wide, range 0..100, on a
// magenta parent so that what is left transparent shows.
class BitmapSliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent.setAutoFillBackground(true);
        QPalette palette = m_parent.palette();
        palette.setColor(QPalette::Window, kParentColour);
        m_parent.setPalette(palette);
        m_parent.setGeometry(0, 0, 640, 13);
        m_slider = new CBitmapSlider(&m_parent);
        SetCtrlId(m_slider, kId);
        m_slider->SetBitmapChannel(341, 344, false);
        m_slider->SetBitmapThumb(347, 348, true);
        m_slider->setGeometry(0, 1, 640, 11);
        m_slider->setRange(0, 100);
        m_slider->SetNotifyTarget(m_target);
        m_parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_parent));
    }

    std::vector<Posted> Messages() const {
        testing_qt::ProcessUntil([] { return true; });
        std::vector<Posted> out;
        for (const platform::Message& m : m_target->Messages()) {
            EXPECT_EQ(m.wParam, static_cast<uintptr_t>(kId));
            out.push_back({m.message, m.lParam});
        }
        return out;
    }
    QImage Shot() { return m_parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Column x of the slider in the shot (it lies one row down in its parent).
    QColor At(const QImage& shot, int x, int y) { return shot.pixelColor(x, y + 1); }

    QApplication& m_app = testing_qt::App();
    QWidget m_parent;
    CBitmapSlider* m_slider = nullptr;
    std::shared_ptr<platform::RecordingMessageTarget> m_target = std::make_shared<platform::RecordingMessageTarget>();
};

TEST_F(BitmapSliderTest, ThumbCentreRunsFromEdgeToEdge) {
    // 11-pixel thumb, no margins: its centre runs over columns 5 to 634.
    EXPECT_EQ(m_slider->PixelOfPosition(0), 5);
    EXPECT_EQ(m_slider->PixelOfPosition(50), 320);
    EXPECT_EQ(m_slider->PixelOfPosition(100), 634);
    EXPECT_EQ(m_slider->PixelOfPosition(500), 634);
    EXPECT_EQ(m_slider->PositionOfPixel(320), 50);
    EXPECT_EQ(m_slider->PositionOfPixel(-40), 0);
    EXPECT_EQ(m_slider->PositionOfPixel(700), 100);
    m_slider->setRange(0, 0);
    EXPECT_EQ(m_slider->PixelOfPosition(0), 5);
    EXPECT_EQ(m_slider->PositionOfPixel(320), 0);
}

TEST_F(BitmapSliderTest, DragPostsMovingForEachNewPositionAndMovedOnRelease) {
    // Taken 3 pixels right of its centre, the thumb keeps that offset under the cursor.
    QTest::mousePress(m_slider, Qt::LeftButton, {}, QPoint(8, 5));
    EXPECT_TRUE(m_slider->IsDragging());
    QTest::mouseMove(m_slider, QPoint(8 + 315, 5));
    QTest::mouseMove(m_slider, QPoint(8 + 315, 8));  // same column: no news
    QTest::mouseMove(m_slider, QPoint(900, 5));       // beyond the end: the last position
    QTest::mouseRelease(m_slider, Qt::LeftButton, {}, QPoint(900, 5));
    EXPECT_FALSE(m_slider->IsDragging());
    EXPECT_EQ(Messages(), (std::vector<Posted>{{WM_SLIDER_MOVING, 50}, {WM_SLIDER_MOVING, 100}, {WM_SLIDER_MOVED, 100}}));
    EXPECT_EQ(m_slider->value(), 100);
}

TEST_F(BitmapSliderTest, ClickOnTheChannelMovesThereAndPostsOnlyMoved) {
    QTest::mouseClick(m_slider, Qt::LeftButton, {}, QPoint(320, 5));
    EXPECT_EQ(Messages(), (std::vector<Posted>{{WM_SLIDER_MOVED, 50}}));
    EXPECT_EQ(m_slider->value(), 50);
    // A click on the thumb itself leaves it where it is and still reports the release.
    m_target->Clear();
    QTest::mouseClick(m_slider, Qt::LeftButton, {}, QPoint(322, 5));
    EXPECT_EQ(Messages(), (std::vector<Posted>{{WM_SLIDER_MOVED, 50}}));
    // The right button does nothing.
    m_target->Clear();
    QTest::mouseClick(m_slider, Qt::RightButton, {}, QPoint(600, 5));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(m_slider->value(), 50);
}

TEST_F(BitmapSliderTest, KeysThatMoveThePositionPostMoved) {
    struct Case {
        int from;
        Qt::Key key;
        int to;  // -1: the key moves nothing and nothing is posted
    } cases[] = {
        {50, Qt::Key_Right, 51}, {50, Qt::Key_Left, 49},    {50, Qt::Key_Up, 51},   {50, Qt::Key_Down, 49},
        {50, Qt::Key_End, 100},  {50, Qt::Key_Home, 0},     {50, Qt::Key_PageUp, 60}, {100, Qt::Key_Right, -1},
        {0, Qt::Key_Left, -1},   {50, Qt::Key_Space, -1},
    };
    m_slider->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << int{c.key} << " from " << std::dec << c.from);
        m_slider->setValue(c.from);
        m_target->Clear();
        QTest::keyClick(m_slider, c.key);
        if (c.to < 0) {
            EXPECT_TRUE(Messages().empty());
            EXPECT_EQ(m_slider->value(), c.from);
        } else {
            EXPECT_EQ(Messages(), (std::vector<Posted>{{WM_SLIDER_MOVED, c.to}}));
        }
    }
}

TEST_F(BitmapSliderTest, ProgramWheelAndDisabledSliderPostNothing) {
    m_slider->setValue(70);
    QWheelEvent wheel(QPointF(100, 5), m_slider->mapToGlobal(QPointF(100, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_slider, &wheel);
    EXPECT_EQ(m_slider->value(), 70);
    m_slider->setEnabled(false);
    QTest::mouseClick(m_slider, Qt::LeftButton, {}, QPoint(100, 5));
    QTest::keyClick(m_slider, Qt::Key_Home);
    EXPECT_EQ(m_slider->value(), 70);
    EXPECT_TRUE(Messages().empty());
}

// Disabled under a held thumb, the slider gets no release: the owner still learns the drag
// has ended.
TEST_F(BitmapSliderTest, DisabledDuringADragEndsItWithMoved) {
    QTest::mousePress(m_slider, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(m_slider, QPoint(320, 5));
    m_slider->setEnabled(false);
    EXPECT_FALSE(m_slider->IsDragging());
    QTest::mouseRelease(m_slider, Qt::LeftButton, {}, QPoint(320, 5));
    EXPECT_EQ(Messages(), (std::vector<Posted>{{WM_SLIDER_MOVING, 50}, {WM_SLIDER_MOVED, 50}}));
}

TEST_F(BitmapSliderTest, PaintsTheActiveChannelUpToTheThumbAndTheNormalOneAfterIt) {
    const QImage normal = LoadBuiltInBitmap(341), active = LoadBuiltInBitmap(344);
    const QImage thumb = LoadBuiltInBitmap(347), thumbHeld = LoadBuiltInBitmap(348);
    const int row = 5;
    ASSERT_NE(normal.pixelColor(100, row), active.pixelColor(100, row));
    for (int position : {0, 30, 100}) {
        SCOPED_TRACE(position);
        m_slider->setValue(position);
        const QImage shot = Shot();
        const int centre = m_slider->PixelOfPosition(position);
        EXPECT_EQ(At(shot, centre, row), thumb.pixelColor(5, row));
        for (int x : {0, 100, 300, 500, 639}) {
            if (x >= centre - 5 && x <= centre + 5) continue;
            const QImage& channel = x < centre ? active : normal;
            EXPECT_EQ(At(shot, x, row), channel.pixelColor(x, row)) << "column " << x;
        }
    }
    // The thumb's corners are its transparent colour: what lies under them shows.
    m_slider->SetBitmapChannel(0, 0, false);
    m_slider->setValue(50);
    const QImage bare = Shot();
    EXPECT_EQ(At(bare, 320 - 5, 0), kParentColour);
    EXPECT_EQ(At(bare, 320 + 5, 10), kParentColour);
    EXPECT_EQ(At(bare, 320, 0), thumb.pixelColor(5, 0));
    EXPECT_EQ(At(bare, 100, row), kParentColour);
    m_slider->SetBitmapChannel(341, 344, false);
    // Held, the thumb is drawn from its active bitmap.
    m_slider->setValue(30);
    const int centre = m_slider->PixelOfPosition(30);
    ASSERT_NE(thumb.pixelColor(3, 3), thumbHeld.pixelColor(3, 3));
    QTest::mousePress(m_slider, Qt::LeftButton, {}, QPoint(centre, 5));
    EXPECT_EQ(At(Shot(), centre - 2, 3), thumbHeld.pixelColor(3, 3));
    QTest::mouseRelease(m_slider, Qt::LeftButton, {}, QPoint(centre, 5));
    EXPECT_EQ(At(Shot(), centre - 2, 3), thumb.pixelColor(3, 3));
}

TEST_F(BitmapSliderTest, ChannelBitmapsSwapAndATransparentChannelShowsItsParent) {
    m_slider->setValue(50);
    m_slider->SetBitmapChannel(342, 345, false);
    EXPECT_EQ(m_slider->ChannelNormalId(), 342);
    EXPECT_EQ(m_slider->ChannelActiveId(), 345);
    const QImage wide = LoadBuiltInBitmap(342), wideActive = LoadBuiltInBitmap(345);
    QImage shot = Shot();
    EXPECT_EQ(At(shot, 600, 5), wide.pixelColor(600, 5));
    EXPECT_EQ(At(shot, 100, 5), wideActive.pixelColor(100, 5));

    // The volume slider's channel is drawn with its top-left colour left out.
    m_slider->setGeometry(0, 0, 100, 13);
    m_slider->setRange(0, 10);
    m_slider->setValue(10);
    m_slider->SetBitmapChannel(190, 191, true);
    m_slider->SetBitmapThumb(192, 194, false);
    const QImage channel = LoadBuiltInBitmap(191);
    shot = m_parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int keyed = 0, drawn = 0;
    for (int y = 0; y < channel.height(); ++y)
        for (int x = 0; x < 90; ++x) {
            if (channel.pixel(x, y) == channel.pixel(0, 0)) {
                ++keyed;
                EXPECT_EQ(shot.pixelColor(x, y), kParentColour) << x << "," << y;
            } else if (shot.pixelColor(x, y) == channel.pixelColor(x, y)) {
                ++drawn;
            }
        }
    EXPECT_GT(keyed, 0);
    EXPECT_GT(drawn, 0);
}

}  // namespace
}  // namespace bitmapslider_test
