// The settings file's place (beside the program, or in the user's configuration folder for the
// installed program) and its reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/Privileges.h"
#include "common/TempDir.h"
#include "platform/FileBeside.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "ui/Settings.h"
#include "ui/SkinFiles.h"
#include "ui/UiText.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { platform::SetProgramFolderOverride(m_dir.path()); }
    void TearDown() override { platform::SetProgramFolderOverride({}); }
    testutil::TempDir m_dir;
};

TEST_F(SettingsFile, LivesBesideTheProgram) {
    EXPECT_EQ(GetIniPath(), m_dir.path() / "Default_Folder.ini");
    platform::SetProgramFolderOverride({});
    EXPECT_EQ(GetIniPath(), platform::ProgramFile().parent_path() / "Default_Folder.ini");
}

TEST_F(SettingsFile, ReadsDefaultsUntilTheFirstWrite) {
    EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
    EXPECT_EQ(settings::Read(settings::kFolderPath, settings::kPath), "");
    EXPECT_EQ(settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(GetIniPath()));

    ASSERT_TRUE(settings::Write(settings::kGoogleMap, settings::kEnable, "1"));
    ASSERT_TRUE(settings::Write(settings::kFolderPath, settings::kPath, "/media/backup/"));
    ASSERT_TRUE(settings::Write(settings::kGoogleMap, settings::kShowInfo, "1"));
    EXPECT_EQ(settings::Read(settings::kGoogleMap, settings::kEnable), "1");
    EXPECT_EQ(settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0), 1);
    std::ifstream in(GetIniPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[GoogleMap]\r\nEnable=1\r\nShowInfo=1\r\n[FolderPath]\r\nPath=/media/backup/\r\n");
}

TEST_F(SettingsFile, WriteFailsWhenTheProgramFolderIsGone) {
    platform::SetProgramFolderOverride(m_dir.path() / "gone");
    EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
}

// Sets an environment variable (or unsets it, for nullopt) until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        Set(value);
    }
    ~ScopedVariable() { Set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) ::setenv(m_name, value->c_str(), 1);
        else ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owner& o) { return out << o.uid << ":" << o.gid; }

std::optional<Owner> OwnerOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Owner{st.st_uid, st.st_gid};
}

// The process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

std::string Text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InstalledSettingsFile, LivesInTheUsersConfigurationFolderMadePrivate) {
    using test_ui::ScratchProgramFolder;
    const struct {
        const char* what;
        std::optional<std::string> config;  // XDG_CONFIG_HOME below the test's folder, or as it stands
        bool belowRoot;
        std::string expected;               // below the test's folder
    } cases[] = {
        {"an absolute XDG_CONFIG_HOME", "xdg", true, "xdg/KivPlayer"},
        {"XDG_CONFIG_HOME unset", std::nullopt, false, "home/.config/KivPlayer"},
        {"XDG_CONFIG_HOME empty", "", false, "home/.config/KivPlayer"},
        {"a relative XDG_CONFIG_HOME", "relative/config", false, "home/.config/KivPlayer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        const std::filesystem::path root = folder.Root();
        std::filesystem::create_directory(root / "home");
        ScopedVariable home("HOME", (root / "home").string());
        std::optional<std::string> config = c.config;
        if (config && c.belowRoot) config = (root / *config).string();
        ScopedVariable xdg("XDG_CONFIG_HOME", config);

        const std::filesystem::path expected = root / c.expected;
        EXPECT_EQ(GetIniPath(), expected / "Default_Folder.ini");
        EXPECT_FALSE(std::filesystem::exists(expected)) << "a read makes no folder";
        EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
        ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1031"));
        EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "1031");
        EXPECT_EQ(Mode(expected), 0700u);
        EXPECT_EQ(Mode(expected.parent_path()), 0700u) << "its missing parent is made private too";
        EXPECT_FALSE(std::filesystem::exists(folder.Program() / "Default_Folder.ini"));
    }
}

TEST(InstalledSettingsFile, FolderThatCannotBeMadeFailsTheWrite) {
    using test_ui::ScratchProgramFolder;
    ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
    std::ofstream(folder.Root() / "plain-file") << "not a folder";
    ScopedVariable xdg("XDG_CONFIG_HOME", (folder.Root() / "plain-file").string());
    EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
    EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
}

// A root run with a user's HOME, as "sudo -E" gives: the folders and files it makes there are
// that user's, each as it is made, with the desktop's modes; an existing file keeps its owner.
TEST(InstalledSettingsFile, RootRunForAUsersHomeHandsWhatItMakesToThatUser) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << "handing files to another user needs root";
    using test_ui::ScratchProgramFolder;
    constexpr Owner kRoot{0, 0};
    constexpr Owner kNobody{testutil::kNobody, testutil::kNobody};
    const struct {
        const char* what;
        Owner home;                          // owner of the folder HOME names
        std::optional<std::string> sudoUid, sudoGid;
        Owner expected;                      // of everything the run makes there
    } cases[] = {
        {"HOME of another user, no sudo variables", kNobody, std::nullopt, std::nullopt, kNobody},
        {"sudo -E: SUDO_UID and SUDO_GID name the user", kNobody, "4321", "5432", {4321, 5432}},
        {"SUDO_UID alone: the group is the home's", kNobody, "4321", std::nullopt, {4321, testutil::kNobody}},
        {"a SUDO_UID that is no number is the home's owner", kNobody, "me", "", kNobody},
        {"root's own home keeps root's files, whoever ran sudo", kRoot, "4321", "5432", kRoot},
    };
    const ScopedUmask umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        const std::filesystem::path home = folder.Root() / "home";
        std::filesystem::create_directories(home / "Videos");
        // The user's own file where an export lands, and the user's folder it lands in.
        std::ofstream(home / "Videos" / "mine.avi") << "the user's";
        ASSERT_EQ(::chown((home / "Videos" / "mine.avi").c_str(), 4242, 4243), 0);
        ASSERT_EQ(::chown((home / "Videos").c_str(), c.home.uid, c.home.gid), 0);
        ASSERT_EQ(::chown(home.c_str(), c.home.uid, c.home.gid), 0);
        ScopedVariable homeVariable("HOME", home.string());
        ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
        ScopedVariable state("XDG_STATE_HOME", std::nullopt);
        ScopedVariable sudoUid("SUDO_UID", c.sudoUid);
        ScopedVariable sudoGid("SUDO_GID", c.sudoGid);

        ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
        ASSERT_TRUE(platform::CreateLogFile());
        for (const char* name : {"G20240102-0.avi", "mine.avi"}) {
            platform::WholeFile out(home / "Videos" / name);
            out.Write("new", 3);
            ASSERT_TRUE(out.Commit()) << name;
        }

        const struct {
            std::filesystem::path path;
            unsigned mode;
        } made[] = {
            {".config", 0700},
            {".config/KivPlayer", 0700},
            {".config/KivPlayer/Default_Folder.ini", 0644},
            {".local", 0700},
            {".local/state", 0700},
            {".local/state/kivplayer", 0700},
            {".local/state/kivplayer/debug.txt", 0600},
            {"Videos/G20240102-0.avi", 0644},
        };
        for (const auto& m : made) {
            SCOPED_TRACE(m.path.string());
            EXPECT_EQ(OwnerOf(home / m.path), c.expected);
            EXPECT_EQ(Mode(home / m.path), m.mode);
        }
        EXPECT_EQ(OwnerOf(home / "Videos" / "mine.avi"), (Owner{4242, 4243})) << "an existing file keeps its owner";
        EXPECT_EQ(Text(home / "Videos" / "mine.avi"), "new");
        EXPECT_EQ(OwnerOf(home), c.home);
        // A second start finds what the first made and writes it as the user could.
        ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1031"));
        EXPECT_EQ(OwnerOf(home / ".config/KivPlayer/Default_Folder.ini"), c.expected);
    }
}

// Only what lies in the home is handed over: a folder the settings or the log reach through a
// link out of the home, or an absolute XDG folder elsewhere, stays root's.
TEST(InstalledSettingsFile, RootRunHandsOverNothingOutsideTheHome) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << "handing files to another user needs root";
    using test_ui::ScratchProgramFolder;
    ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
    const std::filesystem::path home = folder.Root() / "home";
    const std::filesystem::path outside = folder.Root() / "outside";
    std::filesystem::create_directories(home / ".local");
    std::filesystem::create_directories(outside / "state");
    std::filesystem::create_directory_symlink(outside / "state", home / ".local" / "state");
    for (const auto& p : {home, home / ".local"}) ASSERT_EQ(::chown(p.c_str(), testutil::kNobody, testutil::kNobody), 0);
    ScopedVariable homeVariable("HOME", home.string());
    ScopedVariable config("XDG_CONFIG_HOME", (outside / "config").string());
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    ScopedVariable sudoUid("SUDO_UID", std::nullopt);
    ScopedVariable sudoGid("SUDO_GID", std::nullopt);

    ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
    ASSERT_TRUE(platform::CreateLogFile());
    EXPECT_EQ(platform::LogFilePath(), home / ".local/state/kivplayer/debug.txt");
    for (const auto& p : {outside / "config", outside / "config/KivPlayer", outside / "config/KivPlayer/Default_Folder.ini",
                          outside / "state/kivplayer", outside / "state/kivplayer/debug.txt"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(OwnerOf(p), (Owner{0, 0}));
    }
}

// Message 310 as it stands, and for the installed program the folder and the system's
// reason below it, so the user can mend what stops the write.
TEST(InstalledSettingsFile, FailedWriteNamesTheFolderAndTheReason) {
    using test_ui::ScratchProgramFolder;
    const QString own = UiText(310);
    const auto expected = [&](const std::filesystem::path& folder, int error) {
        return own + "\n\n" + QString::fromStdString(folder.string()) + "\n" + QString::fromLatin1(std::strerror(error));
    };
    {
        SCOPED_TRACE("~/.config is a file");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        const std::filesystem::path home = folder.Root() / "home";
        std::filesystem::create_directory(home);
        std::ofstream(home / ".config") << "not a folder";
        ScopedVariable homeVariable("HOME", home.string());
        ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
        EXPECT_EQ(settings::FailedText(), expected(home / ".config/KivPlayer", ENOTDIR));
    }
    {
        SCOPED_TRACE("a settings file without write permission");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
        ASSERT_EQ(::chmod(GetIniPath().c_str(), 0444), 0);
        EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1031"));
        EXPECT_EQ(settings::FailedText(), expected(folder.Settings(), EACCES));
    }
    if (testutil::CanSwitchUser()) {
        SCOPED_TRACE("XDG_CONFIG_HOME a folder of root's, for another user");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        ASSERT_EQ(::chmod(folder.Root().c_str(), 0755), 0);
        std::filesystem::create_directory(folder.Root() / "config");
        EXPECT_EXIT(
            {
                if (!testutil::BecomeNobody()) _exit(2);
                const bool failed = !settings::Write(settings::kSystem, settings::kLanguageId, "1033");
                _exit(failed && settings::FailedText() == expected(folder.Settings(), EACCES) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    {
        SCOPED_TRACE("a program beside its settings keeps the message alone");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kBesideTheProgram);
        platform::SetProgramFolderOverride(folder.Root() / "gone");
        EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
        EXPECT_EQ(settings::FailedText(), own);
    }
}

}  // namespace
