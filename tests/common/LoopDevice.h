#pragma once
// A real loop block device over an image file for the length of a test (root only; losetup).
// Tests that need one skip when the machine does not allow it:
//     auto loop = testutil::LoopDevice::Attach(image, {.partitions = true});
//     if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/FixtureTool.h"

namespace testutil {

class LoopDevice {
public:
    struct Options {
        bool partitions = false;  // losetup -P: partitions of the image's MBR get nodes
        bool readOnly = false;    // losetup -r
    };

    static std::unique_ptr<LoopDevice> Attach(const std::filesystem::path& image, Options options) {
        if (geteuid() != 0) {
            Failure() = "loop devices need root";
            return nullptr;
        }
        std::vector<std::string> argv{"losetup", "-f", "--show"};
        if (options.partitions) argv.push_back("-P");
        if (options.readOnly) argv.push_back("-r");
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
