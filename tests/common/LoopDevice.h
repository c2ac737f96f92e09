#pragma once
// A real loop block device over an image file for the length of a test (root only; losetup).
// Tests that need one skip when the machine does not allow it:
//     auto loop = testutil::LoopDevice::Attach(image, {.partitions = true});
//     if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
// Every process of the machine sees a loop device, so the tests that attach one take turns:
// they are named in LOOP_TESTS in tests/CMakeLists.txt, which gives them the loop_devices lock
// and KIV_LOOP_DEVICES=1. A test that attaches one without it fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/FixtureTool.h"

namespace testutil {

class LoopDevice {
public:
    struct Options {
        bool partitions = false;  // losetup -P: partitions of the image's MBR get nodes
        bool readOnly = false;    // losetup -r
        unsigned sectorSize = 0;  // losetup --sector-size: the logical sectors the device shows
    };

    static std::unique_ptr<LoopDevice> Attach(const std::filesystem::path& image, Options options) {
        const char* allowed = std::getenv("KIV_LOOP_DEVICES");
        if (!allowed || std::string(allowed) != "1") {
            Failure() = "this test attaches a loop device but is not named in LOOP_TESTS in "
                        "tests/CMakeLists.txt (the tests there take the loop_devices lock and get "
                        "KIV_LOOP_DEVICES=1; set it to run such a test by hand)";
            ADD_FAILURE() << Failure();
            return nullptr;
        }
        if (geteuid() != 0) {
            Failure() = "loop devices need root";
            return nullptr;
        }
        std::vector<std::string> argv{"losetup", "-f", "--show"};
        if (options.partitions) argv.push_back("-P");
        if (options.readOnly) argv.push_back("-r");
        if (options.sectorSize) argv.insert(argv.end(), {"--sector-size", std::to_string(options.sectorSize)});
        argv.push_back(image.string());
        CommandResult attached = RunCommand(argv);
        std::string node = attached.output;
        while (!node.empty() && (node.back() == '\n' || node.back() == ' ')) node.pop_back();
        if (attached.exitCode != 0 || node.rfind("/dev/loop", 0) != 0) {
            Failure() = "losetup could not attach " + image.string();
            return nullptr;
        }
        std::unique_ptr<LoopDevice> loop(new LoopDevice(node));
        // A kernel without the PC partition parser leaves -P without partitions; partx adds
        // them from user space.
        std::error_code ec;
        if (options.partitions && !std::filesystem::exists(loop->PartitionNode(1), ec))
            RunCommand({"partx", "-a", node});
        return loop;
    }

    static const std::string& LastFailure() { return Failure(); }

    ~LoopDevice() { RunCommand({"losetup", "-d", m_node.string()}); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::filesystem::path& Node() const { return m_node; }
    std::string KernelName() const { return m_node.filename().string(); }
    // /dev/loop3p1 for partition 1.
    std::filesystem::path PartitionNode(int partition) const {
        return m_node.string() + "p" + std::to_string(partition);
    }

private:
    explicit LoopDevice(std::filesystem::path node) : m_node(std::move(node)) {}
    static std::string& Failure() {
        static std::string failure;
        return failure;
    }

    std::filesystem::path m_node;
};

}  // namespace testutil
