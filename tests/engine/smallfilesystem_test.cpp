// The small file systems that the full-disk tests write into are the test process's own: the
// threads it starts write into them, no other process of the machine sees them, and one that a
// crashing test leaves mounted goes with the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/SmallFileSystem.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"

namespace {

namespace fs = std::filesystem;

bool MountTableLists(const fs::path& mountInfo, const fs::path& point) {
    std::ifstream in(mountInfo);
    std::ostringstream text;
    text << in.rdbuf();
    for (const platform::MountEntry& e : platform::ParseMountInfo(text.str()))
        if (e.mountPoint == point) return true;
    return false;
}

// The process that started the test: one of the machine's that must not see the test's mounts.
fs::path ParentsMountTable() { return "/proc/" + std::to_string(::getppid()) + "/mountinfo"; }

TEST(SmallFileSystem, IsTheTestsOwnAndFillsUpForItsThreads) {
    testutil::TempDir dir;
    const fs::path at = dir / "small";
    testutil::SmallFileSystem small(at, 64 * 1024);
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.Error();
    EXPECT_TRUE(MountTableLists("/proc/self/mountinfo", at));
    EXPECT_FALSE(MountTableLists(ParentsMountTable(), at));

    // A thread started now, as a job's worker is, writes into the small file system.
    bool full = false;
    std::thread writer([&] {
        std::ofstream out(at / "big", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size())).flush();
        full = !out;
    });
    writer.join();
    EXPECT_TRUE(full) << "128 KiB fitted into 64 KiB";
}

TEST(SmallFileSystemDeathTest, OneLeftByACrashingTestGoesWithIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs as a test program of its own
    testutil::TempDir dir;
    const fs::path at = dir / "small";
    {
        testutil::SmallFileSystem probe(dir / "probe", 4096);
        if (!probe.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.Error();
    }
    EXPECT_DEATH(
        {
            testutil::SmallFileSystem small(at, 64 * 1024);
            if (small.Mounted()) std::abort();
            std::_Exit(0);
        },
        "");
    EXPECT_FALSE(MountTableLists("/proc/self/mountinfo", at));
    EXPECT_FALSE(MountTableLists(ParentsMountTable(), at));
    std::error_code ec;
    fs::remove_all(at, ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
