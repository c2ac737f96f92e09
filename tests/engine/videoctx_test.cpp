// The video context: real MJPEG frames made by the ffmpeg tool are decoded, scaled (bicubic)
// and placed in an in-memory window, and compared with ffmpeg's own scaling of the same frame.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/TestFiles.h"
#include "engine/output/VideoCtx.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/Trace.h"
#include "platform/gui/SurfaceDC.h"

namespace videoctx_test {
namespace {

namespace fs = std::filesystem;
using platform::DisplayGeometry;
using platform::DisplayRect;
using platform::MemoryDisplayWindow;
using platform::PixelFormat;

// Runs the ffmpeg tool once per output and keeps the result in the build folder; the output
// is written under a temporary name first, since test processes run side by side.
fs::path Ffmpeg(const std::string& name, const std::string& args) {
    // Every fixture is kept under the build folder's fixtures/video, so ffmpeg runs only when that
    // output is not there yet.
    fs::path dir = fs::path(KIV_BINARY_DIR) / "fixtures" / "video";
    fs::create_directories(dir);
    fs::path out = dir / name;
    // A file already present is taken as it is, so later test runs reuse what an earlier run made.
    if (fs::exists(out)) return out;
    // The process id in the temporary name keeps test processes running side by side from writing
    // the same file, and the rename below makes the finished file appear at its final name in one
    // step.
    fs::path tmp = dir / (name + ".tmp" + std::to_string(getpid()));
    // The container follows the name: a ".jpg" name gets mjpeg and any other name gets headerless
    // raw pixels. -y lets ffmpeg overwrite the temporary file, and -nostdin keeps it from reading
    // the terminal.
    std::string cmd = "ffmpeg -nostdin -v error -y " + args + " -f " +
                      (name.ends_with(".jpg") ? "mjpeg" : "rawvideo") + " '" + tmp.string() + "'";
    // A failing ffmpeg run gives an empty path, which callers check with empty() or through
    // ReadAll.
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, out);
    return out;
}

// A test-pattern frame as a recorder would write it (4:2:2 JPEG, unless another sampling
// is asked for).
fs::path PatternFrame(int w, int h, const std::string& sampling = "yuvj422p") {
    // The sampling goes into the name only when it is not the default, e.g. 1280x720 with yuvj420p
    // gives "testsrc1280x720-yuvj420p.jpg" and the default gives "testsrc1280x720.jpg".
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return Ffmpeg("testsrc" + size + (sampling == "yuvj422p" ? "" : "-" + sampling) + ".jpg",
                  "-f lavfi -i testsrc=size=" + size + ":rate=30 -frames:v 1 -pix_fmt " + sampling +
                      " -c:v mjpeg -q:v 2");
}

// ffmpeg's own bicubic scale of that frame.
fs::path ScaledByFfmpeg(const fs::path& frame, int w, int h, const char* pixFmt) {
    // The name is the frame's stem, the target size and the pixel format, e.g.
    // "testsrc1280x720-640x360.bgra". It does not end in ".jpg", so the output is raw w*h pixels
    // of that format, which is the reference size Psnr checks.
    return Ffmpeg(frame.stem().string() + "-" + std::to_string(w) + "x" + std::to_string(h) + "." +
                      pixFmt,
                  "-i '" + frame.string() + "' -vf scale=" + std::to_string(w) + ":" +
                      std::to_string(h) + ":flags=bicubic -pix_fmt " + pixFmt);
}

// Records every callback the video context makes, and answers its queries with values the tests
// set beforehand.
class FakeOwner : public CVideoCtxOwner {
public:
    // One record for each PostGpsFix call, in call order.
    struct Gps {
        uint32_t key;
        bool valid;
        double lat, lon, speed, dir;
    };
    std::vector<uint32_t> positions;
    std::vector<Gps> gps;
    // Read by GetSnapshotRequest with the index the context passes; a test sets the entry at
    // CVideoCtx::kOsdIndex to make a snapshot pending.
    int32_t request[2] = {0, 0};
    // The context both reads this and writes it back, so a test can see how much it was changed
    // during a frame.
    int32_t countdown = 0;
    uint8_t flip = 0, stretch = 0;
    // decodedW and decodedH are filled by SetDecodedFrameSize, and GetVideoRect derives its
    // rectangle from them.
    uint32_t decodedW = 0, decodedH = 0, shownW = 0, shownH = 0;
    int osdCalls = 0;
    // Stays -1 until DrawOsd has been called.
    int osdIndex = -1;
    uint32_t osdColor = 0;  // when set, DrawOsd paints a 10 x 10 square at the top left
    // The frame's bytes as DrawOsd saw them, so a test can check that the OSD was handed the frame
    // it rendered.
    std::vector<uint8_t> osdBytes;

    void PostPosition(uint32_t key) override { positions.push_back(key); }
    void PostGpsFix(uint32_t key, bool valid, double lat, double lon, double speed,
                    double dir) override {
        gps.push_back({key, valid, lat, lon, speed, dir});
    }
    int32_t GetSnapshotRequest(int index) const override { return request[index]; }
    int32_t GetSnapshotCountdown() const override { return countdown; }
    void SetSnapshotCountdown(int32_t n) override { countdown = n; }
    uint8_t GetFlip() const override { return flip; }
    uint8_t GetStretch() const override { return stretch; }
    void SetDecodedFrameSize(uint32_t w, uint32_t h) override {
        decodedW = w;
        decodedH = h;
    }
    void SetShownPictureSize(uint32_t w, uint32_t h) override {
        shownW = w;
        shownH = h;
    }
    DisplayRect GetVideoRect() const override {
        // The video rectangle is the decoded size less 5 columns on the right. This is why the
        // full-screen tests map screen columns onto 635 surface columns for a 640-wide picture.
        return {0, 0, static_cast<int32_t>(decodedW) - 5, static_cast<int32_t>(decodedH)};
    }
    void DrawOsd(int index, platform::SurfaceDC& dc, const DisplayFrame& f, int32_t, uint32_t,
                 uint32_t) override {
        ++osdCalls;
        osdIndex = index;
        // The bytes are copied at call time, so the check does not depend on the caller's buffer
        // staying alive.
        osdBytes.assign(f.pData, f.pData + f.nSize);
        // Painting through the surface DC puts the square into every picture made from the
        // surface; an osdColor of 0 paints nothing.
        if (osdColor) dc.FillSolidRect({0, 0, 10, 10}, osdColor);
    }
};

// Wraps the vector's bytes without copying them, so the vector must outlive the returned frame.
DisplayFrame FrameOf(const std::vector<uint8_t>& bytes, uint32_t key = 0) {
    DisplayFrame f{};
    f.pData = bytes.data();
    f.nSize = static_cast<uint32_t>(bytes.size());
    f.nType = kDisplayFrameVideo;
    f.nSpeedLabel = 1;
    f.nGpsKey = key;
    return f;
}

// Members are built in declaration order and destroyed in reverse, so ctx is made after owner and
// window and destroyed before both.
struct Channel {
    FakeOwner owner;
    std::shared_ptr<MemoryDisplayWindow> window;
    CVideoCtx ctx{&owner};

    explicit Channel(DisplayGeometry g) : window(std::make_shared<MemoryDisplayWindow>(g)) {
        // EXPECT rather than ASSERT, because a constructor cannot return from the test.
        EXPECT_TRUE(ctx.Init(window));
    }
    std::vector<uint8_t> SurfaceBytes() {
        const platform::PixelBuffer& p = ctx.GetMainSurface().Get()->Pixels();
        // The copy covers Pitch times Height bytes, padding included, so whole surfaces can be
        // compared with ==.
        return std::vector<uint8_t>(p.Bits(), p.Bits() + static_cast<size_t>(p.Pitch()) * p.Height());
    }
};

// Peak signal-to-noise ratio over the colour channels of a picture's rectangle against a raw
// reference of the rectangle's size in the same pixel format.
double Psnr(const platform::PixelBuffer& pic, const DisplayRect& r, const std::vector<uint8_t>& ref) {
    // bpp gives the reference's stride per pixel: 4 for kBgra32 and, judging by the 565 unpacking
    // below, 2 for kRgb565.
    const int bpp = platform::BytesPerPixel(pic.Format());
    EXPECT_EQ(ref.size(), static_cast<size_t>(r.Width()) * r.Height() * bpp);
    // On a size mismatch the function returns 0, so the caller's >= 40 check fails instead of
    // reading past the reference.
    if (ref.size() != static_cast<size_t>(r.Width()) * r.Height() * bpp) return 0;
    auto channels = [&](uint32_t v, int out[3]) {
        // BGRA32 values hold blue in the low byte, then green, then red; the alpha byte is left
        // out.
        if (pic.Format() == PixelFormat::kBgra32) {
            out[0] = v & 0xFF, out[1] = (v >> 8) & 0xFF, out[2] = (v >> 16) & 0xFF;
        } else {
            // The 5- and 6-bit fields are widened to 8 bits by repeating their top bits, e.g. r5 =
            // 31 gives 248 | 7 = 255 and r5 = 0 gives 0. Both sides are widened the same way.
            int r5 = (v >> 11) & 31, g6 = (v >> 5) & 63, b5 = v & 31;
            out[0] = b5 << 3 | b5 >> 2, out[1] = g6 << 2 | g6 >> 4, out[2] = r5 << 3 | r5 >> 2;
        }
    };
    double sum = 0;
    for (int32_t y = 0; y < r.Height(); ++y)
        for (int32_t x = 0; x < r.Width(); ++x) {
            uint32_t want = 0;
            // Copies bpp bytes into the low bytes of want, which reads the little-endian "bgra" or
            // "rgb565le" reference as a pixel value on a little-endian host.
            memcpy(&want, &ref[(static_cast<size_t>(y) * r.Width() + x) * bpp], bpp);
            int a[3], b[3];
            channels(pic.Pixel(r.left + x, r.top + y), a);
            channels(want, b);
            for (int c = 0; c < 3; ++c) sum += double(a[c] - b[c]) * (a[c] - b[c]);
        }
    // The mean is taken over three channels per pixel; the alpha channel never counts.
    const double mse = sum / (3.0 * r.Width() * r.Height());
    // Identical pictures give 99 instead of dividing by zero. As an example, mse = 6.5 gives 10 *
    // log10(65025 / 6.5) ≈ 40.0, so the 40 dB bar allows a mean squared error of about 6.5.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The picture is scaled in bands of lines: every chroma sampling a JPEG may have must come
// out whole, in both surface formats.
class Scaling : public ::testing::TestWithParam<std::tuple<PixelFormat, const char*>> {};

TEST_P(Scaling, MatchesFfmpegBicubicInA640x480Window) {
    // Each case pairs a surface format with a JPEG chroma sampling.
    const auto [format, sampling] = GetParam();
    const fs::path frame = PatternFrame(1280, 720, sampling);
    ASSERT_FALSE(frame.empty());
    // A 1280 x 720 frame fitted into a 640-wide window keeps its 16:9 shape, giving 640 x 360.
    // That is the size ffmpeg is asked for, in the raw format matching the surface.
    const fs::path ref = ScaledByFfmpeg(
        frame, 640, 360, format == PixelFormat::kBgra32 ? "bgra" : "rgb565le");
    ASSERT_FALSE(ref.empty());
    const std::vector<uint8_t> bytes = testutil::ReadAll(frame);

    // The arguments give a 640 x 480 window on a 1280 x 720 screen; the surface is made at the
    // screen's size, as ScreenChangeMakesTheSurfaceAnew checks.
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720, format));
    // Key 7 is expected back through PostPosition.
    EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(bytes, 7)), 0);
    EXPECT_EQ(ch.ctx.GetDisplayType(), kDisplay1280x720);
    EXPECT_EQ(ch.owner.decodedW, 1280u);
    EXPECT_EQ(ch.owner.decodedH, 720u);
    EXPECT_EQ(ch.owner.shownW, 640u);
    EXPECT_EQ(ch.owner.shownH, 360u);
    EXPECT_EQ(ch.owner.positions, std::vector<uint32_t>{7});

    auto front = ch.window->Front();
    ASSERT_TRUE(front);
    const platform::PixelBuffer& pic = front->pixels;
    ASSERT_EQ(pic.Format(), format);
    // letterboxed by 60 rows at the top and bottom
    const uint32_t black = platform::PixelFromRgb(0, format);
    // (480 - 360) / 2 = 60, so rows 0 and 59 lie above the picture and rows 420 and 479 lie below
    // it.
    for (int32_t y : {0, 59, 420, 479})
        for (int32_t x : {0, 320, 639}) EXPECT_EQ(pic.Pixel(x, y), black) << x << "," << y;
    // DisplayRect is left, top, right, bottom: {0, 60, 640, 420} is 640 x 360, the size of
    // ffmpeg's reference.
    EXPECT_GE(Psnr(pic, {0, 60, 640, 420}, testutil::ReadAll(ref)), 40.0);
}

// The two formats times the three samplings make 6 cases, named for instance "Bgra32_yuvj420p".
INSTANTIATE_TEST_SUITE_P(SurfaceFormats, Scaling,
                         ::testing::Combine(::testing::Values(PixelFormat::kBgra32, PixelFormat::kRgb565),
                                            ::testing::Values("yuvj422p", "yuvj420p", "yuvj444p")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == PixelFormat::kBgra32 ? "Bgra32_"
                                                                                                 : "Rgb565_") +
                                    std::get<1>(info.param);
                         });

TEST(VideoCtxRender, FlippedIsTheExact180DegreeTurn) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    ASSERT_FALSE(bytes.empty());
    for (PixelFormat f : {PixelFormat::kBgra32, PixelFormat::kRgb565}) {
        Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720, f));
        ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
        // The shared pointer keeps the first picture alive while the second one is made.
        auto straight = ch.window->Front();
        ch.owner.flip = 1;
        ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
        auto turned = ch.window->Front();
        // Each rendered frame presents a new picture object.
        ASSERT_NE(straight, turned);
        const auto& a = straight->pixels;
        const auto& b = turned->pixels;
        long differ = 0;
        for (int32_t y = 0; y < a.Height(); ++y)
            for (int32_t x = 0; x < a.Width(); ++x)
                differ += a.Pixel(x, y) != b.Pixel(a.Width() - 1 - x, a.Height() - 1 - y);
        EXPECT_EQ(differ, 0);
    }
}

TEST(VideoCtxRender, BadFramesLeaveSurfaceAndWindowAsTheyWere) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    // More than 2000 bytes makes both the 300-byte head and the half real prefixes of the JPEG.
    ASSERT_GT(good.size(), 2000u);
    const std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
    const std::vector<uint8_t> head(good.begin(), good.begin() + 300);
    std::vector<uint8_t> noise(good.size());
    // A fixed byte pattern of the same length as the JPEG, so the case behaves the same on every
    // run.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 >> 3);
    struct {
        const char* name;
        DisplayFrame frame;
    } cases[] = {
        {"zero size", [&] { DisplayFrame f = FrameOf(good); f.nSize = 0; return f; }()},
        {"no data", [&] { DisplayFrame f = FrameOf(good); f.pData = nullptr; return f; }()},
        {"cut in half", FrameOf(half)},
        {"headers only", FrameOf(head)},
        {"not a JPEG", FrameOf(noise)},
    };
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    // A good frame goes first, so there is a surface and a shown picture that the bad frames must
    // leave alone.
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(good)), 0);
    const std::vector<uint8_t> before = ch.SurfaceBytes();
    // The same front picture afterwards shows that a failed frame presents nothing.
    const auto front = ch.window->Front();
    for (const auto& c : cases) {
        ch.owner.positions.clear();
        // A frame that does not decode returns 1.
        EXPECT_EQ(ch.ctx.RenderFrame(c.frame), 1) << c.name;
        EXPECT_TRUE(ch.SurfaceBytes() == before) << c.name;
        EXPECT_EQ(ch.window->Front(), front) << c.name;
        // the position is reported all the same
        EXPECT_EQ(ch.owner.positions.size(), 1u) << c.name;
    }
    // Only the first good frame reached DrawOsd; none of the failed frames did.
    EXPECT_EQ(ch.owner.osdCalls, 1);
    // the decoder is not left broken
    EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(good)), 0);
    // The same JPEG decoded again gives a byte-identical surface.
    EXPECT_TRUE(ch.SurfaceBytes() == before);
}

TEST(VideoCtxRender, GpsStatusPostsOneRecordPerFrame) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    // Each case gives the frame's GPS status, whether the frame decodes, how many GPS records must
    // be posted, and whether the posted fix is valid.
    struct {
        int32_t status;
        bool decodes;
        size_t posts;
        bool valid;
    } cases[] = {{kGpsUnchanged, true, 0, false}, {kGpsFix, true, 1, true},
                 {kGpsNoFix, true, 1, false},     {kGpsFix, false, 1, true},
                 {kGpsNoFix, false, 1, false}};
    for (const auto& c : cases) {
        Channel ch(MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
        DisplayFrame f = FrameOf(good, 1234);
        // Cutting the frame to 100 bytes makes decoding fail; the last two cases show the GPS
        // record is posted all the same.
        if (!c.decodes) f.nSize = 100;
        f.nGpsStatus = c.status;
        f.dLatitude = -48.123;
        f.dLongitude = 11.5;
        f.dSpeed = 18.52;
        f.dDirection = 270;
        EXPECT_EQ(ch.ctx.RenderFrame(f), c.decodes ? 0 : 1);
        ASSERT_EQ(ch.owner.gps.size(), c.posts) << c.status;
        // kGpsUnchanged posts nothing, so there is no record to check.
        if (!c.posts) continue;
        const FakeOwner::Gps& g = ch.owner.gps[0];
        EXPECT_EQ(g.key, 1234u);
        EXPECT_EQ(g.valid, c.valid);
        // A no-fix record carries zeros, not the frame's coordinates.
        EXPECT_EQ(g.lat, c.valid ? -48.123 : 0);
        EXPECT_EQ(g.lon, c.valid ? 11.5 : 0);
        EXPECT_EQ(g.speed, c.valid ? 18.52 : 0);
        EXPECT_EQ(g.dir, c.valid ? 270 : 0);
    }
}

TEST(VideoCtxRender, PictureSizesAndTypesByDecodedSize) {
    // Each case gives a decoded size, a window size, the expected display type and the expected
    // shown size. For example, 1280 x 720 in 640 x 480 fits to 640 x 360, while in 1920 x 1080 it
    // stays 1280 x 720 because it is never enlarged. 720 x 480 in 600 x 480 gives 600 x 400 = 600
    // * 480 / 720. 800 x 600 in 640 x 400 gives 640 x 400 rather than the 533 x 400 that keeping
    // the aspect would give.
    struct {
        int w, h;
        int32_t winW, winH;
        uint8_t type;
        uint32_t shownW, shownH;
    } cases[] = {
        // never enlarged: the 800 x 600 window keeps the picture at 640 x 480
        {640, 480, 800, 600, kDisplay640x480, 640, 480},
        {640, 480, 320, 240, kDisplay640x480, 320, 240},
        {1280, 720, 640, 480, kDisplay1280x720, 640, 360},
        {1280, 720, 1920, 1080, kDisplay1280x720, 1280, 720},
        // side by side: scaled to the window, no aspect fitting
        {1280, 480, 640, 480, kDisplay1280x480, 640, 480},
        {720, 480, 600, 480, kDisplay720x480, 600, 400},
        {720, 576, 600, 576, kDisplay720x576, 600, 480},
        // a size not in the table is scaled without aspect fitting
        {800, 600, 640, 400, kDisplayOther, 640, 400},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(c.w, c.h));
        ASSERT_FALSE(bytes.empty());
        // Every case uses a 1920 x 1080 screen, so the surface is never smaller than the window.
        Channel ch(MemoryDisplayWindow::Windowed(c.winW, c.winH, 1920, 1080));
        EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0) << c.w << "x" << c.h;
        EXPECT_EQ(ch.ctx.GetDisplayType(), c.type) << c.w << "x" << c.h;
        EXPECT_EQ(ch.owner.shownW, c.shownW) << c.w << "x" << c.h << " in " << c.winW;
        EXPECT_EQ(ch.owner.shownH, c.shownH) << c.w << "x" << c.h << " in " << c.winW;
    }
}

TEST(VideoCtxRender, WindowsLargerThanTheSurfaceStayInsideIt) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    // Windowed cases give the window size then the screen size. The full-screen cases give the
    // client rectangle, the screen size, the full-screen flag and the pixel format.
    const DisplayGeometry cases[] = {
        // wider and higher than the 640 x 360 screen the surface was made for
        MemoryDisplayWindow::Windowed(2600, 1500, 640, 360),
        MemoryDisplayWindow::Windowed(1000, 300, 640, 360),
        // full screen on a screen smaller than the picture: scaled to the screen's size
        {{0, 0, 1024, 600}, 1024, 600, true, PixelFormat::kBgra32},
        // a full-screen window larger than its screen
        {{0, 0, 3000, 2000}, 800, 450, true, PixelFormat::kRgb565},
    };
    for (const DisplayGeometry& g : cases) {
        Channel ch(g);
        // One channel renders with stretch off and then on, so the second frame runs on the setup
        // left by the first.
        for (uint8_t stretch : {0, 1}) {
            ch.owner.stretch = stretch;
            EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
            // The shown picture never exceeds the screen size the surface was made for, even when
            // the window is larger.
            EXPECT_LE(ch.owner.shownW, static_cast<uint32_t>(g.screenWidth));
            EXPECT_LE(ch.owner.shownH, static_cast<uint32_t>(g.screenHeight));
            auto front = ch.window->Front();
            ASSERT_TRUE(front);
            // The presented picture still has the client's full width.
            EXPECT_EQ(front->pixels.Width(), g.client.Width());
        }
    }
}

// Full screen scales the picture into the surface at its own size; the blit stretches it to
// the whole screen, or to the screen's middle at 4:3 when the aspect is kept, whatever the
// screen's size.
TEST(VideoCtxRender, FullScreenStretchesThePictureOnEveryScreenSize) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(640, 480));
    ASSERT_FALSE(bytes.empty());
    // Each case gives a screen, a stretch setting and where the picture must land. With the aspect
    // kept, the width is height * 4 / 3, centred: 720 * 4 / 3 = 960 and (1280 - 960) / 2 = 160
    // give 160..1120; 768 gives 1024 and 171..1195; 1080 gives 1440 and 240..1680.
    struct {
        int32_t sw, sh;
        uint8_t stretch;
        DisplayRect dest;
    } cases[] = {
        {1280, 720, 1, {0, 0, 1280, 720}},  {1280, 720, 0, {160, 0, 1120, 720}},
        {1366, 768, 1, {0, 0, 1366, 768}},  {1366, 768, 0, {171, 0, 1195, 768}},
        {1920, 1080, 0, {240, 0, 1680, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " stretch " + std::to_string(c.stretch));
        // The client rectangle is the whole screen, in full-screen mode.
        Channel ch({{0, 0, c.sw, c.sh}, c.sw, c.sh, true, PixelFormat::kBgra32});
        ch.owner.stretch = c.stretch;
        ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
        // In full screen the surface holds the picture at its decoded 640 x 480; the blit does the
        // enlarging.
        EXPECT_EQ(ch.owner.shownW, 640u);
        EXPECT_EQ(ch.owner.shownH, 480u);
        auto front = ch.window->Front();
        ASSERT_TRUE(front);
        const platform::PixelBuffer& pic = front->pixels;
        const platform::PixelBuffer& surface = ch.ctx.GetMainSurface().Get()->Pixels();
        // The shown part of the picture (5 columns cut on the right) covers the destination.
        long wrong = 0;
        // Every third pixel in each direction is sampled, which keeps the loop short and still
        // covers every band.
        for (int32_t y = 0; y < c.sh; y += 3)
            for (int32_t x = 0; x < c.sw; x += 3) {
                // Outside the destination the screen must be opaque black.
                uint32_t want = 0xFF000000u;
                if (x >= c.dest.left && x < c.dest.right)
                    want = surface.Pixel((x - c.dest.left) * 635 / c.dest.Width(), y * 480 / c.dest.Height());
                wrong += pic.Pixel(x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(VideoCtxRender, ScreenChangeMakesTheSurfaceAnew) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    const platform::Surface* old = ch.ctx.GetMainSurface().Get();
    // The first surface is as wide as the first screen.
    EXPECT_EQ(old->Width(), 1280);

    // A new screen size and a new pixel format come in through the window's geometry alone; the
    // context notices on the next frame.
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(400, 300, 800, 600, PixelFormat::kRgb565));
    EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    const platform::Surface* now = ch.ctx.GetMainSurface().Get();
    // The surface is made again at the new screen's size and format, and the presented picture
    // follows that format.
    EXPECT_EQ(now->Width(), 800);
    EXPECT_EQ(now->Height(), 600);
    EXPECT_EQ(now->Format(), PixelFormat::kRgb565);
    EXPECT_EQ(ch.window->Front()->pixels.Format(), PixelFormat::kRgb565);
    EXPECT_EQ(ch.owner.shownW, 400u);
    EXPECT_EQ(ch.owner.shownH, 226u);  // 300 high, letterboxed by 37
    // the next frame scales into the new surface as usual
    EXPECT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
}

// A surface made anew for a new screen holds the picture at its own size like any other: the
// frame drawn into it shows the picture, not the picture with a black band beside it.
TEST(VideoCtxRender, AFullScreenPictureAfterAScreenChangeStillFillsTheScreen) {
    // A 640 x 480 frame on a full screen with stretch on, so the whole screen should show the
    // picture.
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(640, 480));
    ASSERT_FALSE(bytes.empty());
    Channel ch({{0, 0, 1920, 1080}, 1920, 1080, true, PixelFormat::kBgra32});
    ch.owner.stretch = 1;
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    // The new geometry keeps full screen and the format and changes only the size.
    const DisplayGeometry changed{{0, 0, 1600, 900}, 1600, 900, true, PixelFormat::kBgra32};
    ch.window->SetGeometry(changed);
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    // The surface now has the new screen's width, but the decoded size is unchanged.
    EXPECT_EQ(ch.ctx.GetMainSurface().Get()->Width(), 1600);
    EXPECT_EQ(ch.owner.decodedW, 640u);
    EXPECT_EQ(ch.owner.decodedH, 480u);
    const platform::PixelBuffer& pic = ch.window->Front()->pixels;
    const platform::PixelBuffer& surface = ch.ctx.GetMainSurface().Get()->Pixels();
    long wrong = 0;
    for (int32_t y = 0; y < 900; y += 3)
        for (int32_t x = 0; x < 1600; x += 3)
            wrong += pic.Pixel(x, y) != surface.Pixel(x * 635 / 1600, y * 480 / 900);
    EXPECT_EQ(wrong, 0);
}

TEST(VideoCtxRender, WindowResizeSetsTheScalerUpAgain) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    std::vector<std::string> lines;
    std::mutex m;
    // The sink may be called from other threads, so lines are appended under the mutex.
    platform::SetTraceSink([&](std::string_view l) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(l);
    });
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    // Three frames at one window size.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    ch.window->SetGeometry(MemoryDisplayWindow::Windowed(320, 180, 1280, 720));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    // The sink is cleared before the end of the test, so no trace line reaches the lambda after
    // ch, m and lines are destroyed.
    platform::SetTraceSink(nullptr);
    // Two setups, one for the first frame and one after the resize: the second and third frames at
    // the same size reuse the scaler.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "if (!Init_FFM_Buf())\n"), 2);
    EXPECT_EQ(ch.owner.shownW, 320u);
    EXPECT_EQ(ch.owner.shownH, 180u);
    EXPECT_EQ(ch.window->Front()->pixels.Width(), 320);
}

TEST(VideoCtxRender, OnScreenTextIsDrawnOnTheSurfaceBeforeTheBlit) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    // A 640 x 360 window has the picture's own 16:9 shape, so there is no letterbox and the
    // picture starts at row 0.
    Channel ch(MemoryDisplayWindow::Windowed(640, 360, 1280, 720));
    ch.owner.osdColor = 0x0000FF;  // red, as 0x00BBGGRR
    // A nonzero request at the OSD index marks a snapshot as pending.
    ch.owner.request[CVideoCtx::kOsdIndex] = 1;
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
    EXPECT_EQ(ch.owner.osdCalls, 1);
    EXPECT_EQ(ch.owner.osdIndex, CVideoCtx::kOsdIndex);
    // DrawOsd was given the very frame that was rendered.
    EXPECT_TRUE(ch.owner.osdBytes == bytes);
    // a pending snapshot sets the redraw countdown to 2, and the frame drawn lowers it
    EXPECT_EQ(ch.owner.countdown, 1);
    // 0x0000FF read as 0x00BBGGRR is pure red, which reads as 0xFFFF0000 in a BGRA32 picture. The
    // square at (5, 5) shows the OSD was drawn on the surface before the blit.
    EXPECT_EQ(ch.window->Front()->pixels.Pixel(5, 5), 0xFFFF0000u);
    // (15, 15) lies outside the square, so the 10 x 10 square was not enlarged on its way to the
    // window.
    EXPECT_NE(ch.window->Front()->pixels.Pixel(15, 15), 0xFFFF0000u);
}

// The window may still paint a picture it was handed while the next frames are made: a
// presented picture is never written again, whether the next one is scaled straight into a
// window picture or blitted from the surface.
TEST(VideoCtxRender, PresentedPicturesStayAsTheyWereWhileLaterFramesAreMade) {
    const std::vector<uint8_t> bytes = testutil::ReadAll(PatternFrame(1280, 720));
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    // Takes Pitch times Height bytes, the whole buffer including padding.
    auto bytesOf = [](const platform::PixelBuffer& p) {
        return std::vector<uint8_t>(p.Bits(), p.Bits() + static_cast<size_t>(p.Pitch()) * p.Height());
    };
    // Every presented picture is kept alive, the way a window that still paints it would keep it.
    std::vector<std::shared_ptr<const platform::DisplayPicture>> held;
    std::vector<std::vector<uint8_t>> copies;
    // Each frame marks its top-left corner in another colour; the fourth is turned, so it is
    // blitted, and the fifth is scaled straight into a window picture again.
    const uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF};
    for (int i = 0; i < 5; ++i) {
        ch.owner.osdColor = colours[i];
        // Only the fourth frame (index 3) is turned.
        ch.owner.flip = i == 3;
        ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(bytes)), 0);
        held.push_back(ch.window->Front());
        copies.push_back(bytesOf(held.back()->pixels));
    }
    for (size_t i = 0; i < held.size(); ++i) {
        // A picture's bytes are compared with the copy taken right after it was presented, which
        // catches any later frame writing into it.
        EXPECT_TRUE(bytesOf(held[i]->pixels) == copies[i]) << "picture " << i << " was written after it was shown";
        // Every frame gets a picture object of its own.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(held[i].get(), held[j].get());
    }
    // Frames 1 and 5 differ only in the corner's colour, by either path.
    const platform::PixelBuffer& a = held[0]->pixels;
    const platform::PixelBuffer& e = held[4]->pixels;
    long differ = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != e.Pixel(x, y)) ++differ;
    // Exactly the 10 x 10 = 100 square pixels differ.
    EXPECT_EQ(differ, 100);
    // The window is 640 x 480 with a 360-high picture, so the 60-row band puts the square at rows
    // 60 to 69. 0xFF00FF read as 0x00BBGGRR reads as 0xFFFF00FF.
    EXPECT_EQ(a.Pixel(5, 65), 0xFFFF0000u);
    EXPECT_EQ(e.Pixel(5, 65), 0xFFFF00FFu);
}

TEST(VideoCtxRefresh, RedrawsTheKeptFrameFromItsOwnCopy) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    // the player's data area is rewritten after the frame was handed on
    std::vector<uint8_t> area = good;
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(area, 42)), 0);
    const auto first = ch.window->Front();
    // Overwritten after rendering: a refresh that read this area would show 0xAB bytes instead of
    // the picture.
    std::fill(area.begin(), area.end(), 0xAB);

    EXPECT_EQ(ch.ctx.Refresh(), 0);
    const auto again = ch.window->Front();
    // Refresh presents a new picture, with the same bytes as the first.
    ASSERT_NE(again, first);
    EXPECT_EQ(memcmp(again->pixels.Bits(), first->pixels.Bits(),
                     static_cast<size_t>(first->pixels.Pitch()) * first->pixels.Height()),
              0);
    // The refresh reports the kept frame's key 42 a second time.
    EXPECT_EQ(ch.owner.positions, (std::vector<uint32_t>{42, 42}));
}

TEST(VideoCtxRefresh, AfterForgetFrameOnlyFillsBlack) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(good, 5)), 0);
    // ForgetFrame drops the kept frame, so there is nothing left to redraw.
    ch.ctx.ForgetFrame();
    EXPECT_FALSE(ch.ctx.HasKeptFrame());
    ch.owner.positions.clear();

    const uint64_t presents = ch.window->PresentCount();
    // Without a rectangle, Refresh has nothing to fill and returns 1 without presenting.
    EXPECT_EQ(ch.ctx.Refresh(), 1);
    EXPECT_EQ(ch.window->PresentCount(), presents);  // nothing to fill, nothing shown

    const DisplayRect all{0, 0, 640, 480};
    // With a rectangle it fills it black and presents, yet still returns 1 because no frame was
    // drawn.
    EXPECT_EQ(ch.ctx.Refresh(&all), 1);
    auto front = ch.window->Front();
    for (int32_t y = 0; y < 480; y += 7)
        for (int32_t x = 0; x < 640; x += 7) ASSERT_EQ(front->pixels.Pixel(x, y), 0xFF000000u);
    // Filling black posts no position.
    EXPECT_TRUE(ch.owner.positions.empty());
}

TEST(VideoCtxRefresh, ReturnsAtOnceWhileAnotherThreadHoldsTheRenderLock) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    Channel ch(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    ASSERT_EQ(ch.ctx.RenderFrame(FrameOf(good)), 0);
    const uint64_t presents = ch.window->PresentCount();

    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread player([&] {
        // The context itself is the render lock; the thread holds it until the main thread sets
        // done.
        std::lock_guard<CCritSecs> render(ch.ctx);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Waiting for held makes sure the lock is taken before Refresh runs.
        cv.wait(lock, [&] { return held; });
    }
    const DisplayRect all{0, 0, 640, 480};
    // Refresh returns 0 at once while the lock is held elsewhere and presents nothing.
    EXPECT_EQ(ch.ctx.Refresh(&all), 0);
    EXPECT_EQ(ch.window->PresentCount(), presents);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    player.join();
    // Once the lock is free, a refresh presents exactly one picture.
    EXPECT_EQ(ch.ctx.Refresh(), 0);
    EXPECT_EQ(ch.window->PresentCount(), presents + 1);
}

TEST(VideoCtxInit, WithoutAWindowThereIsNoVideo) {
    const std::vector<uint8_t> good = testutil::ReadAll(PatternFrame(1280, 720));
    FakeOwner owner;
    CVideoCtx ctx(&owner);
    // Init fails without a window, and both RenderFrame and Refresh then report 1.
    EXPECT_FALSE(ctx.Init(nullptr));
    EXPECT_EQ(ctx.RenderFrame(FrameOf(good)), 1);
    EXPECT_EQ(ctx.Refresh(), 1);

    // a later Init with a window makes the device and the decoder
    auto window = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    // Init may be called again on the same context, and it now succeeds.
    EXPECT_TRUE(ctx.Init(window));
    EXPECT_EQ(ctx.RenderFrame(FrameOf(good)), 0);
    // Exactly one picture is presented for the one frame.
    EXPECT_EQ(window->PresentCount(), 1u);
}

}  // namespace
}  // namespace videoctx_test
