#pragma once
// Runs a check as an ordinary user, so "access denied" can be seen even when tests run as
// root. Meant for the child of a gtest death test:
//     EXPECT_EXIT({ testutil::BecomeNobody(); _exit(check() ? 0 : 1); }, testing::ExitedWithCode(0), "");

#include <grp.h>
#include <unistd.h>

namespace testutil {

inline constexpr uid_t kNobody = 65534;

// True when a check can run as another user than the one who owns the test's files: only root
// can switch users. Tests that need that user skip elsewhere:
//     if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
inline bool CanSwitchUser() { return geteuid() == 0; }
inline constexpr const char* kSwitchUserNeedsRoot = "running a check as another user than the files' owner needs root";

// True when the process now runs without root rights.
inline bool BecomeNobody() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

}  // namespace testutil
