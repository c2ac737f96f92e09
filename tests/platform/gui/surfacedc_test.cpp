// The drawing context over a locked surface: text lands with its cell's top-left corner at
// the point given, the 180-degree world turn mirrors it about the picture's centre, and
// without a GUI application text is skipped instead of crashing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>

#include "common/NonBlackBox.h"
#include "platform/DisplayPicture.h"
#include "platform/gui/SurfaceDC.h"

namespace surfacedc_test {
namespace {

using namespace platform;

// fontconfig keeps a cache block LeakSanitizer cannot see the owner of; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "surfacedc_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt does not take an application torn down after main returns.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

constexpr uint32_t kGreen = 0x0000FF00;  // 0x00BBGGRR

// The box of pixels that are no longer black, or an empty box.
DisplayRect Changed(const PixelBuffer& b) { return testutil::NonBlackBox(b); }

PixelBuffer Black(PixelFormat f) {
    PixelBuffer b(320, 120, f);
    b.Fill(b.Bounds(), PixelFromRgb(0, f));
    return b;
}

TEST(SurfaceDC, WithoutAGuiApplicationTextIsSkippedAndFillsStillWork) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "an application exists in this process";
    PixelBuffer b = Black(PixelFormat::kBgra32);
    {
        SurfaceDC dc(b.Bits(), b.Width(), b.Height(), b.Pitch(), b.Format());
        dc.SelectFont("Arial", true, 22);
        dc.TextOut(10, 10, "X1/5", kGreen);
        dc.FillSolidRect({300, 100, 310, 110}, 0x000000FF);
    }
    EXPECT_EQ(Changed(b), (DisplayRect{300, 100, 310, 110}));
    EXPECT_EQ(b.Pixel(305, 105), 0xFFFF0000u);
}

TEST(SurfaceDC, TextCellStartsAtThePointGiven) {
    App();
    for (PixelFormat f : {PixelFormat::kBgra32, PixelFormat::kRgb565}) {
        PixelBuffer b = Black(f);
        {
            SurfaceDC dc(b.Bits(), b.Width(), b.Height(), b.Pitch(), b.Format());
            ASSERT_TRUE(dc.IsValid());
            dc.SelectFont("Arial", true, 22);
            dc.TextOut(100, 16, "X1/5", kGreen);
        }
        const DisplayRect box = Changed(b);
        ASSERT_FALSE(box.IsEmpty());
        EXPECT_GE(box.left, 99);
        EXPECT_LE(box.left, 104);
        EXPECT_GE(box.top, 16);
        EXPECT_LE(box.bottom, 16 + 30);
        EXPECT_GE(box.Height(), 12);
        // the text is green: green is the strongest channel of its brightest pixel
        uint32_t best = 0;
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = box.left; x < box.right; ++x) best = std::max(best, b.Pixel(x, y));
        if (f == PixelFormat::kBgra32)
            EXPECT_EQ(best, 0xFF00FF00u);
        else
            EXPECT_EQ(best, 0x07E0u);
    }
}

TEST(SurfaceDC, Turn180MirrorsTheTextAboutThePictureCentre) {
    App();
    const int32_t w = 320, h = 120;
    PixelBuffer plain = Black(PixelFormat::kBgra32);
    PixelBuffer turned = Black(PixelFormat::kBgra32);
    for (PixelBuffer* b : {&plain, &turned}) {
        SurfaceDC dc(b->Bits(), b->Width(), b->Height(), b->Pitch(), b->Format());
        if (b == &turned) dc.SetTurn180(w, h);
        dc.SelectFont("Arial", true, 22);
        dc.TextOut(200, 16, "X1/2", kGreen);
        dc.FillSolidRect({10, 90, 30, 100}, 0x00FFFFFF);
    }
    const DisplayRect a = Changed(plain);
    const DisplayRect t = Changed(turned);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_NEAR(t.left, w - a.right, 1);
    EXPECT_NEAR(t.right, w - a.left, 1);
    EXPECT_NEAR(t.top, h - a.bottom, 1);
    EXPECT_NEAR(t.bottom, h - a.top, 1);
    // solid fills turn exactly
    EXPECT_EQ(turned.Pixel(w - 11, h - 91), 0xFFFFFFFFu);
    EXPECT_EQ(turned.Pixel(w - 31, h - 91), 0xFF000000u);
}

TEST(SurfaceDC, BoldTextIsHeavier) {
    App();
    auto lit = [](bool bold) {
        PixelBuffer b = Black(PixelFormat::kBgra32);
        {
            SurfaceDC dc(b.Bits(), b.Width(), b.Height(), b.Pitch(), b.Format());
            dc.SelectFont("Arial", bold, 22);
            dc.TextOut(10, 10, "X1/3", kGreen);
        }
        long n = 0;
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x) n += (b.Pixel(x, y) >> 8 & 0xFF) > 128;
        return n;
    };
    EXPECT_GT(lit(true), lit(false) * 11 / 10);
}

TEST(SurfaceDC, InvalidMemoryDrawsNothing) {
    App();
    SurfaceDC dc(nullptr, 10, 10, 40, PixelFormat::kBgra32);
    EXPECT_FALSE(dc.IsValid());
    dc.SelectFont("Arial", false, 12);
    dc.TextOut(0, 0, "X2", kGreen);
    dc.FillSolidRect({0, 0, 5, 5}, kGreen);
    PixelBuffer b(10, 10, PixelFormat::kBgra32);
    SurfaceDC narrow(b.Bits(), 10, 10, 8, PixelFormat::kBgra32);
    EXPECT_FALSE(narrow.IsValid());
}

}  // namespace
}  // namespace surfacedc_test
