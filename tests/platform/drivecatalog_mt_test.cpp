// The catalog is asked from the UI thread, the card monitor and the job worker at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/DriveCatalog.h"

namespace drivecatalog_mt_test {
namespace {

TEST(DriveCatalogThreads, LookupsRegistrationsAndReplacementRunSideBySide) {
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "card.img", 4096));
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "other.img", 4096));
    platform::ScopedCardImage card(dir / "card.img");
    // The default catalog is built with no device roots, so only registered images are disks, and
    // the card image registered first is drive 0.
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));

    std::atomic<bool> stop{false};
    std::atomic<int> failedOpens{0};
    std::vector<std::thread> threads;
    // The monitor: the card registered first keeps drive 0 whatever else happens.
    threads.emplace_back([&] {
        while (!stop) {
            platform::RawDevice d;
            // A failed open, or drive 0 resolving to any node but card.img, counts as a failure.
            if (platform::OpenPhysicalDrive(d, 0, platform::RawAccess::kRead) != platform::RawError::kNone ||
                d.Node() != dir / "card.img")
                ++failedOpens;
        }
    });
    // Registers and drops other.img over and over, so the set of image disks keeps changing under
    // the monitor.
    threads.emplace_back([&] {
        while (!stop) platform::ScopedCardImage other(dir / "other.img");
    });
    threads.emplace_back([&] {
        while (!stop) {
            // Each pass holds its own pointer to the catalog, so the one it iterates outlives any
            // replacement.
            auto catalog = platform::DefaultDriveCatalog();
            for (const auto& v : catalog->Volumes()) (void)catalog->DiskOfLetter(v.letter);
        }
    });
    // Number 1 may be other.img or nothing at each moment, so the result is discarded.
    for (int i = 0; i < 200; ++i) {
        auto current = platform::DefaultDriveCatalog();
        std::this_thread::yield();
        (void)current->DiskOfNumber(1);
    }
    // Set before joining, or no worker loop would end.
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failedOpens, 0);
    platform::SetDefaultDriveCatalog(nullptr);
}

}  // namespace
}  // namespace drivecatalog_mt_test
