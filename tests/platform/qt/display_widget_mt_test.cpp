// The Qt display window: its geometry as the engine reads it, and painting only the last
// picture presented, with presents coming from another thread while the UI thread paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <atomic>
#include <thread>

#include "common/QtApp.h"
#include "platform/qt/DisplayWidget.h"

namespace display_widget_mt_test {
namespace {

using namespace platform;

QApplication& App() { return testing_qt::App(); }

void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

std::shared_ptr<const DisplayPicture> Solid(int32_t w, int32_t h, uint32_t rgb, uint64_t serial = 0) {
    auto p = std::make_shared<DisplayPicture>();
    p->pixels = PixelBuffer(w, h, PixelFormat::kBgra32);
    p->pixels.Fill(p->pixels.Bounds(), PixelFromRgb(rgb, PixelFormat::kBgra32));
    p->serial = serial;
    return p;
}

QRgb Shown(DisplayWidget& w, int x, int y) { return w.grab().toImage().pixel(x, y) & 0xFFFFFF; }

TEST(DisplayWidget, GeometryIsReadAsTheEngineNeedsIt) {
    App();
    QWidget parent;
    parent.move(40, 30);
    parent.resize(900, 700);
    DisplayWidget display(&parent);
    display.setGeometry(10, 20, 640, 480);
    parent.show();
    Pump();
    DisplayGeometry g = display.Window()->Geometry();
    EXPECT_EQ(g.client.Width(), 640);
    EXPECT_EQ(g.client.Height(), 480);
    const QRect screen = display.screen()->geometry();
    EXPECT_EQ(g.screenWidth, screen.width());
    EXPECT_EQ(g.screenHeight, screen.height());
    EXPECT_FALSE(g.fullScreen);
    EXPECT_EQ(g.format, PixelFormat::kBgra32);

    // moving the top-level window moves the client area with it
    parent.move(parent.x() + 100, parent.y() + 30);
    Pump();
    const DisplayRect moved = display.Window()->Geometry().client;
    EXPECT_EQ(moved, g.client.Offset(100, 30));

    // taken out of its parent to cover the screen, as full screen does
    display.setParent(nullptr);
    display.showFullScreen();
    Pump();
    g = display.Window()->Geometry();
    EXPECT_TRUE(g.fullScreen);
    EXPECT_EQ(g.client.Width(), screen.width());
    EXPECT_EQ(g.client.Height(), screen.height());

    display.setParent(&parent);
    display.setGeometry(10, 20, 320, 240);
    display.show();
    Pump();
    g = display.Window()->Geometry();
    EXPECT_FALSE(g.fullScreen);
    EXPECT_EQ(g.client.Width(), 320);
}

TEST(DisplayWidget, PaintsOnlyTheLastPictureWhileAnotherThreadPresents) {
    App();
    DisplayWidget display;
    display.resize(320, 240);
    display.show();
    Pump();
    EXPECT_EQ(Shown(display, 10, 10), 0u);  // nothing presented: black

    std::shared_ptr<DisplayWindow> window = display.Window();
    constexpr uint32_t kLast = 300;
    auto colour = [](uint32_t i) { return i * 0x010203 & 0xFFFFFF; };
    std::atomic<bool> presenting{true};
    std::thread player([&] {
        for (uint32_t i = 1; i <= kLast; ++i) window->Present(Solid(320, 240, colour(i), i));
        presenting = false;
    });
    int paintsWhilePresenting = 0;
    while (presenting.load()) {
        QCoreApplication::processEvents();
        // each paint shows one whole picture
        const QImage shown = display.grab().toImage();
        ASSERT_EQ(shown.pixel(0, 0), shown.pixel(319, 239));
        ++paintsWhilePresenting;
    }
    player.join();
    Pump();
    EXPECT_GT(paintsWhilePresenting, 0);
    EXPECT_EQ(display.Picture()->serial, kLast);
    EXPECT_EQ(Shown(display, 319, 239), colour(kLast));

    // repaints show the same picture again and ask nobody for a new one
    const uint64_t paints = display.PaintCount();
    for (int i = 0; i < 10; ++i) display.repaint();
    Pump();
    EXPECT_GE(display.PaintCount(), paints + 10);
    EXPECT_EQ(display.Picture()->serial, kLast);
    EXPECT_EQ(Shown(display, 0, 0), colour(kLast));
}

TEST(DisplayWidget, SmallerPictureIsSurroundedByBlack) {
    App();
    DisplayWidget display;
    display.resize(100, 80);
    display.show();
    display.Window()->Present(Solid(50, 40, 0x336699));
    Pump();
    EXPECT_EQ(Shown(display, 49, 39), 0x336699u);
    EXPECT_EQ(Shown(display, 50, 39), 0u);
    EXPECT_EQ(Shown(display, 10, 60), 0u);
}

TEST(DisplayWidget, PresentsOutliveTheWidget) {
    App();
    std::shared_ptr<DisplayWindow> window;
    {
        auto display = std::make_unique<DisplayWidget>();
        display->show();
        window = display->Window();
        // queued repaint requests for a widget that goes before they are delivered
        window->Present(Solid(8, 8, 0xFF0000));
        display.reset();
    }
    Pump();
    window->Present(Solid(8, 8, 0x00FF00));
    Pump();
    EXPECT_EQ(window->Geometry().client.Width() >= 0, true);
}

}  // namespace
}  // namespace display_widget_mt_test
