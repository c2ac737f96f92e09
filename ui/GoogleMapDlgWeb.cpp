/*
 * Keeps the map browser to its own resources and one tile server, and answers whether the network
 * is up. The tile source is a mutex-guarded global, and the request guard derives the allowed
 * origin from it on every request. The page refuses every navigation except a typed or reloaded
 * load of its own page in the main frame. Reachability asks QNetworkInformation first. When that
 * has no answer, a detached thread tries a TCP connection to the tile host and stores the result
 * in a shared Probe, which callers either read without waiting or wait on for a bounded time. A
 * test hook can replace the whole check.
 */
#include "ui/GoogleMapDlgWeb.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QNetworkInformation>
#include <QWebEngineUrlRequestInfo>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::mutex g_tilesMutex;
// MapTiles hands out copies taken under g_tilesMutex, so no caller ever reads this value while it
// is being replaced.
MapTileSource g_tiles{QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"),
                      QStringLiteral("&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors")};
// Atomic, so the count can be bumped by the interceptor and read by a test from any thread.
std::atomic<int> g_refusedRequests{0};

}  // namespace

QUrl MapTileSource::Origin() const {
    if (urlTemplate.isEmpty()) return {};
    QString sample = urlTemplate;
    sample.replace(QLatin1String("{z}"), QLatin1String("0"))
        .replace(QLatin1String("{x}"), QLatin1String("0"))
        .replace(QLatin1String("{y}"), QLatin1String("0"));
    const QUrl url(sample);
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

MapTileSource MapTiles() {
    std::lock_guard<std::mutex> lock(g_tilesMutex);
    return g_tiles;
}

void SetMapTilesForTests(const MapTileSource& tiles) {
    std::lock_guard<std::mutex> lock(g_tilesMutex);
    g_tiles = tiles;
}

int RefusedMapRequests() { return g_refusedRequests.load(); }

bool MapRequestGuard::Allowed(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc")) return true;
    const QUrl origin = MapTiles().Origin();
    // An empty template gives an empty origin, which refuses every request outside qrc:.
    if (origin.isEmpty()) return false;
    // Both sides get the scheme's default port, so an explicit :443 matches an origin that gives
    // no port.
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() == origin.scheme() && url.host() == origin.host() &&
           url.port(defaultPort) == origin.port(defaultPort);
}

void MapRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (Allowed(info.requestUrl())) return;
    info.block(true);
    ++g_refusedRequests;
}

MapWebPage::MapWebPage(QWebEngineProfile* profile, const QUrl& ownPage, QObject* parent)
    : QWebEnginePage(profile, parent), m_OwnPage(ownPage) {}

bool MapWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Link clicks, script redirects, subframes and other URLs all end up on the refusal path and
    // are counted.
    if (isMainFrame && url == m_OwnPage && (type == NavigationTypeTyped || type == NavigationTypeReload))
        return true;
    ++m_nRefused;
    return false;
}

// The page's script errors are not shown to the user.
void MapWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

namespace {

// The reachability of the tile server, probed off the UI thread and kept for a while.
struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    bool known = false;
    bool reachable = false;
    // Counts finished probes; a caller waits until it reaches the number that StartProbe handed
    // back.
    unsigned generation = 0;
    std::chrono::steady_clock::time_point when;
};

// Bounds the wait for each connection attempt; kProbeKept is how long an answer is trusted.
constexpr auto kProbeTimeout = std::chrono::seconds(3);
constexpr auto kProbeKept = std::chrono::seconds(30);

// A TCP connection to the host within the timeout (the name lookup runs on this thread too).
bool Connects(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        // The socket is non-blocking, so connect returns EINPROGRESS and poll bounds the wait.
        // Each address gets its own timeout.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // SO_ERROR holds the outcome of the asynchronous connect; becoming writable alone does
            // not mean it succeeded.
            ok = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kProbeTimeout).count())) == 1 &&
                 getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(list);
    return ok;
}

std::shared_ptr<Probe> TheProbe() {
    // Detached probe threads hold their own shared_ptr copy, so the Probe outlives any thread
    // still writing to it.
    static auto probe = std::make_shared<Probe>();
    return probe;
}

// Starts a probe unless one is running; gives the generation that will carry its result.
unsigned StartProbe(const std::shared_ptr<Probe>& probe) {
    std::lock_guard<std::mutex> lock(probe->mutex);
    // A probe already running will finish as generation + 1. Example: at generation 4, both
    // callers get 5 and wait for the same probe.
    if (probe->running) return probe->generation + 1;
    probe->running = true;
    const QUrl origin = MapTiles().Origin();
    const std::string host = origin.host().toStdString();
    const std::string port = std::to_string(origin.port(origin.scheme() == QLatin1String("https") ? 443 : 80));
    std::thread([probe, host, port] {
        // With no tile host, the result is unreachable without touching the network.
        const bool ok = !host.empty() && Connects(host, port);
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->running = false;
        probe->known = true;
        probe->reachable = ok;
        probe->when = std::chrono::steady_clock::now();
        ++probe->generation;
        probe->done.notify_all();
    }).detach();
    return probe->generation + 1;
}

bool SystemConnected() {
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        switch (QNetworkInformation::instance()->reachability()) {
        case QNetworkInformation::Reachability::Disconnected: return false;
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site:
        case QNetworkInformation::Reachability::Local: return true;
        // Unknown, or no backend at all, falls through to the probe.
        case QNetworkInformation::Reachability::Unknown: break;
        }
    }
    // Without the system's word, the last probe decides; until one has answered, the map
    // stays (a GPS record never waits for the answer).
    auto probe = TheProbe();
    // Before the first answer, these defaults report reachable and start a probe.
    bool stale = true, reachable = true;
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        if (probe->known) {
            reachable = probe->reachable;
            stale = std::chrono::steady_clock::now() - probe->when > kProbeKept;
        }
    }
    // StartProbe never waits, so this call returns the old answer while the new probe runs.
    if (stale) StartProbe(probe);
    return reachable;
}

bool HomeReachable() {
    auto probe = TheProbe();
    // A fresh probe is started, or a running one joined, even when a recent answer exists.
    const unsigned generation = StartProbe(probe);
    std::unique_lock<std::mutex> lock(probe->mutex);
    // The predicate guards against spurious wakeups. On timeout the answer is false, whatever an
    // older probe found.
    const bool answered = probe->done.wait_for(lock, kProbeTimeout + std::chrono::seconds(1),
                                               [&] { return probe->generation >= generation; });
    return answered && probe->reachable;
}

std::mutex g_checkMutex;
MapNetCheck g_check;

}  // namespace

bool CheckMapNet(MapNet what) {
    MapNetCheck check;
    {
        std::lock_guard<std::mutex> lock(g_checkMutex);
        // The function is copied under the lock and called outside it, so a slow check or one that
        // calls SetMapNetCheck does not hold g_checkMutex.
        check = g_check;
    }
    if (check) return check(what);
    return what == MapNet::kConnected ? SystemConnected() : HomeReachable();
}

void SetMapNetCheck(MapNetCheck check) {
    std::lock_guard<std::mutex> lock(g_checkMutex);
    g_check = std::move(check);
}
