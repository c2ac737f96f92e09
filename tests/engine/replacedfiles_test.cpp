// Every file the program writes for the user (an export, a KML track, a snapshot, the settings
// file), run as root on a small file system of its own: a file it replaces (a snapshot, the
// settings file) keeps its owner, group and mode; a new file (and an export or a track written
// beside another's) is the program's with mode 0666 cut by the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/SmallFileSystem.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/exportjob_cards.h"
#include "engine/flat_objects.h"
#include "engine/output/Snapshot.h"
#include "platform/ProfileFile.h"

namespace replacedfiles_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool HaveTools() { return testutil::HaveProgram("ffmpeg") && testutil::HaveProgram("ffprobe"); }

GroupTaskEntry KmlTask(const fs::path& base) {
    GroupTaskEntry t{};
    t.nFirstIndex = 0;
    t.nCount = 1;
    const std::u16string text = base.u16string();
    std::copy(text.begin(), text.end(), t.szBasePath);
    return t;
}

// One kind of file: writes it into the folder (a new text each time) and names the file written.
struct Writer {
    const char* name;
    bool replaces;  // a second write replaces the first (else it is written beside it)
    std::function<fs::path(const fs::path& folder, int round)> write;
};

std::vector<Writer> Writers(const fs::path& card) {
    return {
        {"export", false,
         [card](const fs::path& folder, int round) {
             exporttest::ExportCard c(card);
             GroupTaskEntry task = exporttest::ExportTask(0, 0, 1, folder / "B");
             EXPECT_EQ(c.Export(&task, 1), exporttest::DoneAfter(1));
             return folder / ("B-" + std::to_string(round) + ".avi");
         }},
        {"KML track", false,
         [](const fs::path& folder, int round) {
             flattest::ControlAndPlayer s;
             GroupTaskEntry task = KmlTask(folder / "track");
             KMRL_StopCtrl(s.ctrl);
             EXPECT_TRUE(KMRL_KmlByGroup(nullptr, &task, 1, 0));
             EXPECT_TRUE(s.WaitForJobEnd(60s));
             KMRL_StopCtrl(s.ctrl);
             EXPECT_EQ(s.owner->Count(WM_ENGINE_JOB_DONE), 1u);
             return folder / (round == 0 ? "track.kml" : "track-" + std::to_string(round) + ".kml");
         }},
        {"snapshot", true,
         [](const fs::path& folder, int round) {
             snapshot::SnapshotWriter writer;
             writer.Put(folder / "shot.jpg", std::vector<uint8_t>(1000 + round, 0xD8));
             writer.WaitUntilWritten();
             return folder / "shot.jpg";
         }},
        {"settings file", true,
         [](const fs::path& folder, int round) {
             const fs::path file = folder / "Default_Folder.ini";
             EXPECT_TRUE(platform::WriteProfileString(file, "System", "LanguageID", std::to_string(1033 + round)));
             return file;
         }},
    };
}

class ReplacedFiles : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
        if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
        m_card = exporttest::CachedRecordedCard({{0, exporttest::Small(0)}});
        ASSERT_FALSE(m_card.empty());
    }
    fs::path m_card;
    testutil::TempDir m_dir;
};

TEST_F(ReplacedFiles, ReplacedFileKeepsItsOwnerGroupAndMode) {
    constexpr uid_t kUser = 1234;
    constexpr gid_t kGroup = 1235;
    for (const Writer& w : Writers(m_card)) {
        if (!w.replaces) continue;
        SCOPED_TRACE(w.name);
        const fs::path small = m_dir / "small";
        testutil::SmallFileSystem mounted(small, 16 << 20);
        if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
        const fs::path file = w.write(small, 0);
        ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        EXPECT_EQ(w.write(small, 1), file);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_EQ(after.st_uid, kUser);
        EXPECT_EQ(after.st_gid, kGroup);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
    }
}

// An export or a track written where another user's file holds the first name is written
// beside it and takes nothing of it: the other file keeps its owner, mode and bytes.
TEST_F(ReplacedFiles, FileWrittenBesideAnothersTakesNothingOfIt) {
    constexpr uid_t kUser = 1234;
    constexpr gid_t kGroup = 1235;
    for (const Writer& w : Writers(m_card)) {
        if (w.replaces) continue;
        SCOPED_TRACE(w.name);
        const fs::path small = m_dir / "small";
        testutil::SmallFileSystem mounted(small, 16 << 20);
        if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
        const fs::path first = w.write(small, 0);
        ASSERT_EQ(::chown(first.c_str(), kUser, kGroup), 0);
        ASSERT_EQ(::chmod(first.c_str(), 0600), 0);
        const std::string bytes = testutil::ReadText(first);
        const fs::path second = w.write(small, 1);
        ASSERT_NE(second, first);
        struct stat st {};
        ASSERT_EQ(::stat(first.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testutil::ReadText(first), bytes);
        ASSERT_EQ(::stat(second.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_gid, ::getegid());
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
        EXPECT_EQ(testutil::FolderEntries(small).size(), 2u);
    }
}

TEST_F(ReplacedFiles, NewFileIsTheProgramsWithTheUmasksMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
        for (const Writer& w : Writers(m_card)) {
            SCOPED_TRACE(std::string(w.name) + " umask " + std::to_string(mask));
            const fs::path small = m_dir / "small";
            testutil::SmallFileSystem mounted(small, 16 << 20);
            if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
            const mode_t old = ::umask(mask);
            const fs::path file = w.write(small, 0);
            ::umask(old);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, ::getegid());
        }
    }
}

}  // namespace
}  // namespace replacedfiles_test
