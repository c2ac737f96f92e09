// The engine's log file: the state folder it goes in, and that it stays the file that was
// created.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/AsNobody.h"
#include "common/Privileges.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/Trace.h"

namespace trace_test {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one scope (unset for no value) and puts them back after.
class Environment {
public:
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

unsigned Mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The passwd home of this process's user.
fs::path PasswdHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

// The current folder for one scope.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCurrentFolder() { fs::current_path(m_old); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    fs::path m_old;
};

// The log keeps the rules of the settings folder: a relative or empty XDG_STATE_HOME or HOME is
// ignored, each folder made is private, and nothing lands in the current folder.
TEST(LogFile, LiesInTheUsersStateFolderMadePrivate) {
    const struct {
        const char* what;
        std::optional<std::string> state;  // XDG_STATE_HOME; "@" stands for the test's folder
        std::string expected;              // below the test's folder
    } cases[] = {
        {"an absolute XDG_STATE_HOME", "@/xdg", "xdg/kivplayer"},
        {"XDG_STATE_HOME unset", std::nullopt, "home/.local/state/kivplayer"},
        {"XDG_STATE_HOME empty", "", "home/.local/state/kivplayer"},
        {"a relative XDG_STATE_HOME", "relative/state", "home/.local/state/kivplayer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir, current;
        ASSERT_TRUE(dir.ok() && current.ok());
        const ScopedCurrentFolder cd(current.path());
        std::optional<std::string> state = c.state;
        if (state && state->rfind("@", 0) == 0) state = dir.path().string() + state->substr(1);
        fs::create_directory(dir / "home");
        Environment env;
        env.Set("HOME", (dir / "home").string());
        env.Set("XDG_STATE_HOME", state);

        ASSERT_TRUE(platform::CreateLogFile());
        ASSERT_TRUE(platform::AppendLogFile("first line\n"));
        const fs::path folder = dir.path() / c.expected;
        EXPECT_EQ(platform::LogFilePath(), folder / "debug.txt");
        EXPECT_EQ(testutil::ReadText(folder / "debug.txt"), "first line\n");
        EXPECT_EQ(Mode(folder / "debug.txt"), 0600u);
        for (fs::path p = folder; p != dir.path() && p != dir.path() / "home"; p = p.parent_path()) EXPECT_EQ(Mode(p), 0700u) << p;
        EXPECT_TRUE(fs::is_empty(current.path()));
    }
}

// Without HOME (or with a relative one) the user's home is the passwd entry's; no folder of
// its own is made in the temporary folder. As a user whose home cannot be written (nobody's)
// the start goes on without a log.
TEST(LogFile, WithoutHomeLiesInThePasswdHomeAndNeverInTheTemporaryFolder) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    // A fresh copy of the program, in which no log is open yet; its temporary folder is open to
    // everyone, as /tmp is.
    const testutil::FreshCopyDeathTests freshCopy;
    EXPECT_EXIT(
        {
            Environment env;
            env.Set("XDG_STATE_HOME", std::nullopt);
            const fs::path tmp = fs::temp_directory_path();
            const auto placed = [&] {
                for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
                    env.Set("HOME", home);
                    if (platform::LogFilePath() != PasswdHome() / ".local/state/kivplayer/debug.txt") return false;
                }
                return true;
            };
            if (!placed()) _exit(1);
            if (!testutil::BecomeNobody() || !placed()) _exit(2);
            std::error_code ec;
            if (fs::exists(PasswdHome() / ".local/state/kivplayer", ec)) _exit(3);
            if (platform::CreateLogFile() || platform::CreateLogFile() || platform::LogFileOpen()) _exit(4);
            _exit(fs::is_empty(tmp, ec) && !ec ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

// The file is opened once: lines keep going to it even after it was moved, and a file put
// at its name later gets none.
TEST(LogFile, StaysTheFileThatWasCreated) {
    testutil::TempDir state;
    ASSERT_TRUE(state.ok());
    Environment env;
    env.Set("XDG_STATE_HOME", state.path().string());
    ASSERT_TRUE(platform::CreateLogFile());
    const fs::path log = state / "kivplayer" / "debug.txt";
    EXPECT_EQ(platform::LogFilePath(), log);
    ASSERT_TRUE(platform::AppendLogFile("one\n"));
    fs::rename(log, state / "kivplayer" / "moved.txt");
    ASSERT_TRUE(platform::AppendLogFile("two\n"));
    EXPECT_EQ(testutil::ReadText(state / "kivplayer" / "moved.txt"), "one\ntwo\n");
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace trace_test
