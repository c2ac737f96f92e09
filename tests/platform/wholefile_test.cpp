// The one way a file of the user's is written: leftovers of a writer that died are cleared by
// the next write of the name and a writer that is still at work keeps its file, on a file system
// without locks too. A file made as new replaces nothing, on a file system without renameat2 or
// links too, and a writer racing another for a name keeps both files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/FileBeside.h"
#include "platform/testing/FileSystemWithoutLocks.h"
#include "platform/testing/FileSystemWithoutRenameat2.h"

namespace wholefile_test {
namespace {

namespace fs = std::filesystem;
using platform::WholeFile;

std::vector<std::string> Entries(const fs::path& dir) { return testutil::FolderEntries(dir); }

bool WriteWhole(const fs::path& file, const std::string& text) {
    WholeFile f(file);
    f.Write(text.data(), text.size());
    return f.Commit();
}

// Leftovers of the name (both temporary-name forms) go; a file another writer still holds, the
// user's own files that only look alike, and leftovers of other names stay.
TEST(WholeFile, NextWriteOfTheNameRemovesItsLeftoversOnly) {
    testutil::TempDir dir;
    const fs::path file = dir / "track.kml";
    const std::vector<std::string> leftovers = {".track.kml.tmp", ".track.kml.tmp.4242.7.0a1b2c3d"};
    const std::vector<std::string> kept = {".track.kml.tmp.bak", ".track.kml.tmp.1.2.xyz", ".other.kml.tmp",
                                           "track.kml.tmp"};
    for (const auto& name : leftovers) testutil::WriteTextFile(dir / name, std::string(4096, 'x'));
    for (const auto& name : kept) testutil::WriteTextFile(dir / name, "the user's");
    // A writer at work on the name: its lock is held.
    const fs::path held = dir / ".track.kml.tmp.77.1.deadbeef";
    testutil::WriteTextFile(held, "half written");
    const int heldFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
    // A link of that pattern is nobody's temporary file and is not followed.
    const fs::path target = dir / "target";
    testutil::WriteTextFile(target, "linked");
    fs::create_symlink(target, dir / ".track.kml.tmp.5.5.00000000");

    ASSERT_TRUE(WriteWhole(file, "<kml/>"));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".track.kml.tmp.77.1.deadbeef", ".track.kml.tmp.5.5.00000000", "target",
                                     "track.kml"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_EQ(testutil::ReadText(file), "<kml/>");
    EXPECT_EQ(testutil::ReadText(held), "half written");
    EXPECT_EQ(testutil::ReadText(target), "linked");

    // Once its writer is gone, the next write of the name clears it too.
    ::close(heldFd);
    ASSERT_TRUE(WriteWhole(file, "<kml>2</kml>"));
    EXPECT_FALSE(fs::exists(held));
}

// Two writers of one name at once: each writes its own temporary file, neither removes the
// other's, and the last commit gives the name its whole text.
TEST(WholeFile, WritersOfOneNameAtOnceKeepTheirOwnFiles) {
    testutil::TempDir dir;
    const fs::path file = dir / "shot.jpg";
    WholeFile first(file);
    first.Write("first", 5);
    WholeFile second(file);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_NE(first.TempPath(), second.TempPath());
    second.Write("second", 6);
    EXPECT_EQ(Entries(dir.path()).size(), 2u);
    ASSERT_TRUE(first.Commit());
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(testutil::ReadText(file), "second");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"shot.jpg"});
}

// A pid that no process has: a child's that has been reaped.
pid_t EndedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Where the file system has no locks, every lock call fails with one of its errors: the file is
// written unlocked, made or replaced, its temporary file carries its writer in its name, and
// nothing is left beside it, whether it was committed, discarded or failed.
TEST(WholeFile, WithoutLocksTheFileIsWrittenAndNothingIsLeft) {
    for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(error);
        testutil::TempDir dir;
        const fs::path file = dir / "G2024-05-17-08-00-00.kml";
        const platform::FileSystemWithoutLocks noLocks(error);
        ASSERT_TRUE(WriteWhole(file, "first"));
        ASSERT_TRUE(WriteWhole(file, "second"));
        EXPECT_EQ(testutil::ReadText(file), "second");
        {
            WholeFile f(file);
            ASSERT_TRUE(f.IsOpen());
            const std::string temp = f.TempPath().filename().string();
            EXPECT_EQ(temp.rfind(".G2024-05-17-08-00-00.kml.tmp." + std::to_string(::getpid()) + ".", 0), 0u) << temp;
            f.Write("never committed", 15);
        }
        {
            WholeFile f(file);
            f.SetError(EIO);
            EXPECT_FALSE(f.Commit());
        }
        EXPECT_EQ(testutil::ReadText(file), "second");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"G2024-05-17-08-00-00.kml"});
        EXPECT_GT(noLocks.Refused(), 0);
    }
}

// A file made whose lock another writer's clean-up holds cannot be used: each one goes at once,
// and after the last try nothing is left.
TEST(WholeFile, FilesItCouldNotUseAreRemoved) {
    testutil::TempDir dir;
    const fs::path file = dir / "B-0.avi";
    testutil::WriteTextFile(file, "earlier");
    const platform::FileSystemWithoutLocks locked(EWOULDBLOCK);
    WholeFile f(file);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Error(), EEXIST);
    EXPECT_EQ(locked.Refused(), 100);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"B-0.avi"});
    EXPECT_EQ(testutil::ReadText(file), "earlier");
}

// Without locks, the next write of the name removes only the leftovers whose names tell their
// writer has ended: this machine's and pid namespace's writer, with a pid no process has. A
// writer at work, one of another machine, and names that tell no writer stay.
TEST(WholeFile, WithoutLocksOnlyLeftoversOfEndedWritersAreRemoved) {
    testutil::TempDir dir;
    const fs::path file = dir / "Default_Folder.ini";
    const platform::FileSystemWithoutLocks noLocks;
    // A writer at work in this process; its name's last part is this process's writer.
    WholeFile atWork(file);
    ASSERT_TRUE(atWork.IsOpen());
    const std::string temp = atWork.TempPath().filename().string();
    const std::string writer = temp.substr(temp.rfind('.') + 1);
    ASSERT_EQ(writer.size(), 16u) << temp;
    const std::string prefix = ".Default_Folder.ini.tmp.";
    const std::string ended = std::to_string(EndedPid());
    const std::string removed = prefix + ended + ".3.0a1b2c3d." + writer;
    const std::vector<std::string> kept = {
        prefix + std::to_string(::getppid()) + ".1.0a1b2c3d." + writer,  // its writer lives
        prefix + ended + ".2.0a1b2c3d." + std::string(16, 'f'),         // another machine's
        prefix + ended + ".4.0a1b2c3d",                                  // a locking writer's
        ".Default_Folder.ini.tmp",
    };
    testutil::WriteTextFile(dir / removed, "left by a writer that died");
    for (const std::string& name : kept) testutil::WriteTextFile(dir / name, "someone's");

    ASSERT_TRUE(WriteWhole(file, "[System]\r\n"));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {temp, "Default_Folder.ini"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path()), expected);
    atWork.Discard();
    EXPECT_FALSE(fs::exists(dir / temp));
}

// Whatever stands at the temporary name once the file was made (a link put there by someone
// who may write the folder) does not get the final name, and what it points to stays.
TEST(WholeFile, TemporaryNameSwappedForALinkIsNotCommitted) {
    testutil::TempDir dir;
    const fs::path file = dir / "Default_Folder.ini";
    const fs::path victim = dir / "victim";
    testutil::WriteTextFile(file, "earlier");
    testutil::WriteTextFile(victim, "untouched");
    WholeFile f(file);
    ASSERT_TRUE(f.IsOpen());
    fs::remove(f.TempPath());
    fs::create_symlink(victim, f.TempPath());
    f.Write("new text", 8);
    EXPECT_FALSE(f.Commit());
    EXPECT_EQ(testutil::ReadText(victim), "untouched");
    EXPECT_EQ(testutil::ReadText(file), "earlier");
    EXPECT_FALSE(fs::is_symlink(file));
}

// A file made as new takes the first name of its row where nothing stands and replaces nothing:
// not a file of the user's (nor takes its mode), not a link, not the file another writer gave
// the name while this one was written; on a file system without renameat2 (linked, then
// unlinked) and on one without links either (the name claimed by an empty file) alike. A commit
// that fails for another reason leaves nothing behind.
TEST(WholeFile, FileMadeAsNewTakesTheFirstFreeName) {
    using Links = platform::FileSystemWithoutRenameat2::Links;
    struct System {
        const char* name;
        std::optional<Links> without;
    };
    const System systems[] = {
        {"renameat2", std::nullopt}, {"without renameat2", Links::kKept}, {"without renameat2 or links", Links::kNone}};
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;     // what stands in the folder
        std::function<void(const fs::path&)> meanwhile;  // what happens while the file is written
        int taken;                                       // the number the file takes
    };
    const auto user = [](int n) {
        return [n](const fs::path& dir) {
            for (int k = 0; k < n; ++k) {
                testutil::WriteTextFile(dir / ("B-" + std::to_string(k) + ".avi"), "the user's " + std::to_string(k));
                fs::permissions(dir / ("B-" + std::to_string(k) + ".avi"), fs::perms::owner_read | fs::perms::owner_write);
            }
        };
    };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"an empty folder", nothing, nothing, 0},
        {"a file of the user's under the first name", user(1), nothing, 1},
        {"files under the first three names", user(3), nothing, 3},
        {"a link under the first name",
         [](const fs::path& dir) { fs::create_symlink(dir / "nowhere", dir / "B-0.avi"); }, nothing, 1},
        {"another writer commits the first name first", nothing,
         [](const fs::path& dir) {
             WholeFile other(dir / "B-0.avi", WholeFile::AsNew{});
             other.Write("the other's", 11);
             int number = 0;
             EXPECT_TRUE(other.CommitAsNew([&](int n) { return dir / ("B-" + std::to_string(n) + ".avi"); }, number));
         },
         1},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        std::optional<platform::FileSystemWithoutRenameat2> without;
        if (system.without) without.emplace(*system.without);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            testutil::TempDir dir;
            const auto nameOf = [&](int n) { return dir / ("B-" + std::to_string(n) + ".avi"); };
            c.before(dir.path());
            std::map<std::string, std::string> standing;
            for (const std::string& name : Entries(dir.path()))
                standing[name] = fs::is_symlink(dir / name) ? fs::read_symlink(dir / name).string() : testutil::ReadText(dir / name);
            WholeFile f(nameOf(0), WholeFile::AsNew{});
            ASSERT_TRUE(f.IsOpen());
            f.Write("new", 3);
            c.meanwhile(dir.path());
            int number = 0;
            ASSERT_TRUE(f.CommitAsNew(nameOf, number)) << std::strerror(f.Error());
            EXPECT_EQ(number, c.taken);
            EXPECT_EQ(f.FinalPath(), nameOf(c.taken));
            EXPECT_EQ(testutil::ReadText(nameOf(c.taken)), "new");
            struct stat st {};
            ASSERT_EQ(::stat(nameOf(c.taken).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
            EXPECT_EQ(st.st_nlink, 1u);
            for (const auto& [name, what] : standing)
                EXPECT_EQ(fs::is_symlink(dir / name) ? fs::read_symlink(dir / name).string() : testutil::ReadText(dir / name), what)
                    << name;
            std::vector<std::string> expected;
            for (int k = 0; k <= c.taken; ++k) expected.push_back("B-" + std::to_string(k) + ".avi");
            EXPECT_EQ(Entries(dir.path()), expected);
        }
        {
            SCOPED_TRACE("a row into a folder that is gone");
            testutil::TempDir dir;
            WholeFile f(dir / "B-0.avi", WholeFile::AsNew{});
            f.Write("new", 3);
            int number = 0;
            EXPECT_FALSE(f.CommitAsNew([&](int n) { return dir / "gone" / ("B-" + std::to_string(n) + ".avi"); }, number));
            EXPECT_EQ(f.Error(), ENOENT);
            EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
        }
        if (system.without) {
            EXPECT_GT(without->RenamesRefused(), 0);
            EXPECT_EQ(without->LinksRefused() > 0, *system.without == Links::kNone);
        }
    }
}

// On FAT through FUSE (no renameat2, no links) a rename over a file may drop that file and then
// fail. Here the first writer's rename over its claim of B-0 does so, and meanwhile another
// program exporting into the folder claims the freed name and commits its file there: the first
// writer takes that file for the other's, leaves it, and takes the next name.
namespace race {
fs::path g_dir;
bool g_dropped = false;

fs::path NameOf(int n) { return g_dir / ("B-" + std::to_string(n) + ".avi"); }

int RenameThatDropsTheNameOnce(const char* from, const char* to) {
    if (g_dropped) return ::rename(from, to);
    g_dropped = true;
    ::unlink(to);
    WholeFile other(NameOf(0), WholeFile::AsNew{});
    other.Write("the other's", 11);
    int number = 0;
    EXPECT_TRUE(other.CommitAsNew(NameOf, number)) << std::strerror(other.Error());
    EXPECT_EQ(number, 0);
    errno = EIO;
    return -1;
}
}  // namespace race

TEST(WholeFile, TwoWritersRacingForANameOnAFileSystemWithoutLinksKeepBothFiles) {
    testutil::TempDir dir;
    race::g_dir = dir.path();
    race::g_dropped = false;
    const platform::FileSystemWithoutRenameat2 without(platform::FileSystemWithoutRenameat2::Links::kNone);
    platform::NoReplaceCalls calls = platform::SetNoReplaceCalls({});
    platform::SetNoReplaceCalls({calls.rename, calls.link, &race::RenameThatDropsTheNameOnce});
    WholeFile f(race::NameOf(0), WholeFile::AsNew{});
    f.Write("new", 3);
    int number = 0;
    const bool committed = f.CommitAsNew(race::NameOf, number);
    platform::SetNoReplaceCalls(calls);
    ASSERT_TRUE(race::g_dropped);
    ASSERT_TRUE(committed) << std::strerror(f.Error());
    EXPECT_EQ(number, 1);
    EXPECT_EQ(testutil::ReadText(race::NameOf(0)), "the other's");
    EXPECT_EQ(testutil::ReadText(race::NameOf(1)), "new");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"B-0.avi", "B-1.avi"}));
}

}  // namespace
}  // namespace wholefile_test
