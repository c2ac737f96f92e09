#include "platform/HomeOwnerRun.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CardOpener.h"
#include "platform/DiskService.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A user or group id given in a variable such as SUDO_UID; nullopt when unset or not a number.
std::optional<unsigned> IdFromVariable(const char* name) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || id >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<unsigned>(id);
}

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;  // empty where the passwd database does not know the user
};

// The owner of the home HOME names, where that is not root; nullopt for root's own home, or no home.
std::optional<Owner> OwnerOfHome() {
    const char* home = std::getenv("HOME");
    struct stat st {};
    if (!home || home[0] != '/' || ::stat(home, &st) != 0 || st.st_uid == 0) return std::nullopt;
    Owner owner{st.st_uid, st.st_gid, {}};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        owner.gid = found->pw_gid;
        owner.name = found->pw_name;
    } else if (IdFromVariable("SUDO_UID") == st.st_uid) {
        if (const auto gid = IdFromVariable("SUDO_GID")) owner.gid = *gid;
    }
    return owner;
}

// Becomes `owner` for good: groups, then group, then user, each real, effective and saved.
bool DropTo(const Owner& owner, std::string& failure) {
    const int grouped = owner.name.empty() ? ::setgroups(1, &owner.gid) : ::initgroups(owner.name.c_str(), owner.gid);
    if (grouped != 0 || ::setresgid(owner.gid, owner.gid, owner.gid) != 0 ||
        ::setresuid(owner.uid, owner.uid, owner.uid) != 0) {
        failure = std::string("cannot become the home's owner: ") + std::strerror(errno);
        return false;
    }
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (::getresuid(&r, &e, &s) != 0 || r != owner.uid || e != owner.uid || s != owner.uid ||
        ::getresgid(&gr, &ge, &gs) != 0 || gr != owner.gid || ge != owner.gid || gs != owner.gid ||
        ::setuid(0) == 0) {
        failure = "the home's owner could take root back";
        return false;
    }
    // The run is now the user's in full: the user's own tools may look at it as at any of theirs.
    (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return true;
}

// A place the user could not have made or write that root owns (root's runtime folder, its home).
bool IsRootsPlace(const fs::path& place) {
    if (!place.is_absolute()) return false;
    fs::path probe = place;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0) {
        if (probe == probe.root_path()) return false;
        probe = probe.parent_path();
    }
    return st.st_uid == 0 && ::access(probe.c_str(), W_OK) != 0;
}

// What the user's run would not have been given: root's runtime folder, base folders and
// session bus, as sudo -E may pass them on.
void ForgetRootsPlaces() {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && IsRootsPlace(value)) ::unsetenv(name);
    }
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const std::string address = bus;
        const size_t at = address.find("unix:path=");
        if (at != std::string::npos) {
            const size_t from = at + std::strlen("unix:path=");
            const std::string path = address.substr(from, address.find_first_of(",;", from) - from);
            if (IsRootsPlace(path)) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
}

// The opener's side of the fork: it keeps root, holds nothing of the program's but its end of
// the socket, and ends with the program.
[[noreturn]] void RunOpener(int socket, pid_t program, const CatalogRoots& roots) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != program) _exit(0);
    constexpr int kSocket = 3;
    if (socket != kSocket && (::dup2(socket, kSocket) < 0 || ::close(socket) != 0)) _exit(1);
    ::close_range(kSocket + 1, ~0u, 0);
    (void)::chdir("/");
    ServeCardOpener(kSocket, roots);
    _exit(0);
}

}  // namespace

RunAs BecomeHomeOwnerWhereRoot(const CatalogRoots& openerRoots, std::string& failure) {
    if (::geteuid() != 0) return RunAs::kStarted;
    const std::optional<Owner> owner = OwnerOfHome();
    if (!owner) return RunAs::kStarted;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::string("cannot start the card opener: ") + std::strerror(errno);
        return RunAs::kFailed;
    }
    const pid_t program = ::getpid();
    const pid_t opener = ::fork();
    if (opener < 0) {
        failure = std::string("cannot start the card opener: ") + std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return RunAs::kFailed;
    }
    if (opener == 0) {
        ::close(ends[0]);
        RunOpener(ends[1], program, openerRoots);
    }
    ::close(ends[1]);
    if (!DropTo(*owner, failure)) {
        ::close(ends[0]);  // the opener sees its peer go and ends
        return RunAs::kFailed;
    }
    ForgetRootsPlaces();
    SetDiskService(std::make_shared<CardOpenerService>(ends[0]));
    return RunAs::kHomeOwner;
}

}  // namespace platform
