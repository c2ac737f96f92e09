// The video context between the play thread, which renders every frame from a data area it
// keeps rewriting, and the UI thread, which redraws, resizes the window and forgets the frame.
#include <gtest/gtest.h>
#include "common/TestFiles.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/output/VideoCtx.h"
#include "platform/testing/DisplayMemoryWindow.h"

namespace videoctx_mt_test {
namespace {

namespace fs = std::filesystem;
using platform::MemoryDisplayWindow;

std::vector<uint8_t> TestPattern(int w, int h) {
    fs::path dir = fs::path(KIV_BINARY_DIR) / "fixtures" / "video";
    fs::create_directories(dir);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    fs::path out = dir / ("testsrc2-" + size + ".jpg");
    if (!fs::exists(out)) {
        fs::path tmp = dir / ("testsrc2-" + size + ".tmp" + std::to_string(getpid()));
        std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                          ":rate=30 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg -q:v 3 -f mjpeg '" +
                          tmp.string() + "'";
        if (std::system(cmd.c_str()) != 0) return {};
        fs::rename(tmp, out);
    }
    return testutil::ReadAll(out);
}

// Every call comes under the render lock, so a plain count is enough.
class Owner : public CVideoCtxNullOwner {
public:
    int positions = 0;
    void PostPosition(uint32_t) override { ++positions; }
};

TEST(VideoCtxThreads, RedrawsResizesAndForgetsWhileThePlayThreadRenders) {
    const std::vector<uint8_t> wide = TestPattern(1280, 720);
    const std::vector<uint8_t> small = TestPattern(640, 480);
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(small.empty());

    Owner owner;
    auto window = std::make_shared<MemoryDisplayWindow>(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    CVideoCtx ctx(&owner);
    ASSERT_TRUE(ctx.Init(window));

    constexpr int kFrames = 120;
    std::atomic<bool> playing{true};
    std::atomic<int> failed{0};
    std::thread player([&] {
        // one data area, rewritten with each frame as the player's is
        std::vector<uint8_t> area(std::max(wide.size(), small.size()));
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<uint8_t>& src = (i % 3 == 0) ? small : wide;
            std::copy(src.begin(), src.end(), area.begin());
            DisplayFrame f{};
            f.pData = area.data();
            f.nSize = static_cast<uint32_t>(src.size());
            f.nType = kDisplayFrameVideo;
            f.nGpsKey = static_cast<uint32_t>(i);
            if (ctx.RenderFrame(f) != 0) ++failed;
            if (i % 10 == 5) ctx.ForgetFrame();
        }
        playing = false;
    });
    const platform::DisplayRect all{0, 0, 640, 480};
    int rounds = 0;
    while (playing.load()) {
        const int r = ctx.Refresh(&all);
        EXPECT_TRUE(r == 0 || r == 1) << r;
        if (++rounds % 7 == 0)
            window->SetGeometry(MemoryDisplayWindow::Windowed(rounds % 2 ? 800 : 400, 300, 1280, 720));
        // the UI thread redraws now and then, not in a tight loop
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    player.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(owner.positions, kFrames);

    // afterwards a redraw shows the last frame again
    window->SetGeometry(MemoryDisplayWindow::Windowed(640, 480, 1280, 720));
    const uint64_t presents = window->PresentCount();
    EXPECT_EQ(ctx.Refresh(), 0);
    EXPECT_EQ(window->PresentCount(), presents + 1);
    EXPECT_EQ(ctx.GetDisplayType(), kDisplay1280x720);
}

}  // namespace
}  // namespace videoctx_mt_test
