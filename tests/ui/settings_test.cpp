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

namespace settings_test {
namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { platform::SetProgramFolderOverride(m_dir.path()); }
    void TearDown() override { platform::SetProgramFolderOverride({}); }
    // This member outlives SetUp and TearDown, so the overridden program folder exists for the
    // whole test.
    testutil::TempDir m_dir;
};

// The file name is fixed as "Default_Folder.ini", placed directly in whichever program folder is
// in effect.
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
    // The file is opened in binary mode so its CRLF line ends are compared exactly as written.
    std::ifstream in(GetIniPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Sections appear in the order they were first written, and keys in the order written within
    // each section. ShowInfo joins [GoogleMap] even though [FolderPath] was written between the
    // two GoogleMap keys. Every line ends in CRLF.
    EXPECT_EQ(text.str(), "[GoogleMap]\r\nEnable=1\r\nShowInfo=1\r\n[FolderPath]\r\nPath=/media/backup/\r\n");
}

// The override names a subfolder that does not exist, and Write reports failure with false.
TEST_F(SettingsFile, WriteFailsWhenTheProgramFolderIsGone) {
    platform::SetProgramFolderOverride(m_dir.path() / "gone");
    EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
}

// Sets an environment variable (or unsets it, for nullopt) until the end of the scope.
class ScopedVariable {
public:
    // The previous value is saved before the change, so the destructor can restore it. A variable
    // that was unset leaves m_old empty and is unset again at the end of the scope.
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        Set(value);
    }
    ~ScopedVariable() { Set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        // The overwrite flag 1 replaces a value that is already there.
        if (value) ::setenv(m_name, value->c_str(), 1);
        else ::unsetenv(m_name);
    }
    // The name is kept only as a pointer, so it must outlive this object. Every caller here passes
    // a string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails. A
// missing folder therefore never matches 0700.
unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// In the installed layout the settings folder is $XDG_CONFIG_HOME/KivPlayer only when that
// variable holds an absolute path. When it is unset, empty or relative, the folder is
// $HOME/.config/KivPlayer instead. Each case gets its own scratch folder and its own HOME, and
// both variables are restored when the loop body ends.
TEST(InstalledSettingsFile, LivesInTheUsersConfigurationFolderMadePrivate) {
    using test_ui::ScratchProgramFolder;
    const struct {
        const char* what;
        std::optional<std::string> config;  // XDG_CONFIG_HOME below the test's folder, or as it stands
        // When true, the config value is joined to the scratch root and becomes absolute. When
        // false, it is used exactly as written, which keeps the relative case relative.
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
        // Only the absolute case is rewritten: "xdg" becomes "<root>/xdg".
        if (config && c.belowRoot) config = (root / *config).string();
        ScopedVariable xdg("XDG_CONFIG_HOME", config);

        const std::filesystem::path expected = root / c.expected;
        EXPECT_EQ(GetIniPath(), expected / "Default_Folder.ini");
        EXPECT_FALSE(std::filesystem::exists(expected)) << "a read makes no folder";
        EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
        ASSERT_TRUE(settings::Write(settings::kSystem, settings::kLanguageId, "1031"));
        EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "1031");
        // The write creates both KivPlayer and its missing parent (<root>/xdg or
        // <root>/home/.config) with mode exactly 0700.
        EXPECT_EQ(Mode(expected), 0700u);
        EXPECT_EQ(Mode(expected.parent_path()), 0700u) << "its missing parent is made private too";
        // In the installed layout nothing is written into the program's own folder.
        EXPECT_FALSE(std::filesystem::exists(folder.Program() / "Default_Folder.ini"));
    }
}

// XDG_CONFIG_HOME names a regular file, so no folder can be made below it. The write fails, and a
// later read still returns the default.
TEST(InstalledSettingsFile, FolderThatCannotBeMadeFailsTheWrite) {
    using test_ui::ScratchProgramFolder;
    ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
    std::ofstream(folder.Root() / "plain-file") << "not a folder";
    ScopedVariable xdg("XDG_CONFIG_HOME", (folder.Root() / "plain-file").string());
    EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
    EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
}

// Message 310 as it stands, and for the installed program the folder and the system's
// reason below it, so the user can mend what stops the write.
TEST(InstalledSettingsFile, FailedWriteNamesTheFolderAndTheReason) {
    using test_ui::ScratchProgramFolder;
    // The expected failure text is message 310 unchanged, then a blank line, then the settings
    // folder path, then the strerror text for the given errno.
    const QString own = UiText(310);
    const auto expected = [&](const std::filesystem::path& folder, int error) {
        return own + "\n\n" + QString::fromStdString(folder.string()) + "\n" + QString::fromLatin1(std::strerror(error));
    };
    {
        // Here ~/.config is a file, so creating ~/.config/KivPlayer fails with ENOTDIR. The path
        // named in the message is the intended settings folder, not the file that is in the way.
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
        // The first write creates the file; making it read-only turns the second write into
        // EACCES. The message names the settings folder, not the file itself.
        ASSERT_EQ(::chmod(GetIniPath().c_str(), 0444), 0);
        EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1031"));
        EXPECT_EQ(settings::FailedText(), expected(folder.Settings(), EACCES));
    }
    // This case runs only when the process can switch user. EXPECT_EXIT runs the body in a child
    // process, so the identity change never reaches the rest of the suite. The child exits with 2
    // when the switch fails and 1 on a wrong result.
    if (testutil::CanSwitchUser()) {
        SCOPED_TRACE("XDG_CONFIG_HOME a folder of root's, for another user");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kInstalled);
        // Mode 0755 lets the other user pass through the scratch root, so the write reaches the
        // settings folder before it fails.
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
        // With the settings beside the program, the failure text is message 310 alone, with no
        // folder or reason appended.
        SCOPED_TRACE("a program beside its settings keeps the message alone");
        ScratchProgramFolder folder(ScratchProgramFolder::Layout::kBesideTheProgram);
        platform::SetProgramFolderOverride(folder.Root() / "gone");
        EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
        EXPECT_EQ(settings::FailedText(), own);
    }
}

}  // namespace
}  // namespace settings_test
