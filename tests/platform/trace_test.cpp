// The engine's log file: where it goes when the environment names no state folder, and that
// it stays the file that was created.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/Trace.h"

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

// Without $XDG_STATE_HOME and $HOME the log goes to a folder of its own, made 0700 under a
// fresh name in the temporary folder: a link planted at a name known in advance is never
// followed.
TEST(LogFile, WithoutAStateFolderGoesToAPrivateFolder) {
    testutil::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    testutil::TempDir victim;
    ASSERT_TRUE(victim.ok());
    fs::create_directory_symlink(victim.path(), tmp / "kivplayer");
    Environment env;
    env.Set("XDG_STATE_HOME", std::nullopt);
    env.Set("HOME", std::nullopt);
    env.Set("TMPDIR", tmp.path().string());

    ASSERT_TRUE(platform::CreateLogFile());
    ASSERT_TRUE(platform::AppendLogFile("first line\n"));
    const fs::path log = platform::LogFilePath();
    const fs::path folder = log.parent_path();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    EXPECT_NE(folder.filename(), "kivplayer");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testutil::ReadText(log), "first line\n");
    EXPECT_TRUE(fs::is_empty(victim.path()));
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
