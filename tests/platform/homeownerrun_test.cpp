// Root runs as started where the home is root's own, or where no home of another user is named:
// only a home that another user owns makes the run that user's.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/Privileges.h"
#include "common/TempDir.h"
#include "platform/DiskService.h"
#include "platform/HomeOwnerRun.h"

namespace homeownerrun_test {
namespace {

TEST(HomeOwnerRun, RootUnderItsOwnOrNoOtherHomeRunsAsStarted) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::TempDir rootsOwn;  // made by root, so root's
    const struct {
        const char* what;
        std::optional<std::string> home;
    } cases[] = {
        {"root's own home", rootsOwn.path().string()},
        {"no HOME", std::nullopt},
        {"a relative HOME", "home/nobody"},
        {"a HOME that is not there", (rootsOwn.path() / "gone").string()},
    };
    const char* old = std::getenv("HOME");
    const std::string kept = old ? old : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home) ::setenv("HOME", c.home->c_str(), 1);
        else ::unsetenv("HOME");
        std::string failure;
        EXPECT_EQ(platform::BecomeHomeOwnerWhereRoot(platform::CatalogRoots::None(), failure), platform::RunAs::kStarted);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(::geteuid(), 0u);
        EXPECT_EQ(platform::CurrentDiskService(), nullptr) << "no card opener was installed";
    }
    if (old) ::setenv("HOME", kept.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace homeownerrun_test
