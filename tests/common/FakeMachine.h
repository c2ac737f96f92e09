#pragma once
// A machine's block devices as sysfs, /dev and mountinfo show them, laid out in a scratch
// folder for the drive catalog to read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/DriveCatalog.h"

namespace testutil {

struct DiskSpec {
    std::string name;
    std::string dev;  // "major:minor"
    uint64_t sectors = 0;
    std::string removable = "0";
    std::string ro = "0";
    std::string deviceType = "";                              // device/type, if any
    bool loopAttached = false;                                // loop/backing_file present
    std::vector<std::pair<std::string, std::string>> parts = {};  // name, dev (numbered from 1)
    std::vector<std::string> held = {};  // the disk or partitions with an entry in holders/
    std::string model = "";              // device/model
};

// A machine as sysfs shows it, in a scratch folder.
class FakeMachine {
public:
    platform::CatalogRoots Roots() const {
        return {m_dir / "sys/block", m_dir / "dev", m_dir / "mountinfo", m_dir / "swaps", {}};
    }

    void Add(const DiskSpec& d) {
        auto dir = m_dir / "sys/block" / d.name;
        testutil::WriteTextFile(dir / "dev", d.dev + "\n");
        testutil::WriteTextFile(dir / "size", std::to_string(d.sectors) + "\n");
        testutil::WriteTextFile(dir / "removable", d.removable + "\n");
        testutil::WriteTextFile(dir / "ro", d.ro + "\n");
        if (!d.deviceType.empty()) testutil::WriteTextFile(dir / "device/type", d.deviceType + "\n");
        if (d.loopAttached) testutil::WriteTextFile(dir / "loop/backing_file", "/images/" + d.name + ".img\n");
        if (!d.model.empty()) testutil::WriteTextFile(dir / "device/model", d.model + "\n");
        testutil::WriteTextFile(m_dir / "dev" / d.name, "");
        int number = 1;
        for (const auto& [part, dev] : d.parts) {
            testutil::WriteTextFile(dir / part / "partition", std::to_string(number++) + "\n");
            testutil::WriteTextFile(dir / part / "dev", dev + "\n");
            testutil::WriteTextFile(m_dir / "dev" / part, "");
        }
        for (const std::string& held : d.held)
            testutil::WriteTextFile((held == d.name ? dir : dir / held) / "holders/dm-0", "");
    }
    void Remove(const std::string& name) { std::filesystem::remove_all(m_dir / "sys/block" / name); }
    void MountInfo(const std::string& text) { testutil::WriteTextFile(m_dir / "mountinfo", text); }
    void Swaps(const std::string& text) { testutil::WriteTextFile(m_dir / "swaps", text); }
    // Makes the disk's /dev node an image file of its size, so it can be opened and written.
    void BackWithImage(const std::string& name, uint64_t bytes) {
        std::filesystem::resize_file(m_dir / "dev" / name, bytes);
    }
    std::filesystem::path Dev(const std::string& name) const { return m_dir / "dev" / name; }

private:
    testutil::TempDir m_dir;
};

}  // namespace testutil
