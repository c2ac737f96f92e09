#pragma once
// The disk service as Linux desktops offer it: udisks2 on the system D-Bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS when set), asked through QtDBus. Calls block the calling thread, which
// may be any thread, with or without a Qt application; OpenDevice waits for as long as the
// desktop's polkit dialog is up, however long the person takes. On the thread of the
// Qt application, the wait installed with the service runs the event loop meanwhile.

#include <memory>

class QEventLoop;

#include "platform/DiskService.h"

namespace platform {

class UDisksService : public DiskService {
public:
    RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) override;
    std::optional<ServiceDiskView> Describe(const std::filesystem::path& node) override;
    RawError Unmount(const std::filesystem::path& node) override;
    RawError Rescan(const std::filesystem::path& node) override;
};

// How the application's thread waits for an answer: it runs the loop until the loop quits.
using WindowThreadWait = void (*)(QEventLoop& loop);

// Makes udisks2 the disk service of this process. Without `wait`, the application's thread
// blocks in its calls as any other thread does.
void InstallUDisksService(WindowThreadWait wait = nullptr);

}  // namespace platform
