// The display device of a channel: where a picture goes in the window for each display type,
// which part of the surface is shown, clearing on type and stretch changes, the 180-degree
// turn, clipping, lost surfaces and colour fills.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/output/DDraw7Ctx.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/Trace.h"

namespace platform {
// gtest finds this printer by argument-dependent lookup because it is in the rectangle's
// namespace, so failing comparisons print (left, top, right, bottom) instead of raw bytes.
void PrintTo(const DisplayRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace platform

namespace ddraw_test {
namespace {

using platform::DisplayGeometry;
using platform::DisplayRect;
using platform::MemoryDisplayWindow;
using platform::PixelFormat;

// One placement case: type is the display type passed to Place, full marks a full-screen window,
// and stretch is the stretch flag, which only full-screen cases set.
struct PlaceCase {
    const char* name;
    uint8_t type;
    int32_t w, h;            // client size
    bool full;
    uint8_t stretch;
    int32_t sw, sh;          // screen size
    DisplayRect source;      // asked for (decoded width - 5, decoded height)
    DisplayRect dest;        // expected, relative to the client's top-left corner
    DisplayRect shown;       // expected source rectangle
};

// Windows sit at (100, 50) on the screen, full-screen windows at the screen's corner, so a
// rule that mixes screen and client coordinates shows.
const PlaceCase kPlaceCases[] = {
    // 640 x 480 pictures
    {"t1_small_same_aspect", 1, 400, 300, false, 0, 1920, 1080, {0, 0, 635, 480}, {0, 0, 400, 300}, {0, 0, 400, 300}},
    {"t1_small_wider", 1, 640, 400, false, 0, 1920, 1080, {0, 0, 635, 480}, {54, 0, 586, 400}, {0, 0, 532, 400}},
    {"t1_small_narrower", 1, 600, 480, false, 0, 1920, 1080, {0, 0, 635, 480}, {-20, 0, 620, 480}, {0, 0, 640, 480}},
    {"t1_equal", 1, 640, 480, false, 0, 1920, 1080, {0, 0, 635, 480}, {0, 0, 640, 480}, {0, 0, 640, 480}},
    {"t1_larger_800x600", 1, 800, 600, false, 0, 1920, 1080, {0, 0, 635, 480}, {85, 60, 715, 540}, {0, 0, 630, 480}},
    {"t1_only_wider", 1, 800, 400, false, 0, 1920, 1080, {0, 0, 635, 480}, {134, 0, 666, 400}, {0, 0, 532, 400}},
    {"t1_wider_full_height", 1, 1000, 480, false, 0, 1920, 1080, {0, 0, 635, 480}, {185, 0, 815, 480}, {0, 0, 630, 480}},
    {"t1_only_taller", 1, 600, 700, false, 0, 1920, 1080, {0, 0, 635, 480}, {0, 110, 600, 590}, {0, 0, 600, 480}},
    {"t1_much_larger", 1, 1600, 1000, false, 0, 1920, 1080, {0, 0, 635, 480}, {485, 260, 1115, 740}, {0, 0, 630, 480}},
    // 1280 x 720 pictures
    {"t2_640x480_letterbox", 2, 640, 480, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 60, 640, 420}, {0, 0, 640, 360}},
    {"t2_small_same_aspect", 2, 640, 360, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 0, 640, 360}, {0, 0, 640, 360}},
    {"t2_odd_width", 2, 641, 360, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 0, 641, 360}, {0, 0, 641, 360}},
    {"t2_small_wider", 2, 1000, 400, false, 0, 1920, 1080, {0, 0, 1275, 720}, {148, 0, 852, 400}, {0, 0, 704, 400}},
    {"t2_only_taller", 2, 640, 1000, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 320, 640, 680}, {0, 0, 640, 360}},
    {"t2_equal", 2, 1280, 720, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
    {"t2_larger_same_aspect", 2, 1600, 900, false, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 0, 1600, 900}, {0, 0, 1275, 720}},
    {"t2_larger_letterbox", 2, 1920, 1200, false, 0, 1920, 1200, {0, 0, 1275, 720}, {0, 60, 1920, 1140}, {0, 0, 1275, 720}},
    // side-by-side frames and other sizes fill the window
    {"t3_small", 3, 640, 480, false, 0, 1920, 1080, {0, 0, 1275, 480}, {0, 0, 640, 480}, {0, 0, 640, 480}},
    {"t3_larger", 3, 1600, 900, false, 0, 1920, 1080, {0, 0, 1275, 480}, {0, 0, 1600, 900}, {0, 0, 1275, 480}},
    {"t0_small", 0, 500, 400, false, 0, 1920, 1080, {0, 0, 795, 600}, {0, 0, 500, 400}, {0, 0, 500, 400}},
    // 720 x 480 pictures move 5 pixels right in small windows
    {"t4_small_same_aspect", 4, 600, 400, false, 0, 1920, 1080, {0, 0, 715, 480}, {5, 0, 605, 400}, {0, 0, 600, 400}},
    {"t4_small_wider", 4, 700, 400, false, 0, 1920, 1080, {0, 0, 715, 480}, {55, 0, 655, 400}, {0, 0, 600, 400}},
    {"t4_small_narrower", 4, 600, 480, false, 0, 1920, 1080, {0, 0, 715, 480}, {5, 40, 605, 440}, {0, 0, 600, 400}},
    {"t4_equal", 4, 720, 480, false, 0, 1920, 1080, {0, 0, 715, 480}, {5, 0, 725, 480}, {0, 0, 720, 480}},
    {"t4_larger", 4, 800, 600, false, 0, 1920, 1080, {0, 0, 715, 480}, {40, 60, 760, 540}, {0, 0, 720, 480}},
    {"t4_only_wider", 4, 900, 400, false, 0, 1920, 1080, {0, 0, 715, 480}, {150, 0, 750, 400}, {0, 0, 600, 400}},
    {"t4_only_taller", 4, 700, 600, false, 0, 1920, 1080, {0, 0, 715, 480}, {0, 60, 700, 540}, {0, 0, 700, 480}},
    // 720 x 576 pictures; a larger window's strip is 480 high, not 576
    {"t5_small_wider", 5, 700, 500, false, 0, 1920, 1080, {0, 0, 715, 576}, {37, 0, 663, 500}, {0, 0, 626, 500}},
    {"t5_small_narrower", 5, 600, 576, false, 0, 1920, 1080, {0, 0, 715, 576}, {0, 48, 600, 528}, {0, 0, 600, 480}},
    {"t5_equal", 5, 720, 576, false, 0, 1920, 1080, {0, 0, 715, 576}, {0, 0, 720, 576}, {0, 0, 720, 576}},
    {"t5_larger", 5, 800, 700, false, 0, 1920, 1080, {0, 0, 715, 576}, {85, 110, 715, 590}, {0, 0, 630, 480}},
    {"t5_only_wider", 5, 900, 500, false, 0, 1920, 1080, {0, 0, 715, 576}, {137, 0, 763, 500}, {0, 0, 626, 500}},
    {"t5_only_taller", 5, 700, 800, false, 0, 1920, 1080, {0, 0, 715, 576}, {0, 160, 700, 640}, {0, 0, 700, 480}},
    // 640 x 390 pictures
    {"t6_small", 6, 600, 300, false, 0, 1920, 1080, {0, 0, 635, 390}, {36, 0, 564, 300}, {0, 0, 528, 300}},
    {"t6_equal", 6, 640, 390, false, 0, 1920, 1080, {0, 0, 635, 390}, {-24, 0, 664, 390}, {0, 0, 688, 390}},
    {"t6_larger", 6, 800, 600, false, 0, 1920, 1080, {0, 0, 635, 390}, {80, 105, 720, 495}, {0, 0, 640, 390}},
    {"t6_only_wider", 6, 800, 300, false, 0, 1920, 1080, {0, 0, 635, 390}, {136, 0, 664, 300}, {0, 0, 528, 300}},
    {"t6_only_taller", 6, 600, 500, false, 0, 1920, 1080, {0, 0, 635, 390}, {0, 55, 600, 445}, {0, 0, 600, 390}},
    // 640 x 360 pictures
    {"t7_equal", 7, 640, 360, false, 0, 1920, 1080, {0, 0, 635, 360}, {0, 0, 640, 360}, {0, 0, 640, 360}},
    {"t7_larger", 7, 800, 600, false, 0, 1920, 1080, {0, 0, 635, 360}, {80, 120, 720, 480}, {0, 0, 640, 360}},
    {"t7_only_wider", 7, 800, 300, false, 0, 1920, 1080, {0, 0, 635, 360}, {136, 0, 664, 300}, {0, 0, 528, 300}},
    {"t7_only_taller", 7, 600, 500, false, 0, 1920, 1080, {0, 0, 635, 360}, {0, 70, 600, 430}, {0, 0, 600, 360}},
    {"t7_taller_than_360_only", 7, 640, 380, false, 0, 1920, 1080, {0, 0, 635, 360}, {0, 10, 640, 370}, {0, 0, 640, 360}},
    // full screen: the window's own fitting is skipped; the aspect follows the screen
    {"full_t2_keep_16x9_screen", 2, 1920, 1080, true, 0, 1920, 1080, {0, 0, 1275, 720}, {0, 0, 1920, 1080}, {0, 0, 1275, 720}},
    {"full_t2_keep_5x4_screen", 2, 1280, 1024, true, 0, 1280, 1024, {0, 0, 1275, 720}, {0, 152, 1280, 872}, {0, 0, 1275, 720}},
    {"full_t2_stretch", 2, 1280, 1024, true, 1, 1280, 1024, {0, 0, 1275, 720}, {0, 0, 1280, 1024}, {0, 0, 1275, 720}},
    {"full_t1_keep", 1, 1920, 1080, true, 0, 1920, 1080, {0, 0, 635, 480}, {240, 0, 1680, 1080}, {0, 0, 635, 480}},
    {"full_t1_stretch", 1, 1920, 1080, true, 1, 1920, 1080, {0, 0, 635, 480}, {0, 0, 1920, 1080}, {0, 0, 635, 480}},
    {"full_t3_keep", 3, 1920, 1080, true, 0, 1920, 1080, {0, 0, 1275, 480}, {0, 180, 1920, 900}, {0, 0, 1275, 480}},
    {"full_t4_keeps_nothing", 4, 1920, 1080, true, 0, 1920, 1080, {0, 0, 715, 480}, {0, 0, 1920, 1080}, {0, 0, 715, 480}},
    {"full_screen_below_720", 2, 1024, 600, true, 0, 1024, 600, {0, 0, 1275, 720}, {0, 12, 1024, 588}, {0, 0, 1024, 600}},
    // a full-screen picture sits at the surface's top-left at its own size, so the source
    // stays the picture on screens of up to 1280 x 720 as well
    {"full_t1_stretch_1280x720", 1, 1280, 720, true, 1, 1280, 720, {0, 0, 635, 480}, {0, 0, 1280, 720}, {0, 0, 635, 480}},
    {"full_t1_keep_1280x720", 1, 1280, 720, true, 0, 1280, 720, {0, 0, 635, 480}, {160, 0, 1120, 720}, {0, 0, 635, 480}},
    {"full_t1_keep_1024x600", 1, 1024, 600, true, 0, 1024, 600, {0, 0, 635, 480}, {112, 0, 912, 600}, {0, 0, 635, 480}},
    {"full_t1_stretch_1366x768", 1, 1366, 768, true, 1, 1366, 768, {0, 0, 635, 480}, {0, 0, 1366, 768}, {0, 0, 635, 480}},
    {"full_t1_keep_1366x768", 1, 1366, 768, true, 0, 1366, 768, {0, 0, 635, 480}, {171, 0, 1195, 768}, {0, 0, 635, 480}},
    {"full_t7_1280x720", 7, 1280, 720, true, 1, 1280, 720, {0, 0, 635, 360}, {0, 0, 1280, 720}, {0, 0, 635, 360}},
    {"full_source_cut_to_screen", 0, 1280, 1024, true, 0, 1280, 1024, {0, 0, 1915, 1080}, {0, 0, 1280, 1024}, {0, 0, 1280, 1024}},
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// Parameterised over kPlaceCases; each case calls the static Place with no device or window.
class Placement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, DestinationAndSourceRectangles) {
    const PlaceCase& c = GetParam();
    // Windowed clients sit at (100, 50) on the screen and full-screen ones at (0, 0). The expected
    // dest is shifted by this origin because Place works in screen coordinates, while the shown
    // source is not. For example, t2_640x480_letterbox expects (0, 60, 640, 420), so p.dest must
    // be (100, 110, 740, 470).
    const int32_t ox = c.full ? 0 : 100, oy = c.full ? 0 : 50;
    // The geometry holds the client rectangle in screen coordinates, the screen size, the
    // full-screen flag and a pixel format that these cases keep fixed.
    DisplayGeometry g{{ox, oy, ox + c.w, oy + c.h}, c.sw, c.sh, c.full, PixelFormat::kBgra32};
    CDDraw7Ctx::Placement p = CDDraw7Ctx::Place(g, c.stretch, c.source, c.type);
    EXPECT_EQ(p.dest, c.dest.Offset(ox, oy));
    EXPECT_EQ(p.source, c.shown);
}

// Case names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(ByDisplayType, Placement, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayType, ByDecodedSize) {
    struct {
        int32_t w, h;
        uint8_t type;
    } cases[] = {{640, 480, 1}, {1280, 720, 2}, {1280, 480, 3}, {720, 480, 4}, {720, 576, 5},
                 {640, 390, 6}, {640, 360, 7}, {800, 600, 0}, {480, 640, 0}, {0, 0, 0}};
    // Only the exact decoded sizes listed map to types 1 to 7; any other size, including a
    // portrait 480 x 640 and 0 x 0, maps to 0.
    for (const auto& c : cases) EXPECT_EQ(DisplayTypeOf(c.w, c.h), c.type) << c.w << "x" << c.h;
}

// A device on an in-memory window with one off-screen surface of the screen's size.
struct Channel {
    // Shared because the device is given the window and hands it back through GetWindow. Members
    // are built in declaration order and destroyed in reverse, so the surface goes before the
    // device and the device before this window reference.
    std::shared_ptr<MemoryDisplayWindow> window;
    CDDraw7Ctx device;
    CDDS7Ctx surface;

    // An emulation-only device with a surface the size of the screen, not the client, so every
    // test screen has a whole surface to copy from.
    explicit Channel(DisplayGeometry g, PixelFormat surfaceFormat = PixelFormat::kBgra32)
        : window(std::make_shared<MemoryDisplayWindow>(g)) {
        EXPECT_TRUE(device.Create(window, CDDraw7Ctx::DeviceChoice::kEmulationOnly));
        EXPECT_TRUE(surface.Create(device, g.screenWidth, g.screenHeight, surfaceFormat));
    }

    // Every surface pixel gets a value made of its position, so any misplaced copy shows.
    void PaintPattern() {
        uint8_t* bits;
        int32_t pitch;
        // Lock returns bits per pixel (32 or 16 in these tests) and a pitch in bytes, so each row
        // starts at bits + y * pitch.
        ASSERT_GT(surface.Lock(bits, pitch), 0);
        const platform::Surface* s = surface.Get();
        for (int32_t y = 0; y < s->Height(); ++y)
            for (int32_t x = 0; x < s->Width(); ++x) {
                // In 32 bits, x sits from bit 12 up and y below it, with full alpha, which keeps
                // every value distinct while y < 4096; in 16 bits the value is always odd, so it
                // never equals black.
                if (s->Format() == PixelFormat::kBgra32)
                    reinterpret_cast<uint32_t*>(bits + y * pitch)[x] =
                        0xFF000000u | static_cast<uint32_t>(x << 12 | y);
                else
                    reinterpret_cast<uint16_t*>(bits + y * pitch)[x] =
                        static_cast<uint16_t>((x * 31 + y * 7) | 1);
            }
        surface.Unlock();
    }
    // The surface's own pixel at (x, y), which a correct copy must show in the front picture.
    uint32_t SurfacePixel(int32_t x, int32_t y) const { return surface.Get()->Pixels().Pixel(x, y); }
    // The picture most recently presented to the window; the flip test expects a different object
    // after each Blit.
    std::shared_ptr<const platform::DisplayPicture> Front() const { return window->Front(); }
};

TEST(DDrawBlit, CopiesTheSourceRectangleToTheDestination) {
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    ch.PaintPattern();
    // The source asked for is the decoded width less 5, but placement cuts it to 640 x 360, the
    // same size as the destination, so pixels compare without scaling.
    ch.device.Blit(ch.surface, 0, {0, 0, 1275, 720}, kDisplay1280x720);
    auto front = ch.Front();
    ASSERT_TRUE(front);
    ASSERT_EQ(front->pixels.Width(), 640);
    ASSERT_EQ(front->pixels.Height(), 480);
    // letterboxed by 60: the surface's top-left 640 x 360 in rows 60 to 419, black bars
    for (int32_t y : {0, 59, 420, 479}) EXPECT_EQ(front->pixels.Pixel(320, y), 0xFF000000u) << y;
    // Columns 0, 333 and 639 cover both edges and the middle; each row maps back to the surface by
    // subtracting the 60-pixel bar.
    for (int32_t y : {60, 200, 419})
        for (int32_t x : {0, 333, 639}) EXPECT_EQ(front->pixels.Pixel(x, y), ch.SurfacePixel(x, y - 60));
}

TEST(DDrawBlit, FlipTurnsThePictureBy180DegreesWithTheSameRectangles) {
    // The window and surface share the format because a format mismatch loses the surface.
    for (PixelFormat f : {PixelFormat::kBgra32, PixelFormat::kRgb565}) {
        Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720, f), f);
        ch.PaintPattern();
        ch.device.Blit(ch.surface, 0, {0, 0, 1275, 720}, kDisplay1280x720);
        auto straight = ch.Front();
        // m_bFlip is read at each Blit; the rectangles stay the same and only the copy is turned.
        ch.device.m_bFlip = 1;
        ch.device.Blit(ch.surface, 0, {0, 0, 1275, 720}, kDisplay1280x720);
        auto turned = ch.Front();
        // Differing pointers show the second Blit presented a new picture, so the picture is not
        // being compared with itself.
        ASSERT_NE(straight, turned);
        const auto& a = straight->pixels;
        const auto& b = turned->pixels;
        int mismatches = 0;
        // A 180-degree turn sends (x, y) to (w - 1 - x, h - 1 - y); every pixel is checked, the
        // bars included.
        for (int32_t y = 0; y < a.Height(); ++y)
            for (int32_t x = 0; x < a.Width(); ++x)
                mismatches += a.Pixel(x, y) != b.Pixel(a.Width() - 1 - x, a.Height() - 1 - y);
        EXPECT_EQ(mismatches, 0) << static_cast<int>(f);
    }
}

TEST(DDrawBlit, TypeChangeClearsThePrimaryOnce) {
    // A 1280 x 720 window: a 640 x 480 picture is a centred 630 x 480 strip in it, and
    // fills it in full screen (stretched), so what lies outside the strip shows clears.
    const DisplayGeometry windowed = MemoryDisplayWindow::Windowed(1280, 720, 1280, 720);
    DisplayGeometry full = windowed;
    full.fullScreen = true;
    Channel ch(windowed);
    // Reads the latest presented picture on each call, so at() always sees the last Blit.
    auto at = [&](int32_t x, int32_t y) { return ch.Front()->pixels.Pixel(x, y); };

    ch.surface.ColorFill(0xFFFFFF);
    // Centred, the strip spans x 325 to 954 and y 120 to 599 ((1280 - 630) / 2 and (720 - 480) /
    // 2), so (640, 360) is inside it and (10, 10) is in the cleared border.
    ch.device.Blit(ch.surface, 1, {0, 0, 635, 480}, kDisplay640x480);
    EXPECT_EQ(at(640, 360), 0xFFFFFFFFu);
    EXPECT_EQ(at(10, 10), 0xFF000000u);

    // Full screen with stretch 1 fills the whole primary, so the border turns white.
    ch.window->SetGeometry(full);
    ch.device.Blit(ch.surface, 1, {0, 0, 635, 480}, kDisplay640x480);
    EXPECT_EQ(at(10, 10), 0xFFFFFFFFu);

    // the same type again does not clear: the white outside the strip stays
    ch.window->SetGeometry(windowed);
    // Grey from now on, so any white seen afterwards can only be left over from the full-screen
    // picture.
    ch.surface.ColorFill(0x808080);
    ch.device.Blit(ch.surface, 1, {0, 0, 635, 480}, kDisplay640x480);
    EXPECT_EQ(at(640, 360), 0xFF808080u);
    EXPECT_EQ(at(10, 10), 0xFFFFFFFFu);

    // a 1280 x 720 picture fills the window; back to 640 x 480, the change clears
    ch.device.Blit(ch.surface, 1, {0, 0, 1275, 720}, kDisplay1280x720);
    EXPECT_EQ(at(10, 10), 0xFF808080u);
    // The border goes black while the strip is drawn grey, and m_nLastType then holds the type
    // just drawn.
    ch.device.Blit(ch.surface, 1, {0, 0, 635, 480}, kDisplay640x480);
    EXPECT_EQ(at(10, 10), 0xFF000000u);
    EXPECT_EQ(at(640, 360), 0xFF808080u);
    EXPECT_EQ(ch.device.m_nLastType, kDisplay640x480);
}

TEST(DDrawBlit, StretchChangeClearsOnlyInFullScreen) {
    // A full-screen 1280 x 1024 window whose screen matches the surface; a 1280 x 720 picture kept
    // to aspect fills rows 152 to 871, as in full_t2_keep_5x4_screen.
    DisplayGeometry full{{0, 0, 1280, 1024}, 1280, 1024, true, PixelFormat::kBgra32};
    Channel ch(full);
    ch.surface.ColorFill(0xFFFFFF);
    // stretch on (the flag's start value): the picture fills the screen
    ch.device.Blit(ch.surface, 1, {0, 0, 1275, 720}, kDisplay1280x720);
    // Row 10 is white only because stretch fills the screen; with aspect kept it falls in the
    // upper bar.
    EXPECT_EQ(ch.Front()->pixels.Pixel(640, 10), 0xFFFFFFFFu);
    // aspect kept: the change clears, so the bars above and below are black
    ch.device.Blit(ch.surface, 0, {0, 0, 1275, 720}, kDisplay1280x720);
    EXPECT_EQ(ch.Front()->pixels.Pixel(640, 10), 0xFF000000u);
    // Row 512 lies inside the kept picture, so it stays white.
    EXPECT_EQ(ch.Front()->pixels.Pixel(640, 512), 0xFFFFFFFFu);
    // m_bLastStretch records the flag of the last full-screen Blit.
    EXPECT_EQ(ch.device.m_bLastStretch, 0);

    // a window that is not full screen never looks at the stretch flag
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(640, 480, 1280, 1024));
    ch.device.Blit(ch.surface, 1, {0, 0, 1275, 720}, kDisplay1280x720);
    // Passing 1 here leaves the recorded 0 as it was.
    EXPECT_EQ(ch.device.m_bLastStretch, 0);
}

TEST(DDrawBlit, WindowLargerThanTheSurfaceStretchesOnlyWhatExists) {
    // a window bigger than its screen, and a source rectangle bigger than the surface
    Channel ch(MemoryDisplayWindow::Windowed(2600, 1500, 1280, 720));
    ch.PaintPattern();
    // kDisplayOther fills the window, and the source is cut to the 1280 x 720 surface, so the
    // surface's corners land on the window's corners and the copy is scaled up about two times.
    ch.device.Blit(ch.surface, 0, {0, 0, 3000, 2000}, kDisplayOther);
    auto front = ch.Front();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pixels.Pixel(0, 0), ch.SurfacePixel(0, 0));
    EXPECT_EQ(front->pixels.Pixel(2599, 1499), ch.SurfacePixel(1279, 719));
    // mirrored, the corners swap
    ch.device.m_bFlip = 1;
    ch.device.Blit(ch.surface, 0, {0, 0, 3000, 2000}, kDisplayOther);
    // The turn applies to the scaled copy too: window (0, 0) shows the surface's bottom-right
    // pixel.
    EXPECT_EQ(ch.Front()->pixels.Pixel(0, 0), ch.SurfacePixel(1279, 719));
    EXPECT_EQ(ch.Front()->pixels.Pixel(2599, 1499), ch.SurfacePixel(0, 0));
}

TEST(DDrawBlit, DestinationBeyondTheWindowIsClipped) {
    // a 720 x 480 picture in an equal window moves 5 pixels right, past the right edge
    Channel ch(MemoryDisplayWindow::Windowed(720, 480, 1280, 720));
    ch.PaintPattern();
    // As in t4_equal, the destination is (5, 0, 725, 480) in a 720-wide client. The five columns
    // past the right edge are dropped along with their source columns, so the copy stays one to
    // one: window column 719 shows surface column 714, and columns 0 to 4 stay black.
    ch.device.Blit(ch.surface, 0, {0, 0, 715, 480}, kDisplay720x480);
    auto front = ch.Front();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pixels.Pixel(4, 0), 0xFF000000u);
    EXPECT_EQ(front->pixels.Pixel(5, 0), ch.SurfacePixel(0, 0));
    EXPECT_EQ(front->pixels.Pixel(719, 479), ch.SurfacePixel(714, 479));
}

TEST(DDrawBlit, HiddenWindowPresentsNothing) {
    // A 0 x 0 client: Blit presents nothing, so PresentCount stays 0.
    Channel ch(MemoryDisplayWindow::Windowed(0, 0, 1280, 720));
    ch.surface.ColorFill(0xFFFFFF);
    ch.device.Blit(ch.surface, 0, {0, 0, 1275, 720}, kDisplay1280x720);
    EXPECT_EQ(ch.window->PresentCount(), 0u);
}

TEST(DDrawSurface, LostWhenTheScreenChangesAndCannotBeRestored) {
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    EXPECT_TRUE(ch.surface.IsUsable());
    EXPECT_TRUE(ch.device.RestoreAll());

    // A screen size other than the one the surface was made for loses it, and RestoreAll cannot
    // bring it back.
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(640, 480, 1920, 1080));
    EXPECT_FALSE(ch.surface.IsUsable());
    EXPECT_FALSE(ch.device.RestoreAll());
    // Non-null bits and a nonzero pitch beforehand show that the failing Lock resets both as well
    // as returning -1.
    uint8_t* bits = reinterpret_cast<uint8_t*>(1);
    int32_t pitch = 7;
    EXPECT_EQ(ch.surface.Lock(bits, pitch), -1);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(pitch, 0);

    // a change of pixel format loses it too
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(640, 480, 1280, 720, PixelFormat::kRgb565));
    EXPECT_FALSE(ch.surface.IsUsable());

    // back on the screen it was made for, it is usable again
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(800, 600, 1280, 720));
    EXPECT_TRUE(ch.surface.IsUsable());
    // Lock reports 32 bits per pixel and a pitch of at least one row of 4-byte pixels.
    EXPECT_EQ(ch.surface.Lock(bits, pitch), 32);
    EXPECT_NE(bits, nullptr);
    EXPECT_GE(pitch, 1280 * 4);
    ch.surface.Unlock();
}

TEST(DDrawSurface, ColorFillConvertsToTheSurfaceFormat) {
    // The 32-bit value adds full alpha to the RGB. The 565 value keeps the top 5, 6 and 5 bits of
    // red, green and blue: 0x123456 gives 2 << 11 | 13 << 5 | 10, which is 0x11AA.
    struct {
        uint32_t rgb;
        uint32_t bgra;
        uint32_t rgb565;
    } cases[] = {
        {0x000000, 0xFF000000, 0x0000}, {0xFFFFFF, 0xFFFFFFFF, 0xFFFF},
        {0xFF0000, 0xFFFF0000, 0xF800}, {0x00FF00, 0xFF00FF00, 0x07E0},
        {0x0000FF, 0xFF0000FF, 0x001F}, {0x123456, 0xFF123456, 0x11AA},
    };
    Channel c32(MemoryDisplayWindow::Windowed(64, 48, 64, 48), PixelFormat::kBgra32);
    Channel c16(MemoryDisplayWindow::Windowed(64, 48, 64, 48), PixelFormat::kRgb565);
    for (const auto& c : cases) {
        c32.surface.ColorFill(c.rgb);
        c16.surface.ColorFill(c.rgb);
        // Checking the last pixel, (63, 47), shows the fill reaches the end of the surface.
        EXPECT_EQ(c32.SurfacePixel(63, 47), c.bgra) << std::hex << c.rgb;
        EXPECT_EQ(c16.SurfacePixel(63, 47), c.rgb565) << std::hex << c.rgb;
    }
    uint8_t* bits;
    int32_t pitch;
    // The 16-bit surface reports 16 bits per pixel from Lock.
    EXPECT_EQ(c16.surface.Lock(bits, pitch), 16);
    c16.surface.Unlock();
}

TEST(DDrawCreate, TracesSurfaceResultsAndFailsWithoutAWindow) {
    std::vector<std::string> lines;
    std::mutex m;
    // The sink holds references to lines and m; the mutex serialises the appends.
    platform::SetTraceSink([&](std::string_view l) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(l);
    });
    // Create fails without a window and leaves no device, so CreateSurface then returns null.
    CDDraw7Ctx none;
    EXPECT_FALSE(none.Create(nullptr, CDDraw7Ctx::DeviceChoice::kDefault));
    EXPECT_FALSE(none.HasDevice());
    EXPECT_EQ(none.CreateSurface(10, 10, std::nullopt), nullptr);

    auto window = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(64, 48, 64, 48));
    CDDraw7Ctx device;
    EXPECT_TRUE(device.Create(window, CDDraw7Ctx::DeviceChoice::kDefault));
    // A zero width is refused with a null surface.
    EXPECT_EQ(device.CreateSurface(0, 10, std::nullopt), nullptr);
    auto s = device.CreateSurface(64, 48, std::nullopt);
    ASSERT_NE(s, nullptr);
    // With no format asked for, the surface comes out kBgra32 on this kBgra32 window.
    EXPECT_EQ(s->Format(), PixelFormat::kBgra32);
    // Cleared before comparing, so later traces cannot change lines and the sink never outlives
    // the locals it captured.
    platform::SetTraceSink(nullptr);

    const std::vector<std::string> expected = {
        "DirectDraw: invalid object\n",      // the surface of the device that failed
        "DirectDraw: create surface ok\n",   // the primary
        "DirectDraw: invalid parameters\n",  // 0 x 10
        "DirectDraw: create surface ok\n",
    };
    EXPECT_EQ(lines, expected);

    // Release drops both the device and its window reference.
    device.Release();
    EXPECT_FALSE(device.HasDevice());
    EXPECT_EQ(device.GetWindow(), nullptr);
}

}  // namespace
}  // namespace ddraw_test
