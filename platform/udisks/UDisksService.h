#pragma once
// The disk service as Linux desktops offer it: udisks2 on the system D-Bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS when set), asked through QtDBus. Calls block the calling thread, which
// may be any thread, with or without a Qt application; OpenDevice waits long enough for a person
// to type the administrator's password into the desktop's polkit dialog.

#include <memory>

#include "platform/DiskService.h"

namespace platform {

class UDisksService : public DiskService {
public:
    RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) override;
    RawError OpenDirect(const std::filesystem::path& node, bool write, int& fd) override;
    std::optional<std::string> PartitionType(const std::filesystem::path& partition) override;
    RawError Unmount(const std::filesystem::path& node) override;
    RawError Rescan(const std::filesystem::path& node) override;
};

// Makes udisks2 the disk service of this process.
void InstallUDisksService();

}  // namespace platform
