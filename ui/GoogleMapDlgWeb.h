#pragma once
// What the map window's browser may reach: its own page from the program's resources, the map
// tiles from the one tile server, nothing else; and whether the machine is online.

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <functional>

// The one tile server the map pages draw from.
struct MapTileSource {
    // "{z}", "{x}", "{y}" stand for the tile's zoom and place; empty: the pages draw no tiles.
    QString urlTemplate;
    QString attribution;
    // The only origin (scheme, host, port) besides qrc: that requests may go to.
    QUrl Origin() const;
};
// The standard OpenStreetMap tiles, unless a test has put its own in their place.
MapTileSource MapTiles();
void SetMapTilesForTests(const MapTileSource& tiles);
// Test seam: a request outside qrc: or the tile origin that was refused. (Process-wide count.)
int RefusedMapRequests();

// Fails every request that is not for the program's resources or the tile origin.
class MapRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    explicit MapRequestGuard(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    static bool Allowed(const QUrl& url);
};

// The browser's page: only the map window's own page may load, in the top frame; every other
// navigation (links, script, frames) is refused.
class MapWebPage : public QWebEnginePage {
public:
    MapWebPage(QWebEngineProfile* profile, const QUrl& ownPage, QObject* parent);
    const QUrl& OwnPage() const { return m_OwnPage; }
    int RefusedNavigations() const { return m_nRefused; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QUrl m_OwnPage;
    int m_nRefused = 0;
};

// Whether the map can be reached. kConnected is asked on every GPS record and never waits on
// the network; kHomeReachable forces a fresh, bounded attempt to reach the tile server.
enum class MapNet { kConnected, kHomeReachable };
using MapNetCheck = std::function<bool(MapNet)>;
bool CheckMapNet(MapNet what);
// Tests put their own answer in place of the system's; an empty function restores it.
void SetMapNetCheck(MapNetCheck check);
