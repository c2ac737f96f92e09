// Frames are shared between the player's reader and play threads: holders raise and lower the
// count from several threads, and the release function runs once, after every holder let go.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "storage/AviDec.h"

namespace avidec_framebuf_mt_test {
namespace {

std::atomic<int> g_released{0};
void (*g_ownRelease)(VideoFrameBuf*) = nullptr;

void CountingRelease(VideoFrameBuf* buf) {
    g_released.fetch_add(1);
    g_ownRelease(buf);
}

TEST(FrameBufThreads, LastReleaseOnAnyThreadFreesOnce) {
    constexpr int kThreads = 4;
    constexpr int kFrames = 2000;
    std::vector<VideoFrameBuf*> frames;
    for (int i = 0; i < kFrames; ++i) {
        VideoFrameBuf* buf = AVIDec::NewVideoFrameBuf(32);
        ASSERT_NE(buf, nullptr);
        g_ownRelease = buf->pfnRelease;
        buf->pfnRelease = &CountingRelease;
        // One reference per thread, and the creator's own.
        for (int t = 0; t < kThreads; ++t) AddRefFrameBuf(buf);
        frames.push_back(buf);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kFrames; ++i) {
                VideoFrameBuf* buf = frames[(i + t * 97) % kFrames];
                buf->pData[t] = static_cast<uint8_t>(i);  // a holder still uses its frame
                ReleaseFrameBuf(buf);
            }
        });
    }
    go.store(true);
    for (VideoFrameBuf* buf : frames) ReleaseFrameBuf(buf);
    for (auto& th : threads) th.join();
    EXPECT_EQ(g_released.load(), kFrames);
}

}  // namespace
}  // namespace avidec_framebuf_mt_test
