#pragma once
// Runs a check as the unprivileged user in a gtest death-test child: the check returns what went
// wrong ("" when nothing), which the child prints before it exits, so a failure says why.
//     EXPECT_AS_NOBODY([&] { return std::string(); }, [&] { return std::string(opened ? "" : "not opened"); });

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/Privileges.h"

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

}  // namespace testutil

// Variadic: the two lambdas may hold commas of their own.
#define EXPECT_AS_NOBODY(...) EXPECT_EXIT(testutil::RunAsNobody(__VA_ARGS__), testing::ExitedWithCode(0), "check passed")
