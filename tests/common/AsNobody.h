#pragma once
// Runs a check as the unprivileged user in a gtest death-test child: the check returns what went
// wrong ("" when nothing), which the child prints before it exits, so a failure says why.
//     EXPECT_AS_NOBODY([&] { return std::string(); }, [&] { return std::string(opened ? "" : "not opened"); });

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/Privileges.h"
#include "common/TempDir.h"

namespace testutil {

// `before` runs first, still as root (a stand-in service is started there).
template <typename Before, typename Check>
[[noreturn]] void RunAsNobody(Before before, Check check) {
    const std::string prepared = before();
    if (!prepared.empty()) {
        std::fprintf(stderr, "before the drop: %s\n", prepared.c_str());
        _exit(2);
    }
    if (!BecomeNobody()) _exit(3);
    const std::string failure = check();
    std::fprintf(stderr, "%s\n", failure.empty() ? "check passed" : failure.c_str());
    std::fflush(stderr);
    _exit(failure.empty() ? 0 : 1);
}

// The folder of a test whose check runs in a "threadsafe" death test: that fresh copy of the
// program runs the test from its start again and takes the test's own folder, whose removal it
// leaves to the test (the check ends without tidying up, as another user).
class CheckFolder {
public:
    CheckFolder() {
        if (const char* given = std::getenv(kVariable)) {
            m_path = given;
            return;
        }
        m_made = std::make_unique<TempDir>();
        m_path = m_made->path();
        ::setenv(kVariable, m_path.c_str(), 1);
    }
    ~CheckFolder() {
        if (m_made) ::unsetenv(kVariable);
    }
    CheckFolder(const CheckFolder&) = delete;
    CheckFolder& operator=(const CheckFolder&) = delete;

    // True in the test itself, where its files are to be made.
    bool Fresh() const { return m_made != nullptr; }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    static constexpr const char* kVariable = "KIV_CHECK_FOLDER";
    std::unique_ptr<TempDir> m_made;
    std::filesystem::path m_path;
};

}  // namespace testutil

// Variadic: the two lambdas may hold commas of their own.
#define EXPECT_AS_NOBODY(...) EXPECT_EXIT(testutil::RunAsNobody(__VA_ARGS__), testing::ExitedWithCode(0), "check passed")
