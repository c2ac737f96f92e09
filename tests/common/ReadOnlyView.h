#pragma once
// A folder seen through a read-only bind mount (root only): a card image in it refuses every
// write, as a card with its lock switch set does, and reads as before.
//     testutil::ReadOnlyView view(dir.path());
//     if (!view.ok()) GTEST_SKIP() << "no read-only bind mount here";
//     cardtest::ImageCard card(view / "card.img");

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/FixtureTool.h"
#include "common/TempDir.h"

namespace testutil {

class ReadOnlyView {
public:
    explicit ReadOnlyView(const std::filesystem::path& folder) {
        if (geteuid() != 0) return;
        const std::string point = m_point.path().string();
        if (RunCommand({"mount", "--bind", folder.string(), point}).exitCode != 0) return;
        m_mounted = true;
        m_readOnly = RunCommand({"mount", "-o", "remount,bind,ro", point}).exitCode == 0;
    }
    ~ReadOnlyView() {
        if (m_mounted) RunCommand({"umount", m_point.path().string()});
    }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    bool ok() const { return m_readOnly; }
    std::filesystem::path operator/(const std::string& name) const { return m_point / name; }

private:
    TempDir m_point;
    bool m_mounted = false;
    bool m_readOnly = false;
};

}  // namespace testutil
