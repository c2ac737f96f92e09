#pragma once
// A private D-Bus daemon with our udisks2 stand-in on it (tests/standin), for checks that run as
// an ordinary user: the stand-in (root, like the real service) opens the test's own card images
// or loop devices for the user and logs every call. Started by root inside the check, before it
// drops to the user; the stand-in and its bus end once the process that started them has ended.
//     auto service = testutil::StandInDiskService::Start({.disks = {image}});
//     if (!service) _exit(2);
//     testutil::BecomeNobody();  ...  service->Count("OpenDevice")

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DiskService.h"

namespace testutil {

class StandInDiskService {
public:
    struct Options {
        std::vector<std::filesystem::path> disks = {};
        bool refuse = false;   // answers as polkit does for a cancelled prompt
        bool absent = false;   // the bus without the service (the stand-in only waits on it)
        // Disks whose OpenDevice is answered only after Release() (a prompt not answered yet).
        std::vector<std::filesystem::path> held = {};
        // Write-protected: shown as ReadOnly, and "rw" is answered with udisks' read-only error.
        std::vector<std::filesystem::path> readOnly = {};
        // Answered with udisks' generic failure (an I/O error).
        std::vector<std::filesystem::path> failing = {};
        // Answered with a descriptor of the second device.
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> otherDevice = {};
    };

    // The bus address; DBUS_SYSTEM_BUS_ADDRESS is set to it. nullptr (with the reason on
    // stderr) when either process cannot be started.
    static std::unique_ptr<StandInDiskService> Start(const Options& options) {
        std::unique_ptr<StandInDiskService> s(new StandInDiskService);
        char pattern[] = "/tmp/kivbus-XXXXXX";
        if (!::mkdtemp(pattern)) return nullptr;
        s->m_dir = pattern;
        std::filesystem::permissions(s->m_dir, std::filesystem::perms::all);
        s->m_address = "unix:abstract=kiv-standin-" + std::to_string(::getpid()) + "-" + s->m_dir.filename().string();
        const std::filesystem::path config = s->m_dir / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>custom</type><listen>"
                              << s->m_address
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s->m_address.c_str(), 1);
        const std::filesystem::path ready = s->m_dir / "ready";
        std::vector<std::string> argv{KIV_UDISKS_STANDIN, "--bus-config", config.string(), "--bus", s->m_address,
                                      "--log", s->Log().string(),
                                      "--ready", ready.string()};
        if (options.refuse) argv.push_back("--refuse");
        if (options.absent) argv.push_back("--absent");
        argv.insert(argv.end(), {"--hold", s->HoldFile().string()});
        const auto each = [&](const char* option, const std::vector<std::filesystem::path>& nodes) {
            for (const auto& node : nodes) argv.insert(argv.end(), {option, node.string()});
        };
        each("--held", options.held);
        each("--read-only", options.readOnly);
        each("--failing", options.failing);
        for (const auto& [node, other] : options.otherDevice)
            argv.insert(argv.end(), {"--other-device", node.string(), other.string()});
        for (const auto& disk : options.disks) {
            argv.push_back("--disk");
            argv.push_back(disk.string());
        }
        // Until it is on the bus, or gone (it gives up on a bus that does not come up).
        s->m_nService = Spawn(argv);
        while (s->m_nService > 0 && !std::filesystem::exists(ready)) {
            int status = 0;
            if (::waitpid(s->m_nService, &status, WNOHANG) == s->m_nService) s->m_nService = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (s->m_nService > 0) {
            std::ofstream(s->Log(), std::ios::app);  // readable by the user the check drops to
            std::filesystem::permissions(s->Log(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::others_read | std::filesystem::perms::group_read);
            return s;
        }
        std::fprintf(stderr, "the udisks stand-in did not come up on %s\n", s->m_address.c_str());
        return nullptr;
    }

    ~StandInDiskService() {
        platform::SetDiskService(nullptr);
        if (m_nService > 0 && ::kill(m_nService, SIGTERM) == 0) {
            int status = 0;
            ::waitpid(m_nService, &status, 0);
        }
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    const std::string& Address() const { return m_address; }

    // The calls the service took, one line each ("OpenDevice /dev/loop3 rw"), in their order;
    // one made within polkit's kept authorization ends in " kept".
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    // The calls of `member` that asked the user (or would ask one that needs no authorization):
    // those within a kept authorization are not counted.
    int Count(const std::string& member) const {
        int n = 0;
        for (const std::string& call : Calls()) n += IsCallOf(call, member) && !call.ends_with(" kept");
        return n;
    }
    // Every call of `member`, kept or not.
    int CallCount(const std::string& member) const {
        int n = 0;
        for (const std::string& call : Calls()) n += IsCallOf(call, member);
        return n;
    }
    // Until the service has taken `n` calls of `member` (a held one is taken before it is
    // answered); false when the stand-in is gone.
    bool WaitForCalls(const std::string& member, int n) const {
        while (CallCount(member) < n) {
            if (m_nService <= 0 || (::kill(m_nService, 0) != 0 && errno == ESRCH)) return false;  // EPERM once dropped
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The held opens are answered, and later ones are no longer held.
    void Release() const { std::ofstream(HoldFile()) << "answered\n"; }

private:
    StandInDiskService() = default;

    std::filesystem::path Log() const { return m_dir / "calls.log"; }
    std::filesystem::path HoldFile() const { return m_dir / "answered"; }
    static bool IsCallOf(const std::string& call, const std::string& member) { return call.rfind(member + " ", 0) == 0; }

    // Started with none of the test's descriptors (a death test's pipe would never close); it
    // ends by itself when the process that started it has ended.
    static pid_t Spawn(const std::vector<std::string>& argv) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (FILE* null = std::fopen("/dev/null", "w")) ::dup2(fileno(null), STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }

    std::filesystem::path m_dir;
    std::string m_address;
    pid_t m_nService = 0;
};

}  // namespace testutil
