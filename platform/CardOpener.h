#pragma once
// The card opener: what keeps root of a root run that has become the desktop user's. It is a
// small process of its own at the other end of a socket pair, and the program's disk service in
// place of the desktop's: it opens a card and hands the descriptor over (SCM_RIGHTS), unmounts a
// card's file systems and has its partition table read anew, asking nobody. It does so only for
// a disk that its own drive catalog lists (never one the system itself uses), named by the very
// node the catalog gives it. Every request comes from a process that must not be trusted: a
// node that is not listed, a path with dots or links, a message of the wrong size or kind gets
// an error, and the opener goes on serving; it ends when the other end closes.

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"

namespace platform {

// The largest request the opener reads: a request code, an argument and a node of at most
// this many bytes. Anything longer is refused whole.
inline constexpr size_t kOpenerLongestNode = 1024;

// Serves the requests that arrive on `socket` (a SOCK_SEQPACKET end) until its other end
// closes; the disks are those of a catalog over `roots`. Returns when the peer is gone.
void ServeCardOpener(int socket, const CatalogRoots& roots);

// The disk service that asks the card opener at the other end of `socket`, which it owns.
// Calls from several threads take turns; each is answered at once, since nobody is asked.
class CardOpenerService : public DiskService {
public:
    explicit CardOpenerService(int socket);
    ~CardOpenerService() override;
    CardOpenerService(const CardOpenerService&) = delete;
    CardOpenerService& operator=(const CardOpenerService&) = delete;

    RawError OpenDevice(const std::filesystem::path& node, bool write, int& fd) override;
    std::optional<ServiceDiskView> Describe(const std::filesystem::path& node) override;
    RawError Unmount(const std::filesystem::path& node) override;
    RawError Rescan(const std::filesystem::path& node) override;
    bool AsksPerson() const override { return false; }

private:
    RawError Call(unsigned request, bool write, const std::filesystem::path& node, unsigned* flags, int* fd);

    int m_socket;
    std::mutex m_mutex;  // one request and its answer at a time
};

}  // namespace platform
