// The small file systems that the full-disk tests write into are the test process's own: the
// threads it starts write into them, and no other process of the machine sees them, not even
// one that a crashing test left mounted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/SmallFileSystem.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"

namespace smallfilesystem_test {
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

// The crashing test's child shares the test process's mounts: what it leaves mounted stays
// the process's, never the machine's.
TEST(SmallFileSystemDeathTest, OneLeftByACrashingTestIsNeverTheMachines) {
    GTEST_FLAG_SET(death_test_style, "fast");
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
    EXPECT_TRUE(MountTableLists("/proc/self/mountinfo", at));
    EXPECT_FALSE(MountTableLists(ParentsMountTable(), at));
    ::umount2(at.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace smallfilesystem_test
