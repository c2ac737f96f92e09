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
#include <optional>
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

// Death tests of the scope run "threadsafe": the check runs in a fresh copy of the program, not
// in a fork of this one with its engine and Qt threads. That copy sets the test up from its start
// again and ends by _exit, as another user, without tidying up; so every temporary folder it
// makes goes into one of this process's (TMPDIR), which goes with the scope.
class FreshCopyDeathTests {
public:
    FreshCopyDeathTests() : m_style(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* tmp = std::getenv("TMPDIR")) m_oldTmp = tmp;
        std::filesystem::permissions(m_tmp.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
    }
    ~FreshCopyDeathTests() {
        if (m_oldTmp) ::setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
        GTEST_FLAG_SET(death_test_style, m_style);
    }
    FreshCopyDeathTests(const FreshCopyDeathTests&) = delete;
    FreshCopyDeathTests& operator=(const FreshCopyDeathTests&) = delete;

private:
    std::string m_style;
    TempDir m_tmp;
    std::optional<std::string> m_oldTmp;
};

}  // namespace testutil

// Variadic: the two lambdas may hold commas of their own.
#define EXPECT_AS_NOBODY(...) EXPECT_EXIT(testutil::RunAsNobody(__VA_ARGS__), testing::ExitedWithCode(0), "check passed")
