// The display device stand-in: pixel memory, the primary following the window, nearest-pixel
// stretching, mirroring and clipping of the blit, and what a present hands over.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/DisplayDevice.h"
#include "platform/testing/DisplayMemoryWindow.h"

namespace display_test {
namespace {

using namespace platform;

// Rects read as left, top, right and bottom, with right and bottom exclusive. The 33-pixel width
// is odd, so each row's pitch may be padded past 33 times the pixel size, but it stays a multiple
// of kAlign, as does the start of the bits.
TEST(PixelBuffer, RowsAreAlignedAndFillsAreClipped) {
    for (PixelFormat f : {PixelFormat::kBgra32, PixelFormat::kRgb565}) {
        PixelBuffer b(33, 5, f);
        ASSERT_FALSE(b.IsEmpty());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Bits()) % PixelBuffer::kAlign, 0u);
        EXPECT_EQ(b.Pitch() % PixelBuffer::kAlign, 0);
        EXPECT_GE(b.Pitch(), 33 * BytesPerPixel(f));
        b.Fill(b.Bounds(), 1);
        // This fill is clipped to columns 0 to 2 and rows 2 to 4 of the 33 x 5 buffer. So (2, 4)
        // takes value 2, while (3, 4), (32, 4) and row 1 keep value 1.
        b.Fill({-10, 2, 3, 100}, 2);
        EXPECT_EQ(b.Pixel(0, 1), 1u);
        EXPECT_EQ(b.Pixel(2, 4), 2u);
        EXPECT_EQ(b.Pixel(3, 4), 1u);
        EXPECT_EQ(b.Pixel(32, 4), 1u);
    }
    // A zero width, a negative height and a size far beyond what can be allocated all give an
    // empty buffer instead of throwing.
    EXPECT_TRUE(PixelBuffer(0, 10, PixelFormat::kBgra32).IsEmpty());
    EXPECT_TRUE(PixelBuffer(10, -1, PixelFormat::kBgra32).IsEmpty());
    EXPECT_TRUE(PixelBuffer(1 << 30, 1 << 30, PixelFormat::kBgra32).IsEmpty());
}

// Shared fixture: a memory window, a device drawing into it with its primary already created, and
// an sw x sh surface of format f filled with a traceable pattern.
struct Rig {
    std::shared_ptr<MemoryDisplayWindow> window;
    DisplayDevice device;
    std::shared_ptr<Surface> surface;

    Rig(DisplayGeometry g, int32_t sw, int32_t sh, PixelFormat f = PixelFormat::kBgra32)
        : window(std::make_shared<MemoryDisplayWindow>(g)), device(window) {
        EXPECT_EQ(device.CreatePrimary(), SurfaceResult::kOk);
        EXPECT_EQ(device.CreateSurface(sw, sh, f, surface), SurfaceResult::kOk);
        uint8_t* bits;
        int32_t pitch;
        EXPECT_TRUE(surface->Lock(bits, pitch));
        // pixel value = x + 100 * y + 1, so every copy can be traced back
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x) {
                // For the sizes used here the largest value is 29 + 2900 + 1 = 2930. That fits in
                // 16 bits, so the kRgb565 truncation keeps it and Pixel returns the same number in
                // both formats.
                uint32_t v = static_cast<uint32_t>(x + 100 * y + 1);
                if (f == PixelFormat::kBgra32)
                    reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = v;
                else
                    reinterpret_cast<uint16_t*>(bits + y * pitch)[x] = static_cast<uint16_t>(v);
            }
        // The pattern is written under Lock and released with Unlock before any blit reads the
        // surface.
        surface->Unlock();
    }
    // Expected value of source pixel (x, y), matching the constructor's pattern; for example,
    // At(2, 3) is 303.
    static uint32_t At(int32_t x, int32_t y) { return static_cast<uint32_t>(x + 100 * y + 1); }
    // Pixels of the picture the window last received.
    const PixelBuffer& Front() const { return window->Front()->pixels; }
};

// Destination rects are in screen coordinates, while Front is indexed from the client's corner, so
// screen point (50, 20) is front pixel (0, 0). Doubling maps front x to source column 2 + x / 2,
// so front x 5 reads column 4.
TEST(DeviceBlit, StretchesByNearestPixel) {
    // a window at (50, 20) on the screen; the 4 x 2 source doubled onto 8 x 4
    DisplayGeometry g{{50, 20, 58, 24}, 100, 100, false, PixelFormat::kBgra32};
    for (PixelFormat f : {PixelFormat::kBgra32, PixelFormat::kRgb565}) {
        g.format = f;
        Rig r(g, 10, 10, f);
        ASSERT_TRUE(r.device.Blit(*r.surface, {2, 3, 6, 5}, {50, 20, 58, 24}, false, g));
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(r.Front().Pixel(x, y), Rig::At(2 + x / 2, 3 + y / 2)) << x << "," << y;
        // halved: every other pixel
        ASSERT_TRUE(r.device.Blit(*r.surface, {0, 0, 10, 8}, {50, 20, 55, 24}, false, g));
        // Halving 10 x 8 onto 5 x 4 reads source (2x, 2y), so front (4, 3) shows At(8, 6).
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(r.Front().Pixel(x, y), Rig::At(2 * x, 2 * y));
        // mirrored: both ways
        ASSERT_TRUE(r.device.Blit(*r.surface, {2, 3, 6, 5}, {50, 20, 58, 24}, true, g));
        // Mirroring flips both axes. Front (0, 0) reads the last column and row of {2, 3, 6, 5},
        // which is At(5, 4), and front (7, 3) reads At(2, 3).
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(r.Front().Pixel(x, y), Rig::At(5 - x / 2, 4 - y / 2)) << x << "," << y;
    }
}

TEST(DeviceBlit, ClipsToTheWindowAndTheSurface) {
    DisplayGeometry g = MemoryDisplayWindow::Windowed(20, 10, 100, 100);
    Rig r(g, 30, 30);
    // the destination sticks out on every side; the mapping keeps its scale
    ASSERT_TRUE(r.device.Blit(*r.surface, {0, 0, 30, 30}, {-5, -5, 25, 25}, false, g));
    // At 1:1, the 5 destination pixels before the window's left and top edges cut the same 5 from
    // the source. So front (0, 0) shows At(5, 5) and front (19, 9) shows At(24, 14).
    EXPECT_EQ(r.Front().Pixel(0, 0), Rig::At(5, 5));
    EXPECT_EQ(r.Front().Pixel(19, 9), Rig::At(24, 14));
    // a source beyond the surface shows the part that exists, over the whole destination
    ASSERT_TRUE(r.device.Blit(*r.surface, {20, 20, 60, 60}, {0, 0, 20, 10}, false, g));
    // Only source columns and rows 20 to 29 exist, and those 10 x 10 are stretched over the 20 x
    // 10 destination. Front x 19 maps to 20 + 19 * 10 / 20 = 29.
    EXPECT_EQ(r.Front().Pixel(0, 0), Rig::At(20, 20));
    EXPECT_EQ(r.Front().Pixel(19, 9), Rig::At(29, 29));
    // nothing to copy: nothing presented
    const uint64_t presents = r.window->PresentCount();
    // Three blits each return false without presenting: a source wholly outside the surface, a
    // destination wholly right of the 20-wide window, and a zero-width destination.
    EXPECT_FALSE(r.device.Blit(*r.surface, {40, 40, 50, 50}, {0, 0, 20, 10}, false, g));
    EXPECT_FALSE(r.device.Blit(*r.surface, {0, 0, 10, 10}, {30, 0, 40, 10}, false, g));
    EXPECT_FALSE(r.device.Blit(*r.surface, {0, 0, 10, 10}, {5, 5, 5, 9}, false, g));
    EXPECT_EQ(r.window->PresentCount(), presents);
}

TEST(DeviceBlit, SurfaceOfAnotherFormatIsRefused) {
    DisplayGeometry g = MemoryDisplayWindow::Windowed(20, 10, 100, 100, PixelFormat::kBgra32);
    Rig r(g, 30, 30, PixelFormat::kRgb565);
    // A kRgb565 surface blitted to a kBgra32 window is refused before anything is presented.
    EXPECT_FALSE(r.device.Blit(*r.surface, {0, 0, 20, 10}, {0, 0, 20, 10}, false, g));
    EXPECT_EQ(r.window->PresentCount(), 0u);
}

TEST(DevicePresent, EachPresentHandsOverANewPictureOfTheClientSize) {
    DisplayGeometry g = MemoryDisplayWindow::Windowed(20, 10, 100, 100);
    Rig r(g, 30, 30);
    ASSERT_TRUE(r.device.Blit(*r.surface, {0, 0, 20, 10}, {0, 0, 20, 10}, false, g));
    auto first = r.window->Front();
    ASSERT_TRUE(r.device.Blit(*r.surface, {5, 5, 25, 15}, {0, 0, 20, 10}, false, g));
    auto second = r.window->Front();
    // Each successful Blit presents a fresh picture object whose serial is one above the last.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->serial + 1, second->serial);
    // the picture the window still holds was not written again
    EXPECT_EQ(first->pixels.Pixel(0, 0), Rig::At(0, 0));
    EXPECT_EQ(second->pixels.Pixel(0, 0), Rig::At(5, 5));

    // a resized window gets a picture of its new size, black outside the copy
    DisplayGeometry bigger = MemoryDisplayWindow::Windowed(40, 30, 100, 100);
    r.window->SetGeometry(bigger);
    // After SetGeometry, the present is sized to the new 40 x 30 client, and pixels outside the 10
    // x 10 copy read opaque black.
    ASSERT_TRUE(r.device.Blit(*r.surface, {0, 0, 10, 10}, {0, 0, 10, 10}, false, bigger));
    EXPECT_EQ(r.Front().Width(), 40);
    EXPECT_EQ(r.Front().Height(), 30);
    EXPECT_EQ(r.Front().Pixel(9, 9), Rig::At(9, 9));
    EXPECT_EQ(r.Front().Pixel(30, 20), 0xFF000000u);

    // filling through the window shows at once; clearing waits for the next present
    r.device.FillWindow({0, 0, 5, 5}, 0xFF00FF00u);
    // FillWindow writes straight into the front picture, so (4, 4) turns green at once. (5, 5)
    // lies past the exclusive right and bottom edges and keeps the earlier copy.
    EXPECT_EQ(r.Front().Pixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(r.Front().Pixel(5, 5), Rig::At(5, 5));
    const uint64_t presents = r.window->PresentCount();
    // ClearPrimary presents nothing by itself. The empty FillWindow below fills no pixel, yet it
    // brings the cleared primary forward, so (5, 5) reads opaque black even though the fill colour
    // was 0.
    r.device.ClearPrimary();
    EXPECT_EQ(r.window->PresentCount(), presents);
    r.device.FillWindow({0, 0, 0, 0}, 0);
    EXPECT_EQ(r.Front().Pixel(5, 5), 0xFF000000u);
}

TEST(DeviceCreate, ResultsOfSurfaceCreation) {
    DisplayDevice none(nullptr);
    std::shared_ptr<Surface> s;
    // Without a window, both creation calls report kInvalidObject.
    EXPECT_EQ(none.CreatePrimary(), SurfaceResult::kInvalidObject);
    EXPECT_EQ(none.CreateSurface(10, 10, std::nullopt, s), SurfaceResult::kInvalidObject);

    auto window = std::make_shared<MemoryDisplayWindow>(
        MemoryDisplayWindow::Windowed(20, 10, 100, 100, PixelFormat::kRgb565));
    DisplayDevice device(window);
    EXPECT_EQ(device.CreatePrimary(), SurfaceResult::kOk);
    // A second primary is refused. A zero width gives kInvalidParams, and an unallocatable size
    // gives kOutOfMemory and leaves s null.
    EXPECT_EQ(device.CreatePrimary(), SurfaceResult::kPrimaryAlreadyExists);
    EXPECT_EQ(device.CreateSurface(0, 10, std::nullopt, s), SurfaceResult::kInvalidParams);
    EXPECT_EQ(device.CreateSurface(1 << 30, 1 << 30, std::nullopt, s), SurfaceResult::kOutOfMemory);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(device.CreateSurface(16, 8, std::nullopt, s), SurfaceResult::kOk);
    // With no format given, the surface takes the window's kRgb565.
    EXPECT_EQ(s->Format(), PixelFormat::kRgb565);

    // a surface that was let go does not keep the device from restoring
    window->SetGeometry(MemoryDisplayWindow::Windowed(20, 10, 200, 100, PixelFormat::kRgb565));
    // After the window's geometry changes, restoring fails while s still holds the surface and
    // succeeds once it is released.
    EXPECT_FALSE(device.RestoreAllSurfaces());
    s.reset();
    EXPECT_TRUE(device.RestoreAllSurfaces());
}

}  // namespace
}  // namespace display_test
