#pragma once
// A disk service for checks that run as an ordinary user without a bus: it answers with
// descriptors opened while the check was still root, as each disk says.
//     auto service = std::make_shared<testutil::PreparedService>();
//     service->Prepare(image, testutil::PreparedService::Says::kReadOnly);  // as root
//     ... drop the effective user ...  platform::SetDiskService(service);

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/DiskService.h"

namespace testutil {

// Answers with descriptors it opened before the check dropped its rights (no thread changes its
// user while others open), as the disk says: granted, refused, write-protected, failed, or a
// descriptor of another file. An ask can be held until the check lets it go, and something can
// run inside an ask, as an event the window handles while it waits.
class PreparedService : public platform::DiskService {
public:
    static constexpr uint64_t kRecorderPartitionOffset = 4 * 512;
    enum class Says { kGranted, kRefused, kReadOnly, kFailed };
    // As root: the descriptors `node`'s asks are answered with (of `opened` when given). A card
    // image is shown as the desktop's service shows a recorder card, with the recorder's table
    // (set `views` for another view); any other node shows nothing.
    void Prepare(const std::filesystem::path& node, Says says = Says::kGranted, const std::filesystem::path& opened = {}) {
        std::error_code ec;
        const uint64_t bytes = std::filesystem::is_regular_file(node, ec) ? std::filesystem::file_size(node, ec) : 0;
        if (!ec && bytes > kRecorderPartitionOffset) {
            platform::ServiceDiskView card;
            card.tableType = "dos";
            card.partitions.push_back({kRecorderPartitionOffset, bytes - kRecorderPartitionOffset, 1, "0x0b"});
            views.emplace(node, card);
        }
        Disk& d = m_disks[node];
        d.says = says;
        const std::filesystem::path file = opened.empty() ? node : opened;
        d.rw = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        d.ro = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    platform::RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) override {
        Disk& d = m_disks.at(node);
        ++d.asked;
        if (d.inside) d.inside();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [&] { return !d.held; });
        }
        switch (d.says) {
            case Says::kRefused: return platform::RawError::kAccessDenied;
            case Says::kFailed: return platform::RawError::kIo;
            case Says::kReadOnly:
                if (write) return platform::RawError::kReadOnly;
                break;
            case Says::kGranted: break;
        }
        fd = ::fcntl(write ? d.rw : d.ro, F_DUPFD_CLOEXEC, 0);
        return fd >= 0 ? platform::RawError::kNone : platform::RawErrorFromErrno(errno);
    }
    std::optional<platform::ServiceDiskView> Describe(const std::filesystem::path& node) override {
        ++described;
        if (unlisted.count(node)) return std::nullopt;
        auto it = views.find(node);
        return it == views.end() ? platform::ServiceDiskView{} : it->second;
    }
    platform::RawError Unmount(const std::filesystem::path&) override { return platform::RawError::kNone; }
    platform::RawError Rescan(const std::filesystem::path&) override { return platform::RawError::kNone; }

    int Asked(const std::filesystem::path& node) { return m_disks.at(node).asked; }
    void Answer(const std::filesystem::path& node, Says says) { m_disks.at(node).says = says; }
    void Hold(const std::filesystem::path& node) { m_disks.at(node).held = true; }
    void Release(const std::filesystem::path& node) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disks.at(node).held = false;
        }
        m_released.notify_all();
    }
    void Inside(const std::filesystem::path& node, std::function<void()> inside) { m_disks.at(node).inside = std::move(inside); }
    // What the service shows of a disk (an empty view where none is given), and the disks it
    // does not list (yet).
    std::map<std::filesystem::path, platform::ServiceDiskView> views;
    std::set<std::filesystem::path> unlisted;
    std::atomic<int> described{0};

private:
    struct Disk {
        Says says = Says::kGranted;
        int rw = -1, ro = -1;
        std::atomic<int> asked{0};
        bool held = false;
        std::function<void()> inside;
    };
    std::map<std::filesystem::path, Disk> m_disks;
    std::mutex m_mutex;
    std::condition_variable m_released;
};

}  // namespace testutil
