// The display stand-in across threads: the thread that draws presents while another paints,
// and a picture once presented never changes under the painter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/DisplayDevice.h"
#include "platform/testing/DisplayMemoryWindow.h"

namespace display_mt_test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

TEST(DisplayThreads, PresentedPicturesStayWholeWhileTheNextIsDrawn) {
    const DisplayGeometry g = MemoryDisplayWindow::Windowed(160, 120, 320, 240);
    auto window = std::make_shared<MemoryDisplayWindow>(g);
    constexpr int kFrames = 300;
    std::atomic<bool> drawing{true};
    std::thread player([&] {
        DisplayDevice device(window);
        std::shared_ptr<Surface> surface;
        ASSERT_EQ(device.CreatePrimary(), SurfaceResult::kOk);
        ASSERT_EQ(device.CreateSurface(320, 240, std::nullopt, surface), SurfaceResult::kOk);
        for (int i = 1; i <= kFrames; ++i) {
            surface->Fill(0xFF000000u | static_cast<uint32_t>(i));
            device.Blit(*surface, {0, 0, 160, 120}, g.client, (i & 1) != 0, g);
        }
        drawing = false;
    });
    // the painter: every picture it sees is one colour, and the colours only move forward
    uint32_t last = 0;
    int seen = 0;
    while (drawing.load() || seen == 0) {
        auto picture = window->Front();
        if (!picture) continue;
        const PixelBuffer& px = picture->pixels;
        const uint32_t colour = px.Pixel(0, 0);
        for (int32_t y = 0; y < px.Height(); y += 3)
            for (int32_t x = 0; x < px.Width(); x += 3) ASSERT_EQ(px.Pixel(x, y), colour);
        ASSERT_GE(colour, last);
        last = colour;
        ++seen;
    }
    player.join();
    EXPECT_TRUE(window->WaitForPresents(kFrames, 1s));
    EXPECT_EQ(window->Front()->pixels.Pixel(80, 60), 0xFF000000u | kFrames);
    EXPECT_EQ(window->Front()->serial, static_cast<uint64_t>(kFrames));
}

}  // namespace
}  // namespace display_mt_test
