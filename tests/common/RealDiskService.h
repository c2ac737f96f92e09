#pragma once
// The desktop's own disk service for one test, as a desktop runs it, on a system bus of the
// test's own: dbus-daemon, systemd-udevd (or the machine's, when one runs already), polkitd and
// udisksd, with a polkit rule that lets one user open the test's disks without a prompt. Root
// only. udev is shown the test's own devices alone (the machine's disks are never triggered,
// so the service does not list them), and a dbus-monitor on the bus notes every OpenDevice.
//     testutil::RealDiskService desktop;           // before the loop devices: it outlives them
//     auto card = testutil::LoopDevice::Attach(...);
//     const std::string why = desktop.Start({card->Node()}, "nobody");   // "" once it is up
//     ... the check, with DBUS_SYSTEM_BUS_ADDRESS at the bus ...
//     desktop.OpenDeviceCalls()
// Everything it started ends with it, by pid, and its rules go, also when the test fails; a
// daemon outliving a crashed test ends with the bus, which ends with the test's process.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/FixtureTool.h"

namespace testutil {

class RealDiskService {
public:
    // A method call of OpenDevice as the bus carried it.
    struct OpenDeviceCall {
        std::string object;  // "/org/freedesktop/UDisks2/block_devices/loop3"
        std::string mode;    // "rw" or "r"
    };

    RealDiskService() = default;
    RealDiskService(const RealDiskService&) = delete;
    RealDiskService& operator=(const RealDiskService&) = delete;
    ~RealDiskService() { Stop(); }

    // Starts the bus and the daemons for the disks `nodes` (whole disks; their partitions come
    // with them), whose opening `user` is granted. Sets DBUS_SYSTEM_BUS_ADDRESS to the bus.
    // What could not be started, or "".
    std::string Start(const std::vector<std::filesystem::path>& nodes, const std::string& user) {
        if (::geteuid() != 0) return "the desktop's disk service needs root to start";
        for (const char* program : {kDbusDaemon, kUdevd, kUdevadm, kPolkitd, kUdisksd, kMonitor, kSend, kUdisksctl})
            if (!std::filesystem::exists(program)) return std::string(program) + " is not installed";
        char pattern[] = "/tmp/kivdesktop-XXXXXX";
        if (!::mkdtemp(pattern)) return "no folder for the bus";
        m_dir = pattern;
        m_address = "unix:abstract=kiv-desktop-" + std::to_string(::getpid()) + "-" + m_dir.filename().string();
        if (const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) m_addressBefore = before;
        m_bAddressSet = true;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        for (const auto& node : nodes) m_names.push_back(node.filename().string());

        // The bus: anyone may talk to anyone and own any name (polkitd, as its own user, owns
        // org.freedesktop.PolicyKit1, or it ends).
        std::ofstream(m_dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << m_address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        m_bus = Spawn({kDbusDaemon, "--nofork", "--nopidfile", "--config-file=" + (m_dir / "bus.conf").string()}, "bus");
        if (!WaitFor([&] { return BusCall({"org.freedesktop.DBus.GetId"}).exitCode == 0; }, m_bus))
            return "the bus did not come up" + LogOf("bus");

        // udev, for the test's devices only. A loop device is taken for the system's own disk,
        // whose opening polkit grants only as open-device-system; the rule makes the test's
        // devices what a card in a reader is to udisks, opened as open-device.
        m_udevRule = "/run/udev/rules.d/99-kivplayer-test-" + std::to_string(::getpid()) + ".rules";
        std::string kernels;
        for (const std::string& name : m_names) kernels += (kernels.empty() ? "" : "|") + name + "|" + name + "p*";
        std::error_code ec;
        m_bRunUdevWasThere = std::filesystem::exists("/run/udev", ec);
        std::filesystem::create_directories(m_udevRule.parent_path(), ec);
        std::ofstream(m_udevRule) << "SUBSYSTEM==\"block\", KERNEL==\"" << kernels << "\", ENV{UDISKS_SYSTEM}=\"0\"\n";
        if (!std::filesystem::exists(m_udevRule)) return "cannot write " + m_udevRule.string();
        if (UdevAnswers()) {
            if (RunCommand({kUdevadm, "control", "--reload"}).exitCode != 0) return "udev did not read the test's rule";
        } else {
            m_udevd = Spawn({kUdevd}, "udevd");
            if (!WaitFor([&] { return UdevAnswers(); }, m_udevd)) return "systemd-udevd did not come up" + LogOf("udevd");
        }
        std::vector<std::string> trigger{kUdevadm, "trigger", "--action=add"};
        for (const std::string& name : m_names)
            trigger.insert(trigger.end(), {"--sysname-match=" + name, "--sysname-match=" + name + "p*"});
        if (RunCommand(trigger, true).exitCode != 0) return "udevadm trigger failed";
        if (RunCommand({kUdevadm, "settle", "--timeout=120"}).exitCode != 0) return "udev did not settle";

        // polkit, with the grant; rules left by a test that was killed go first.
        RemoveRulesOfEndedTests();
        m_polkitRule = std::filesystem::path(kPolkitRules) / ("49-kivplayer-test-" + std::to_string(::getpid()) + ".rules");
        std::string devices;
        for (const auto& node : nodes) devices += (devices.empty() ? "\"" : ", \"") + node.string() + "\"";
        std::ofstream(m_polkitRule) << "polkit.addRule(function(action, subject) {\n"
                                       "    if (action.id == \"org.freedesktop.udisks2.open-device\" && subject.user == \""
                                    << user << "\" &&\n        [" << devices
                                    << "].indexOf(action.lookup(\"device\")) >= 0)\n"
                                       "        return polkit.Result.YES;\n"
                                       "});\n";
        if (!std::filesystem::exists(m_polkitRule)) return "cannot write " + m_polkitRule.string();
        m_polkitd = Spawn({kPolkitd}, "polkitd");
        if (!WaitFor([&] { return HasOwner("org.freedesktop.PolicyKit1"); }, m_polkitd))
            return "polkitd did not come up" + LogOf("polkitd");

        m_udisksd = Spawn({kUdisksd}, "udisksd");
        if (!WaitFor([&] { return HasOwner("org.freedesktop.UDisks2"); }, m_udisksd))
            return "udisksd did not come up" + LogOf("udisksd");
        // Listed, as a card in a reader is.
        for (const auto& node : nodes) {
            std::string info;
            const auto listed = [&] {
                const CommandResult r = RunCommand({kUdisksctl, "info", "-b", node.string()});
                info = r.output;
                const size_t hint = info.find("HintSystem:");
                return r.exitCode == 0 && hint != std::string::npos && info.substr(hint, info.find('\n', hint) - hint).ends_with("false");
            };
            if (!WaitFor(listed, m_udisksd)) return "udisksd does not list " + node.string() + " as a reader's: " + info;
        }

        // The monitor is in once it sees its own mark.
        m_monitor = Spawn({kMonitor, "--address", m_address,
                           "type='method_call',interface='org.freedesktop.UDisks2.Block',member='OpenDevice'",
                           std::string("type='signal',interface='") + kMarkInterface + "'"},
                          "monitor");
        if (!WaitFor([&] { return Marked(); }, m_monitor)) return "dbus-monitor did not come up" + LogOf("monitor");
        return "";
    }

    const std::string& Address() const { return m_address; }

    // Every OpenDevice the bus carried since Start, in order (the monitor has seen all that were
    // sent before this call).
    std::vector<OpenDeviceCall> OpenDeviceCalls() {
        std::vector<OpenDeviceCall> calls;
        if (m_monitor <= 0 || !WaitFor([&] { return Marked(); }, m_monitor)) return calls;
        std::ifstream in(m_dir / "monitor.log");
        bool inCall = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("method call ", 0) == 0 && line.find("member=OpenDevice") != std::string::npos) {
                const size_t from = line.find(" path=");
                const size_t to = line.find(';', from);
                if (from == std::string::npos || to == std::string::npos) continue;
                calls.push_back({line.substr(from + 6, to - from - 6), ""});
                inCall = true;
            } else if (inCall && line.find("string \"") != std::string::npos) {
                const size_t from = line.find('"') + 1;
                calls.back().mode = line.substr(from, line.rfind('"') - from);
                inCall = false;
            } else if (line.rfind(" ", 0) != 0) {
                inCall = false;
            }
        }
        return calls;
    }

    // The service's object of a disk node.
    static std::string ObjectOf(const std::filesystem::path& node) {
        return "/org/freedesktop/UDisks2/block_devices/" + node.filename().string();
    }

private:
    static constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
    static constexpr const char* kUdevadm = "/usr/bin/udevadm";
    static constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
    static constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";
    static constexpr const char* kMonitor = "/usr/bin/dbus-monitor";
    static constexpr const char* kSend = "/usr/bin/dbus-send";
    static constexpr const char* kUdisksctl = "/usr/bin/udisksctl";
    static constexpr const char* kPolkitRules = "/etc/polkit-1/rules.d";
    static constexpr const char* kMarkInterface = "org.kivplayer.TestMark";

    // The daemons end before the bus, udev's last; the rules go with them.
    void Stop() {
        for (pid_t* pid : {&m_monitor, &m_udisksd, &m_polkitd}) End(*pid);
        if (m_udevd > 0) RunCommand({kUdevadm, "settle", "--timeout=60"});
        End(m_udevd);
        End(m_bus);
        std::error_code ec;
        if (!m_polkitRule.empty()) std::filesystem::remove(m_polkitRule, ec);
        if (!m_udevRule.empty() && std::filesystem::remove(m_udevRule, ec) && UdevAnswers())
            RunCommand({kUdevadm, "control", "--reload"});
        // udev's state of a udev the test brought, for devices that are gone now.
        if (!m_udevRule.empty() && !m_bRunUdevWasThere && !UdevAnswers()) std::filesystem::remove_all("/run/udev", ec);
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
        if (m_bAddressSet && m_addressBefore) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_addressBefore->c_str(), 1);
        else if (m_bAddressSet) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_bAddressSet = false;
        m_udevRule.clear();
        m_polkitRule.clear();
        m_dir.clear();
    }

    static void End(pid_t& pid) {
        if (pid <= 0) return;
        int status = 0;
        if (::kill(pid, SIGTERM) == 0) ::waitpid(pid, &status, 0);
        pid = 0;
    }

    // Started with the test's environment (DBUS_SYSTEM_BUS_ADDRESS among it) and none of its
    // descriptors, its output in <name>.log; it ends when the test's process does.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& name) const {
        const std::string log = (m_dir / (name + ".log")).string();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(127);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }

    // Until `done`, or the process is gone, or two minutes have passed (a busy machine starts
    // the daemons slowly; this is a guard, not a measure).
    static bool WaitFor(const std::function<bool()>& done, pid_t& process) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done()) {
            int status = 0;
            if (process <= 0 || ::waitpid(process, &status, WNOHANG) == process) {
                process = 0;
                return false;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    CommandResult BusCall(const std::vector<std::string>& method) const {
        std::vector<std::string> argv{kSend, "--bus=" + m_address, "--print-reply", "--dest=org.freedesktop.DBus",
                                      "/org/freedesktop/DBus"};
        argv.insert(argv.end(), method.begin(), method.end());
        return RunCommand(argv);
    }
    bool HasOwner(const std::string& name) const {
        return BusCall({"org.freedesktop.DBus.NameHasOwner", "string:" + name}).output.find("boolean true") !=
               std::string::npos;
    }
    static bool UdevAnswers() { return RunCommand({kUdevadm, "control", "--ping"}).exitCode == 0; }

    // Sends a mark and tells whether the monitor has written it down.
    bool Marked() {
        const std::string member = "Mark" + std::to_string(++m_nMarks);
        RunCommand({kSend, "--bus=" + m_address, "--type=signal", "/", std::string(kMarkInterface) + "." + member});
        std::ifstream in(m_dir / "monitor.log");
        for (std::string line; std::getline(in, line);)
            if (line.find("member=" + member) != std::string::npos) return true;
        return false;
    }

    // The polkit rules of tests whose process has ended (killed before they could tidy up).
    static void RemoveRulesOfEndedTests() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(kPolkitRules, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string prefix = "49-kivplayer-test-";
            if (name.rfind(prefix, 0) != 0) continue;
            const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
        }
    }

    std::string LogOf(const std::string& name) const {
        std::ifstream in(m_dir / (name + ".log"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.empty() ? "" : ": " + text;
    }

    std::filesystem::path m_dir;
    std::string m_address;
    std::optional<std::string> m_addressBefore;
    bool m_bAddressSet = false;
    std::vector<std::string> m_names;
    std::filesystem::path m_udevRule, m_polkitRule;
    bool m_bRunUdevWasThere = true;
    pid_t m_bus = 0, m_udevd = 0, m_polkitd = 0, m_udisksd = 0, m_monitor = 0;
    int m_nMarks = 0;
};

}  // namespace testutil
